import { describe, expect, it, vi } from "vitest";
import { Bridge } from "../bridge";
import { FakeTransport } from "../../testing/fakeTransport";

const base64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const text = (s: string) => [...new TextEncoder().encode(s)];

describe("commands", () => {
  it("sends the name and arguments and resolves with the value", async () => {
    const transport = new FakeTransport({ set_overlay_size: () => null, get_app_version: () => "0.1.7" });
    const bridge = new Bridge(transport);
    await expect(bridge.invoke("get_app_version")).resolves.toBe("0.1.7");
    await bridge.invoke("set_overlay_size", { width: 360, height: 56 });
    expect(transport.calls).toEqual([
      { cmd: "get_app_version", args: {} },
      { cmd: "set_overlay_size", args: { width: 360, height: 56 } },
    ]);
  });

  it("rejects with the native error text or object unchanged", async () => {
    const bridge = new Bridge(
      new FakeTransport({
        secure_storage_save: () => Promise.reject("stale_session"),
        update_apply: () => Promise.reject({ reason: "meeting_active" }),
      }),
    );
    await expect(bridge.invoke("secure_storage_save", { items: [] })).rejects.toBe("stale_session");
    await expect(bridge.invoke("update_apply")).rejects.toEqual({ reason: "meeting_active" });
  });
});

describe("events", () => {
  it("delivers to listeners of the name until they unsubscribe; once fires a single time", async () => {
    const transport = new FakeTransport({});
    const bridge = new Bridge(transport);
    const seen: unknown[] = [];
    const onceSeen: unknown[] = [];
    const unlisten = await bridge.listen("navigate", (e) => seen.push(e.payload));
    await bridge.once("navigate", (e) => onceSeen.push(e.payload));
    transport.emit("navigate", "/audio");
    transport.emit("dashboard-closing", null);
    transport.emit("navigate", "/account");
    unlisten();
    transport.emit("navigate", "/chats");
    expect(seen).toEqual(["/audio", "/account"]);
    expect(onceSeen).toEqual(["/audio"]);
  });

  it("keeps delivering when one handler throws", async () => {
    const transport = new FakeTransport({});
    const bridge = new Bridge(transport);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    await bridge.listen("navigate", () => {
      throw new Error("boom");
    });
    await bridge.listen("navigate", (e) => seen.push(e.payload));
    transport.emit("navigate", "/audio");
    expect(seen).toEqual(["/audio"]);
    error.mockRestore();
  });

  it("emits to all windows or to one label through the event service", async () => {
    const transport = new FakeTransport({ "plugin:event|emit": () => null, "plugin:event|emit_to": () => null });
    const bridge = new Bridge(transport);
    await bridge.emit("language-changed", "en");
    await bridge.emitTo("dashboard", "license-changed");
    expect(transport.calls).toEqual([
      { cmd: "plugin:event|emit", args: { event: "language-changed", payload: "en" } },
      { cmd: "plugin:event|emit_to", args: { target: "dashboard", event: "license-changed", payload: null } },
    ]);
  });
});

describe("service fetch", () => {
  function streamingBridge(status = 200) {
    let channel = 0;
    const transport = new FakeTransport({
      "plugin:http|fetch": (args) => {
        channel = args.channel;
        return { rid: 7, status, statusText: "OK", headers: [["content-type", "text/event-stream"]], url: args.url };
      },
      "plugin:http|fetch_cancel": () => null,
    });
    const send = (bytes: number[]) => transport.emit("plugin:http|body", { channel, chunk: base64(bytes) });
    return {
      bridge: new Bridge(transport),
      transport,
      send,
      fail: (error: string) => transport.emit("plugin:http|body", { channel, error }),
    };
  }

  it("streams the body in chunks, strips each marker byte and ends on the end marker", async () => {
    const { bridge, transport, send } = streamingBridge();
    const response = await bridge.fetch("https://api.quillora.app/api/orchestrate", {
      method: "POST",
      headers: { Authorization: "Bearer k" },
      body: "{}",
    });
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("text/event-stream");
    const request = transport.calls[0].args;
    expect(request).toMatchObject({
      method: "POST",
      url: "https://api.quillora.app/api/orchestrate",
      body: btoa("{}"),
    });
    expect(request.headers).toContainEqual(["authorization", "Bearer k"]);
    send([...text("data: a\n\n"), 0]);
    send([...text("data: b\n\n"), 2]);
    send([1]);
    await expect(response.text()).resolves.toBe("data: a\n\ndata: b\n\n");
  });

  it("fails the body stream with the native error", async () => {
    const { bridge, fail } = streamingBridge();
    const response = await bridge.fetch("https://api.quillora.app/x");
    fail("Connection reset");
    await expect(response.text()).rejects.toThrow("Connection reset");
  });

  // 101 and 103 are interim answers that never reach the page as a final response.
  it.each([204, 205, 304])("gives status %i no body", async (status) => {
    const { bridge } = streamingBridge(status);
    const response = await bridge.fetch("https://api.quillora.app/x");
    expect(response.body).toBeNull();
  });

  it("refuses an already aborted request and cancels a running one", async () => {
    const { bridge, transport } = streamingBridge();
    const aborted = new AbortController();
    aborted.abort();
    await expect(bridge.fetch("https://api.quillora.app/x", { signal: aborted.signal })).rejects.toThrow(
      "Request cancelled",
    );
    expect(transport.calls).toEqual([]);

    const controller = new AbortController();
    const response = await bridge.fetch("https://api.quillora.app/x", { signal: controller.signal });
    controller.abort();
    await expect(response.text()).rejects.toThrow("Request cancelled");
    expect(transport.calls.at(-1)).toEqual({ cmd: "plugin:http|fetch_cancel", args: { rid: 7 } });
  });
});
