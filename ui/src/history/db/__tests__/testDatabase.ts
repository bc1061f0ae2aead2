// A real SQLite database (sql.js) behind a fake native side that answers the SQL service's
// commands the way the native one does: foreign keys on, one statement per call, values bound
// after a trip through JSON. The schema comes from the app's own migrations, so there is one
// source of it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import initSqlJs, { type Database, type SqlValue } from "sql.js";
import type { NativePort } from "../../../shell/bridge";
import { fakeNative, type FakeTransport, type Handlers } from "../../../shell/testing/fakeTransport";
import { type HistoryDatabase, openHistoryDatabase } from "../database";

type Migration = { version: number; description: string; sql: string };

/** The `{version, "description", R"sql(...)sql"}` entries of src/app/migrations.cpp, in version order. */
export function readMigrations(): Migration[] {
  const source = readFileSync(join(__dirname, "../../../../../src/app/migrations.cpp"), "utf8");
  const migrations = [...source.matchAll(/\{(\d+),\s*"([^"]*)",\s*R"sql\(([\s\S]*?)\)sql"\}/g)].map((match) => ({
    version: Number(match[1]),
    description: match[2],
    sql: match[3],
  }));
  if (migrations.length === 0) throw new Error("no migrations found in src/app/migrations.cpp");
  return migrations.sort((a, b) => a.version - b.version);
}

const sqlJs = initSqlJs({
  wasmBinary: new Uint8Array(readFileSync(createRequire(import.meta.url).resolve("sql.js/dist/sql-wasm.wasm")))
    .buffer as ArrayBuffer,
});

// The native service binds booleans as integers and lists or objects as their JSON text.
function toSqlValue(value: unknown): SqlValue {
  if (value === null || typeof value === "number" || typeof value === "string") return value;
  if (typeof value === "boolean") return value ? 1 : 0;
  return JSON.stringify(value);
}

type Row = Record<string, SqlValue>;

function run(sql: Database, query: string, values: unknown): Row[] {
  if (values !== undefined && values !== null && !Array.isArray(values)) throw new Error("values must be a list");
  const statements = sql.iterateStatements(query);
  const next = statements.next();
  if (next.done) throw new Error("empty statement");
  const statement = next.value;
  try {
    if (statements.getRemainingSQL().replace(/[\s;]/g, "") !== "") throw new Error("only one statement per call");
    statement.bind((values ?? []).map(toSqlValue));
    const rows: Row[] = [];
    while (statement.step()) rows.push(statement.getAsObject());
    return rows;
  } finally {
    statement.free();
  }
}

export type TestDatabase = {
  /** The database as the interface sees it, opened through openHistoryDatabase. */
  db: HistoryDatabase;
  port: NativePort;
  transport: FakeTransport;
};

/** The database, behind a native side that also answers `extra` commands. */
export async function createTestDatabase(extra: Handlers = {}): Promise<TestDatabase> {
  const SQL = await sqlJs;
  const sql = new SQL.Database();
  sql.run("PRAGMA foreign_keys = ON");
  for (const migration of readMigrations()) sql.exec(migration.sql);
  const { port, transport } = fakeNative({
    "plugin:sql|load": ({ db }) => db,
    "plugin:sql|execute": ({ query, values }) => {
      run(sql, query, values);
      const [{ id }] = run(sql, "SELECT last_insert_rowid() AS id", []);
      return [sql.getRowsModified(), id];
    },
    "plugin:sql|select": ({ query, values }) => run(sql, query, values),
    ...extra,
  });
  return { db: await openHistoryDatabase(port), port, transport };
}

export type ConversationSeed = {
  id: string;
  title?: string;
  createdAt: number;
  updatedAt?: number;
  owner?: string | null;
  screenArtifact?: string | null;
};

export async function insertConversation(db: HistoryDatabase, seed: ConversationSeed): Promise<void> {
  await db.execute(
    "INSERT INTO conversations (id, title, created_at, updated_at, owner_account_id, screen_artifact) VALUES (?, ?, ?, ?, ?, ?)",
    [
      seed.id,
      seed.title ?? `Conversation ${seed.id}`,
      seed.createdAt,
      seed.updatedAt ?? seed.createdAt,
      seed.owner ?? null,
      seed.screenArtifact ?? null,
    ],
  );
}

export type ConversationRecord = { id: string; title: string; owner_account_id: string | null };

/** Every conversation row, whatever its owner, in id order. */
export function allConversations(db: HistoryDatabase): Promise<ConversationRecord[]> {
  return db.select<ConversationRecord>("SELECT id, title, owner_account_id FROM conversations ORDER BY id");
}

/** Mirrors a signed-in account the way the account store does. */
export function signIn(id: string, createdAt = "2024-01-01T00:00:00.000Z"): void {
  localStorage.setItem("quillora_subscription_account", JSON.stringify({ id, email: `${id}@example.com`, createdAt }));
}

export function signOut(): void {
  localStorage.removeItem("quillora_subscription_account");
}
