// The bridge of this window. Everything that talks to the native side goes through `nativePort`.
import { Bridge, type NativePort } from "./bridge";
import { nativeTransport } from "./transport";

export type { EventHandler, NativePort, Unlisten } from "./bridge";
export type { CommandArgs, CommandName, CommandResult, EventName, EventPayload, InterfaceEvents } from "./protocol";
export type { Answer, EventMessage, Transport } from "./transport";
export { Bridge } from "./bridge";
export { useNativeEvent } from "./useNativeEvent";

let current: Bridge | undefined;

function bridge(): Bridge {
  current ??= new Bridge(nativeTransport());
  return current;
}

/** Replaces the bridge (tests install one over a fake transport). */
export function installBridge(replacement: Bridge): void {
  current = replacement;
}

/** This window's port: each call goes to the bridge installed at the time. */
export const nativePort: NativePort = {
  invoke: (cmd, ...args) => bridge().invoke(cmd, ...args),
  listen: (event, handler) => bridge().listen(event, handler),
  once: (event, handler) => bridge().once(event, handler),
  emit: (event, ...payload) => bridge().emit(event, ...payload),
  emitTo: (target, event, ...payload) => bridge().emitTo(target, event, ...payload),
  fetch: (input, init) => bridge().fetch(input, init),
};

export const windowLabel = () => bridge().label();
