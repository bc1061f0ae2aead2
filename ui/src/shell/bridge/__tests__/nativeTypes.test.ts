// The port's types come from the native tables: tsc fails on a name, key or
// type the tables lack. The calls below are compiled, never run.
import { describe, expectTypeOf, it } from "vitest";
import type { InterfaceEvents, NativePort } from "..";
import type { NativeEvents } from "../native.generated";

function wellTyped(port: NativePort) {
  expectTypeOf(port.invoke("get_app_version")).toEqualTypeOf<Promise<string>>();
  expectTypeOf(port.invoke("set_overlay_size", { width: 360, height: 56 })).toEqualTypeOf<Promise<null>>();
  // Every argument of open_dashboard is optional, so they may be left out.
  expectTypeOf(port.invoke("open_dashboard")).toEqualTypeOf<Promise<null>>();
  void port.listen("update-state-changed", ({ payload }) =>
    expectTypeOf(payload.version).toEqualTypeOf<string | null>(),
  );
  void port.emit("license-changed");
  void port.emitTo("dashboard", "language-changed", "en");
}

function misuses(port: NativePort) {
  // @ts-expect-error a command the native table lacks
  void port.invoke("get_app_verison");
  // @ts-expect-error a misspelled argument key
  void port.invoke("set_overlay_size", { widht: 1, height: 2 });
  // @ts-expect-error an argument of the wrong type
  void port.invoke("set_overlay_size", { width: "1", height: 2 });
  // @ts-expect-error a required argument left out
  void port.invoke("set_overlay_size");
  // @ts-expect-error arguments to a command that takes none
  void port.invoke("get_app_version", { verbose: true });
  // @ts-expect-error an event nobody sends
  void port.listen("navigte", () => {});
  // @ts-expect-error a payload of the wrong type
  void port.emit("language-changed", 7);
}

describe("the native port's types", () => {
  it("are checked by tsc", () => {
    expectTypeOf(wellTyped).toBeFunction();
    expectTypeOf(misuses).toBeFunction();
  });

  it("keep the windows' own events apart from the native ones", () => {
    expectTypeOf<keyof NativeEvents & keyof InterfaceEvents>().toBeNever();
  });
});
