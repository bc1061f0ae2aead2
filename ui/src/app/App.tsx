// The composition root: what each window renders, and the stores around it, outermost first.
// The dashboard and the region picker load on their own, so the overlay starts with its code only.
import { lazy, Suspense } from "react";
import { AccountProvider } from "../account";
import { Overlay } from "../overlay";
import { ProfilesProvider } from "../profiles";
import { ServiceClient } from "../service";
import { SettingsProvider } from "../settings";
import { nativePort as port } from "../shell/bridge";
import { ThemeProvider } from "../shell/theme/ThemeProvider";
import { windowKind } from "./windowKind";

const client = new ServiceClient();
const DashboardWindow = lazy(() => import("./DashboardWindow"));
const RegionPicker = lazy(() => import("../screen").then((screen) => ({ default: screen.RegionPicker })));

export function App({ label }: { label: string }) {
  const kind = windowKind(label);
  if (kind.kind === "capture-overlay") {
    return (
      <Suspense fallback={null}>
        <RegionPicker monitorIndex={kind.monitorIndex} />
      </Suspense>
    );
  }
  return (
    <ThemeProvider>
      <SettingsProvider port={port}>
        <AccountProvider port={port} client={client}>
          {kind.kind === "dashboard" ? (
            <Suspense fallback={null}>
              <DashboardWindow />
            </Suspense>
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
