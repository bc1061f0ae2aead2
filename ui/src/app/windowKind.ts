// What a window renders is decided once, from its label.
export type WindowKind = { kind: "main" } | { kind: "dashboard" } | { kind: "capture-overlay"; monitorIndex: number };

const CAPTURE_PREFIX = "capture-overlay-";

export function windowKind(label: string): WindowKind {
  if (label.startsWith(CAPTURE_PREFIX)) {
    // The monitor number is the third dash-separated field; 0 when it is not a number.
    const index = Number.parseInt(label.split("-")[2] ?? "", 10);
    return { kind: "capture-overlay", monitorIndex: Number.isNaN(index) ? 0 : index };
  }
  return label === "dashboard" ? { kind: "dashboard" } : { kind: "main" };
}
