// The names and types of what crosses to the native side. Commands and native
// events come from the native tables; the events the windows send each other
// are listed here, as the native side only relays them.
import type { NativeCommands, NativeEvents } from "./native.generated";

/** Events between the interface's windows, with their payloads. */
export interface InterfaceEvents {
  /** The language a window switched to. */
  "language-changed": string;
  /** The stored access key or account changed: every store re-reads secure storage. */
  "license-changed": null;
  /** Opens the meeting behind a live answer's source in the dashboard (which checks it). */
  "navigate-live-answer-source": { ownerId: string; sessionId: string; token: string };
  /** A region picker asks the main window for the frames held for the next screen task. */
  "shot-tray-request": { label: string };
  /** The held frames (data URLs), sent to the picker that asked. */
  "shot-tray": { images: string[] };
  /** A picker drops one held frame, or all of them. */
  "shot-tray-remove": { index: number };
  "shot-tray-clear": Record<string, never>;
  /** The dashboard made another profile active (or renamed or removed it): the overlay asks again. */
  "profiles-changed": null;
}

export type CommandName = keyof NativeCommands;
export type CommandArgs<C extends CommandName> = NativeCommands[C]["args"];
export type CommandResult<C extends CommandName> = NativeCommands[C]["result"];

/** A command's arguments: none at all, optional when every key is, else required. */
export type ArgsParameter<C extends CommandName> = C extends CommandName
  ? keyof CommandArgs<C> extends never
    ? []
    : Partial<CommandArgs<C>> extends CommandArgs<C>
      ? [args?: CommandArgs<C>]
      : [args: CommandArgs<C>]
  : never;

export type EventMap = NativeEvents & InterfaceEvents;
export type EventName = keyof EventMap;
export type EventPayload<E extends EventName> = EventMap[E];

/** An event's payload: may be left out when the event carries none. */
export type PayloadParameter<E extends EventName> =
  null extends EventPayload<E> ? [payload?: EventPayload<E>] : [payload: EventPayload<E>];
