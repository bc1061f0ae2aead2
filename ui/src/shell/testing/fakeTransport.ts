// A native side for tests: answers only the commands a test handles and fails
// the test on any other call.
import {
  Bridge,
  type Answer,
  type CommandArgs,
  type CommandName,
  type CommandResult,
  type EventMessage,
  type EventName,
  type Transport,
} from "../bridge";

/** Answers for the commands a test handles, each taking that command's arguments. */
export type Handlers = {
  [C in CommandName]?: (args: CommandArgs<C>) => CommandResult<C> | Promise<CommandResult<C>>;
};

export class FakeTransport implements Transport {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private deliver: (message: EventMessage) => void = () => {};

  constructor(
    private readonly handlers: Handlers,
    private readonly windowLabel = "main",
  ) {}

  async post(request: string): Promise<Answer> {
    const { id, cmd, args } = JSON.parse(request) as { id: number; cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args });
    const handler = this.handlers[cmd as CommandName] as ((args: unknown) => unknown) | undefined;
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

  /** Delivers an event as the native side would; the payload may be malformed on purpose. */
  emit(event: EventName, payload: unknown): void {
    this.deliver({ event, payload });
  }

  /** The arguments of every call of one command so far, in order. */
  argsOf<C extends CommandName>(cmd: C): CommandArgs<C>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args as CommandArgs<C>);
  }

  /** The names of the events the page sent to every window so far. */
  emitted(): unknown[] {
    return this.argsOf("plugin:event|emit").map((args) => args.event);
  }
}

/** A port over a fake native side that answers only these commands. */
export function fakeNative(handlers: Handlers, label = "main") {
  const transport = new FakeTransport(handlers, label);
  return { transport, port: new Bridge(transport) };
}
