// The composition root: what each window renders, and the stores around it, outermost first.
import { AccountProvider } from "../account";
import { Dashboard } from "../dashboard";
import { Overlay } from "../overlay";
import { RegionPicker } from "../screen";
import { ServiceClient } from "../service";
import { SettingsProvider } from "../settings";
import { nativePort as port } from "../shell/bridge";
import { ThemeProvider } from "../shell/theme/ThemeProvider";
import { DashboardRoutes } from "./routes";
import { windowKind } from "./windowKind";

const client = new ServiceClient();

export function App({ label }: { label: string }) {
  const kind = windowKind(label);
  if (kind.kind === "capture-overlay") return <RegionPicker monitorIndex={kind.monitorIndex} />;
  return (
    <ThemeProvider>
      <SettingsProvider port={port}>
        <AccountProvider port={port} client={client}>
          {kind.kind === "dashboard" ? (
            <Dashboard port={port}>
              <DashboardRoutes port={port} />
            </Dashboard>
          ) : (
            <Overlay port={port} client={client} />
          )}
        </AccountProvider>
      </SettingsProvider>
    </ThemeProvider>
  );
}
