import { Dashboard } from "../dashboard/Dashboard";
import { Overlay } from "../overlay/Overlay";
import { RegionPicker } from "../screen/RegionPicker";
import { windowKind } from "./windowKind";

export function App({ label }: { label: string }) {
  const kind = windowKind(label);
  switch (kind.kind) {
    case "capture-overlay":
      return <RegionPicker monitorIndex={kind.monitorIndex} />;
    case "dashboard":
      return <Dashboard />;
    case "main":
      return <Overlay />;
  }
}
