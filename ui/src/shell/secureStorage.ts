// The account's secure storage through the native commands: every call raced
// against 5 s, and a record used only while its session generation is current.
import type { NativePort } from "./bridge";

export type StoredAccount = { id: string; email: string | null; created_at?: string; createdAt?: string };
export type StoredSession = { license_key: string | null; account: StoredAccount | null; generation: number | null };

export const LICENSE_ITEM = "quillora_license_key";
export const STORAGE_TIMEOUT_MS = 5000;

export function withStorageTimeout<T>(call: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject("storage_timeout"), STORAGE_TIMEOUT_MS);
  });
  return Promise.race([call, timeout]).finally(() => clearTimeout(timer));
}

/** Whether a generation is still the session's: absent, or equal to the current one. */
export async function generationIsCurrent(port: NativePort, generation: number | null | undefined): Promise<boolean> {
  if (generation === null || generation === undefined) return true;
  return (await withStorageTimeout(port.invoke("secure_session_generation"))) === generation;
}

/** The stored key and account; two attempts, then "stale_session". */
export async function readSecureStorage(port: NativePort): Promise<StoredSession> {
  for (let attempt = 0; attempt < 2; attempt++) {
    const record = (await withStorageTimeout(port.invoke("secure_storage_get"))) as StoredSession;
    if (await generationIsCurrent(port, record.generation)) return record;
  }
  throw "stale_session";
}
