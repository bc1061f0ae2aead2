// The local history database, reached through the native SQL service. The native side owns
// the schema and migrates it on the first load; this window only runs queries.
import { type NativePort, nativePort } from "../../shell/bridge";

const HISTORY_DATABASE = "sqlite:quillora.db";

export type ExecuteResult = { rowsAffected: number; lastInsertId: number };

export type HistoryDatabase = {
  execute(query: string, values?: unknown[]): Promise<ExecuteResult>;
  select<T>(query: string, values?: unknown[]): Promise<T[]>;
};

// One load per window (per port); a failed load is forgotten so the next caller tries again.
const loads = new WeakMap<NativePort, Promise<HistoryDatabase>>();

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function openHistoryDatabase(port: NativePort = nativePort): Promise<HistoryDatabase> {
  let load = loads.get(port);
  if (!load) {
    load = loadDatabase(port);
    loads.set(port, load);
    load.catch(() => loads.delete(port));
  }
  return load;
}

async function loadDatabase(port: NativePort): Promise<HistoryDatabase> {
  let db: string;
  try {
    db = await port.invoke("plugin:sql|load", { db: HISTORY_DATABASE });
  } catch (error) {
    throw new Error(`Failed to initialize database: ${errorText(error)}`);
  }
  return {
    async execute(query, values = []) {
      const [rowsAffected, lastInsertId] = (await port.invoke("plugin:sql|execute", { db, query, values })) as [
        number,
        number,
      ];
      return { rowsAffected, lastInsertId };
    },
    async select<T>(query: string, values: unknown[] = []) {
      return (await port.invoke("plugin:sql|select", { db, query, values })) as T[];
    },
  };
}
