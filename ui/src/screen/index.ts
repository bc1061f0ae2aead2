// Screen tasks: the region picker over a monitor.
export { RegionPicker } from "./RegionPicker";
