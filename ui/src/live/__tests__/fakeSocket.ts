// A WebSocket the tests drive by hand: they open it, deliver messages, drop it
// and read what was sent.
import type { SocketLike } from "../transcriptionSocket";

export class FakeSocket implements SocketLike {
  binaryType: BinaryType = "blob";
  readyState = 0;
  closed = false;
  readonly sent: (ArrayBuffer | Uint8Array | string)[] = [];
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;

  constructor(readonly url: string) {}

  send(data: ArrayBuffer | Uint8Array | string): void {
    this.sent.push(data);
  }

  close(): void {
    this.closed = true;
    this.readyState = 3;
  }

  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }

  /** A message of the service, as sent (any data, readable or not). */
  receive(data: unknown): void {
    this.onmessage?.(new MessageEvent("message", { data }));
  }

  /** A JSON message of the service. */
  message(data: object): void {
    this.receive(JSON.stringify(data));
  }

  /** The connection is lost. */
  drop(): void {
    this.readyState = 3;
    this.onclose?.(new CloseEvent("close"));
  }

  /** The audio frames sent, as bytes. */
  frames(): Uint8Array[] {
    return this.sent.filter((data): data is Uint8Array => data instanceof Uint8Array);
  }
}
