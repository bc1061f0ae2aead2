// The overlay window: the panel over the meeting.
export { Overlay } from "./Overlay";
