// How requests reach the native side. The real transport is the web view's
// script message handler, whose postMessage answers with a Promise.

export type Answer = { id?: unknown; ok: true; value: unknown } | { id?: unknown; ok: false; error: unknown };

export type EventMessage = { event: string; payload: unknown };

export interface Transport {
  /** Sends one request text; resolves with the native answer. */
  post(request: string): Promise<Answer>;
  /** The label of the window this page runs in. */
  label(): string;
  /** Installs the function the native side calls with every event. */
  onEvent(deliver: (message: EventMessage) => void): void;
}

type NativeWindow = Window & {
  webkit?: { messageHandlers?: { quillora?: { postMessage(message: string): Promise<Answer> } } };
  __QUILLORA_INTERNALS__?: { label: string };
  __quillora_event?: (message: EventMessage) => void;
};

export function nativeTransport(): Transport {
  const w = window as NativeWindow;
  return {
    post(request) {
      const handler = w.webkit?.messageHandlers?.quillora;
      if (!handler) return Promise.reject("the native bridge is not available");
      return handler.postMessage(request);
    },
    label() {
      return w.__QUILLORA_INTERNALS__?.label ?? "main";
    },
    onEvent(deliver) {
      w.__quillora_event = deliver;
    },
  };
}
