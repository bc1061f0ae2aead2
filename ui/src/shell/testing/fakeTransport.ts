// A native side for tests: answers only the commands a test handles and fails
// the test on any other call.
import { Bridge, type Answer, type EventMessage, type Transport } from "../bridge";

export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeTransport implements Transport {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private deliver: (message: EventMessage) => void = () => {};

  constructor(
    private readonly handlers: Record<string, Handler>,
    private readonly windowLabel = "main",
  ) {}

  async post(request: string): Promise<Answer> {
    const { id, cmd, args } = JSON.parse(request) as { id: number; cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args });
    const handler = this.handlers[cmd];
    if (!handler) throw new Error(`unexpected native call: ${cmd} ${JSON.stringify(args)}`);
    try {
      return { id, ok: true, value: await handler(args) };
    } catch (error) {
      return { id, ok: false, error };
    }
  }

  label(): string {
    return this.windowLabel;
  }

  onEvent(deliver: (message: EventMessage) => void): void {
    this.deliver = deliver;
  }

  /** Delivers an event as the native side would. */
  emit(event: string, payload: unknown): void {
    this.deliver({ event, payload });
  }

  /** The arguments of every call of one command so far, in order. */
  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  /** The names of the events the page sent to every window so far. */
  emitted(): unknown[] {
    return this.argsOf("plugin:event|emit").map((args) => args.event);
  }
}

/** A port over a fake native side that answers only these commands. */
export function fakeNative(handlers: Record<string, Handler>, label = "main") {
  const transport = new FakeTransport(handlers, label);
  return { transport, port: new Bridge(transport) };
}
