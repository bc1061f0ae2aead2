// Keeps the access key fresh: a refresh shortly before it expires, one shared
// run however many callers ask, a 401 that revokes the key (unless another
// window stored a new one meanwhile), and a retry of a call that met a 401.
import type { NativePort } from "../shell/bridge";
import { generationIsCurrent, LICENSE_ITEM, readSecureStorage, type StoredAccount } from "../shell/secureStorage";
import { isUnauthorized, type KeyAnswer } from "./client";

export type RefreshOutcome = { ok: boolean; revoked: boolean; key?: string; account?: StoredAccount | null };
export type KeyListener = (key: string | null, account?: StoredAccount | null) => void;

const HOUR_S = 3600;
const DEFAULT_LIFETIME_S = 86400;
const MIN_DELAY_S = 60;
const REVOKE_SETTLE_MS = 400;

/** When the next refresh is due after a key with this lifetime was noted. */
export const refreshDelayMs = (lifetimeS: number | undefined) =>
  Math.max((lifetimeS ?? DEFAULT_LIFETIME_S) - HOUR_S, MIN_DELAY_S) * 1000;

export class TokenRefresher {
  private key: string | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running: Promise<RefreshOutcome> | null = null;
  private notes = 0; // bumped by noteToken: a run that started before is overtaken
  private readonly listeners = new Set<KeyListener>();

  constructor(
    private readonly port: NativePort,
    private readonly refresh: (key: string) => Promise<KeyAnswer>,
  ) {}

  onChange(listener: KeyListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  noteToken(key: string | null, lifetimeS?: number): void {
    this.notes++;
    this.key = key;
    this.schedule(key ? lifetimeS : null);
  }

  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  refreshNow(key: string): Promise<RefreshOutcome> {
    this.running ??= this.run(key, this.notes).finally(() => {
      this.running = null;
    });
    return this.running;
  }

  /** Runs the call; after a 401 refreshes once and repeats it with the new key. */
  async runWithRetry<T>(key: string, call: (key: string) => Promise<T>): Promise<T> {
    try {
      return await call(key);
    } catch (error) {
      if (!isUnauthorized(error)) throw error;
      const outcome = await this.refreshNow(key);
      if (!outcome.ok || !outcome.key) throw error;
      return call(outcome.key);
    }
  }

  private schedule(lifetimeS: number | null | undefined): void {
    this.stop();
    if (lifetimeS === null) return;
    this.timer = setTimeout(() => {
      if (this.key) void this.refreshNow(this.key);
    }, refreshDelayMs(lifetimeS));
  }

  private adopt(key: string, account: StoredAccount | null): RefreshOutcome {
    this.key = key;
    this.schedule(undefined);
    this.tell(key, account);
    return { ok: true, revoked: false, key, account };
  }

  private tell(key: string | null, account?: StoredAccount | null): void {
    for (const listener of this.listeners) listener(key, account);
  }

  private async run(key: string, notes: number): Promise<RefreshOutcome> {
    const { port } = this;
    const failed: RefreshOutcome = { ok: false, revoked: false };
    try {
      const stored = await readSecureStorage(port);
      if (!stored.license_key) return failed;
      if (stored.license_key !== key) return this.adopt(stored.license_key, stored.account);

      let answer: KeyAnswer;
      try {
        answer = await this.refresh(key);
      } catch (error) {
        return isUnauthorized(error) ? await this.revoke(key) : failed;
      }
      if (notes !== this.notes) return failed;
      try {
        await port.invoke("secure_storage_save", {
          items: [{ key: LICENSE_ITEM, value: answer.license_key }],
          expectedLicense: key,
          generation: stored.generation,
          account: answer.account,
        });
      } catch (error) {
        if (!String(error).includes("stale_session")) console.warn("Failed to store the refreshed key:", error);
        return failed;
      }
      if (!(await generationIsCurrent(port, stored.generation))) return failed;
      this.key = answer.license_key;
      this.schedule(answer.expires_in);
      await port.emit("license-changed").catch(() => undefined);
      this.tell(answer.license_key, answer.account);
      return { ok: true, revoked: false, key: answer.license_key, account: answer.account };
    } catch {
      return failed;
    }
  }

  private async revoke(key: string): Promise<RefreshOutcome> {
    const { port } = this;
    await new Promise((resolve) => setTimeout(resolve, REVOKE_SETTLE_MS));
    const stored = await readSecureStorage(port).catch(() => null);
    if (stored?.license_key && stored.license_key !== key) return this.adopt(stored.license_key, stored.account);
    this.key = null;
    this.stop();
    // A removal without a generation would begin a new session and so cancel a sign-in in progress: when
    // the record could not be read, the removal rests on the current generation instead.
    const generation = stored?.generation ?? (await port.invoke("secure_session_generation").catch(() => null));
    if (generation !== null) {
      await port
        .invoke("secure_storage_remove", { keys: [LICENSE_ITEM], expectedLicense: key, generation })
        .catch(() => undefined);
    }
    await port.emit("license-changed").catch(() => undefined);
    this.tell(null, null);
    return { ok: false, revoked: true };
  }
}
