// The composition root: what each window renders, and the stores around it, outermost first.
import type { ReactNode } from "react";
import { AccountProvider } from "../account";
import { Dashboard } from "../dashboard";
import { Overlay } from "../overlay";
import { PresetsProvider, usePresets } from "../presets";
import { ActiveProfileAnnouncer, ProfilesProvider } from "../profiles";
import { RegionPicker } from "../screen";
import { ServiceClient } from "../service";
import { SettingsProvider } from "../settings";
import { nativePort as port } from "../shell/bridge";
import { ThemeProvider } from "../shell/theme/ThemeProvider";
import { DashboardRoutes } from "./routes";
import { windowKind } from "./windowKind";

const client = new ServiceClient();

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

export function App({ label }: { label: string }) {
  const kind = windowKind(label);
  if (kind.kind === "capture-overlay") return <RegionPicker monitorIndex={kind.monitorIndex} />;
  return (
    <ThemeProvider>
      <SettingsProvider port={port}>
        <AccountProvider port={port} client={client}>
          {kind.kind === "dashboard" ? (
            <Dashboard port={port}>
              <PresetsProvider port={port}>
                <ProfilesSettingTheMode>
                  <DashboardRoutes port={port} />
                </ProfilesSettingTheMode>
              </PresetsProvider>
            </Dashboard>
          ) : (
            <ProfilesProvider>
              <Overlay port={port} client={client} />
            </ProfilesProvider>
          )}
        </AccountProvider>
      </SettingsProvider>
    </ThemeProvider>
  );
}
