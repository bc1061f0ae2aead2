import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import { windowLabel } from "./shell/bridge";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App label={windowLabel()} />
  </StrictMode>,
);
