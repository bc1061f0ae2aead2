import { AccountProvider, type AccountBridge } from "../account/AccountProvider";
import { Dashboard } from "../dashboard/Dashboard";
import { Overlay } from "../overlay/Overlay";
import { RegionPicker } from "../screen/RegionPicker";
import { ServiceClient } from "../service/client";
import { AppProvider } from "./settings/AppProvider";
import { ThemeProvider } from "./theme/ThemeProvider";
import { emit, invoke, listen } from "./bridge";
import { windowKind } from "./windowKind";

const bridge: AccountBridge = { invoke, emit, listen };
const client = new ServiceClient();

export function App({ label }: { label: string }) {
  const kind = windowKind(label);
  if (kind.kind === "capture-overlay") return <RegionPicker monitorIndex={kind.monitorIndex} />;
  return (
    <ThemeProvider>
      <AppProvider bridge={bridge}>
        <AccountProvider bridge={bridge} client={client}>
          {kind.kind === "dashboard" ? <Dashboard bridge={bridge} /> : <Overlay />}
        </AccountProvider>
      </AppProvider>
    </ThemeProvider>
  );
}
