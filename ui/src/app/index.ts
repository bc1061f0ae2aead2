// The composition root of every window.
export { App } from "./App";
