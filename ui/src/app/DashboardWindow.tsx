// The dashboard window's page, loaded on its own so that the overlay never
// parses it: the pages behind the sidebar, with the stores only they use.
import type { ReactNode } from "react";
import { Dashboard } from "../dashboard";
import { PresetsProvider, usePresets } from "../presets";
import { ActiveProfileAnnouncer, ProfilesProvider } from "../profiles";
import { nativePort as port } from "../shell/bridge";
import { DashboardRoutes } from "./routes";

// Activating a profile switches the conversation mode to the profile's, and the overlay hears of it.
function ProfilesSettingTheMode({ children }: { children: ReactNode }) {
  const { selectMode } = usePresets();
  return (
    <ProfilesProvider onModeChanged={(mode) => void selectMode(mode)}>
      <ActiveProfileAnnouncer port={port} />
      {children}
    </ProfilesProvider>
  );
}

export default function DashboardWindow() {
  return (
    <Dashboard port={port}>
      <PresetsProvider port={port}>
        <ProfilesSettingTheMode>
          <DashboardRoutes port={port} />
        </ProfilesSettingTheMode>
      </PresetsProvider>
    </Dashboard>
  );
}
