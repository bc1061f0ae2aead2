// Loads the meetings list: the local conversations and (when signed in) the
// service's meetings at the same time. Every load is numbered and remembers
// the account it began for, so a slower older load never overwrites a newer
// one and nothing of a previous account shows up after a switch.
import type { ServiceCall } from "../../account";
import type { LocalConversationSummary } from "../db/conversations";
import { localRows, type MeetingRow, serverRows, type ServerMeetingRow } from "./meetingRows";
import { listSessions } from "./sessionsApi";

export type MeetingsState = {
  /** The service's meetings, newest first, then the local conversations. */
  rows: MeetingRow[];
  /** The service's part could not be loaded; the local part still shows. */
  serverError: boolean;
  loading: boolean;
};

export const INITIAL_MEETINGS: MeetingsState = { rows: [], serverError: false, loading: true };

export type MeetingsLoaderOptions = {
  loadLocal: () => Promise<LocalConversationSummary[]>;
  onChange: (state: MeetingsState) => void;
};

type ServerPart = { rows: ServerMeetingRow[]; failed: boolean };

const SIGNED_OUT: ServerPart = { rows: [], failed: false };

export class MeetingsLoader {
  private requestNumber = 0;
  private accountId: string | null = null;
  private call: ServiceCall | null = null;
  private state = INITIAL_MEETINGS;

  constructor(private readonly options: MeetingsLoaderOptions) {}

  /** The account later loads are for; a load still running for another account is dropped. */
  setAccount(accountId: string | null, call: ServiceCall | null): void {
    this.call = call;
    if (accountId === this.accountId) return;
    this.accountId = accountId;
    this.publish(INITIAL_MEETINGS);
  }

  async refresh(): Promise<void> {
    const request = ++this.requestNumber;
    const accountId = this.accountId;
    this.publish({ ...this.state, loading: true });
    const [local, server] = await Promise.all([this.loadLocal(), this.loadServer(this.call)]);
    if (request !== this.requestNumber || accountId !== this.accountId) return;
    this.publish({ rows: [...server.rows, ...local], serverError: server.failed, loading: false });
  }

  private async loadLocal(): Promise<MeetingRow[]> {
    try {
      return localRows(await this.options.loadLocal());
    } catch (error) {
      console.error("Failed to load local conversations:", error);
      return [];
    }
  }

  private async loadServer(call: ServiceCall | null): Promise<ServerPart> {
    if (!call) return SIGNED_OUT;
    try {
      const { sessions, notes } = await listSessions(call);
      return { rows: serverRows(sessions, notes), failed: false };
    } catch (error) {
      console.error("Failed to load server sessions:", error);
      return { rows: [], failed: true };
    }
  }

  private publish(state: MeetingsState): void {
    this.state = state;
    this.options.onChange(state);
  }
}
