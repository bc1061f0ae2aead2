// The only code that talks to the native side: commands, events, and the
// service HTTP client with streamed response bodies.
import type { ArgsParameter, CommandName, CommandResult, EventName, EventPayload, PayloadParameter } from "./protocol";
import type { EventMessage, Transport } from "./transport";

export type EventHandler<E extends EventName> = (event: { event: E; payload: EventPayload<E> }) => void;
export type Unlisten = () => void;

/** What the interface can ask of the native side. Call its methods on the port itself: they are not bound. */
export type NativePort = {
  invoke<C extends CommandName>(cmd: C, ...args: ArgsParameter<C>): Promise<CommandResult<C>>;
  listen<E extends EventName>(event: E, handler: EventHandler<E>): Promise<Unlisten>;
  once<E extends EventName>(event: E, handler: EventHandler<E>): Promise<Unlisten>;
  /** To every window. */
  emit<E extends EventName>(event: E, ...payload: PayloadParameter<E>): Promise<void>;
  /** To the window with this label. */
  emitTo<E extends EventName>(target: string, event: E, ...payload: PayloadParameter<E>): Promise<void>;
  /** fetch() through the native HTTP client. */
  fetch(input: string | URL, init?: RequestInit): Promise<Response>;
};

const BODY_EVENT = "plugin:http|body";
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const MARKER_END = 1;

// What "plugin:http|fetch" answers once the response head is in.
type ResponseHead = { rid: number; status: number; statusText: string; headers: [string, string][]; url: string };
// Handlers as stored: the event name they were added under fixes their payload type.
type Delivery = (message: EventMessage) => void;

export class Bridge implements NativePort {
  private nextId = 1;
  private nextChannel = 1;
  private listeners = new Map<string, Set<Delivery>>();
  private bodyChannels = new Map<number, ReadableStreamDefaultController<Uint8Array>>();

  constructor(private readonly transport: Transport) {
    transport.onEvent((message) => this.deliver(message));
  }

  label(): string {
    return this.transport.label();
  }

  async invoke<C extends CommandName>(cmd: C, ...[args]: ArgsParameter<C>): Promise<CommandResult<C>> {
    const id = this.nextId++;
    const answer = await this.transport.post(JSON.stringify({ id, cmd, args: args ?? {} }));
    if (answer.ok) return answer.value as CommandResult<C>;
    throw answer.error;
  }

  async listen<E extends EventName>(event: E, handler: EventHandler<E>): Promise<Unlisten> {
    let handlers = this.listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.listeners.set(event, handlers);
    }
    const entry = handler as Delivery;
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
      if (handlers.size === 0 && this.listeners.get(event) === handlers) this.listeners.delete(event);
    };
  }

  async once<E extends EventName>(event: E, handler: EventHandler<E>): Promise<Unlisten> {
    const unlisten = await this.listen(event, (message) => {
      unlisten();
      handler(message);
    });
    return unlisten;
  }

  async emit<E extends EventName>(event: E, ...[payload]: PayloadParameter<E>): Promise<void> {
    await this.invoke("plugin:event|emit", { event, payload: payload ?? null });
  }

  async emitTo<E extends EventName>(target: string, event: E, ...[payload]: PayloadParameter<E>): Promise<void> {
    await this.invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
  }

  /** fetch() through the native HTTP client; the body streams in as it arrives. */
  async fetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
    const signal = init.signal;
    if (signal?.aborted) throw new Error("Request cancelled");
    const request = new Request(input, init);
    const bytes = request.body ? new Uint8Array(await request.arrayBuffer()) : null;
    const headers: [string, string][] = [];
    request.headers.forEach((value, name) => headers.push([name, value]));

    const channel = this.nextChannel++;
    let rid: number | undefined;
    const body = new ReadableStream<Uint8Array>({
      start: (controller) => {
        this.bodyChannels.set(channel, controller);
      },
      cancel: () => {
        this.bodyChannels.delete(channel);
        if (rid !== undefined) void this.invoke("plugin:http|fetch_cancel", { rid });
      },
    });
    const onAbort = () => {
      const controller = this.bodyChannels.get(channel);
      this.bodyChannels.delete(channel);
      controller?.error(new Error("Request cancelled"));
      if (rid !== undefined) void this.invoke("plugin:http|fetch_cancel", { rid });
    };
    signal?.addEventListener("abort", onAbort, { once: true });

    let head: ResponseHead;
    try {
      head = (await this.invoke("plugin:http|fetch", {
        method: request.method,
        url: request.url,
        headers,
        body: bytes ? toBase64(bytes) : null,
        channel,
      })) as ResponseHead;
    } catch (error) {
      this.bodyChannels.delete(channel);
      signal?.removeEventListener("abort", onAbort);
      throw signal?.aborted ? new Error("Request cancelled") : error;
    }
    rid = head.rid;
    if (signal?.aborted) onAbort();
    const responseBody = NULL_BODY_STATUSES.has(head.status) ? null : body;
    if (!responseBody) this.bodyChannels.delete(channel);
    const response = new Response(responseBody, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
    Object.defineProperty(response, "url", { value: head.url });
    return response;
  }

  private deliver(message: EventMessage): void {
    if (message.event === BODY_EVENT) {
      this.deliverBody(message.payload as EventPayload<typeof BODY_EVENT>);
      return;
    }
    const handlers = this.listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (error) {
        console.error(`Event handler for ${message.event} failed:`, error);
      }
    }
  }

  private deliverBody({ channel, chunk, error }: EventPayload<typeof BODY_EVENT>): void {
    const controller = this.bodyChannels.get(channel);
    if (!controller) return;
    if (error !== undefined) {
      this.bodyChannels.delete(channel);
      controller.error(new Error(error));
      return;
    }
    const bytes = fromBase64(chunk ?? "");
    if (bytes.length === 0) return;
    if (bytes[bytes.length - 1] === MARKER_END) {
      this.bodyChannels.delete(channel);
      controller.close();
      return;
    }
    if (bytes.length > 1) controller.enqueue(bytes.subarray(0, bytes.length - 1));
  }
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
