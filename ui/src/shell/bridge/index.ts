// The bridge of this window. Everything that talks to the native side imports from here.
import { Bridge } from "./bridge";
import { nativeTransport } from "./transport";

export type { EventHandler, Unlisten } from "./bridge";
export { Bridge } from "./bridge";

let current: Bridge | undefined;

function bridge(): Bridge {
  current ??= new Bridge(nativeTransport());
  return current;
}

/** Replaces the bridge (tests install one over a fake transport). */
export function installBridge(replacement: Bridge): void {
  current = replacement;
}

export const invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => bridge().invoke<T>(cmd, args);
export const listen: Bridge["listen"] = (event, handler) => bridge().listen(event, handler);
export const once: Bridge["once"] = (event, handler) => bridge().once(event, handler);
export const emit = (event: string, payload?: unknown) => bridge().emit(event, payload);
export const emitTo = (target: string, event: string, payload?: unknown) => bridge().emitTo(target, event, payload);
export const serviceFetch = (input: string | URL, init?: RequestInit) => bridge().fetch(input, init);
export const windowLabel = () => bridge().label();
