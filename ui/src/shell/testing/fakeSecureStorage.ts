// Secure storage as the native side keeps it, for tests: one stored key with
// its account, and the session generation that orders sign-ins and sign-outs.
import type { StoredAccount } from "../secureStorage";

export type NativeCall = { cmd: string; args?: Record<string, unknown> };

export function fakeSecureStorage(key: string | null, account: StoredAccount, generation = 1) {
  const state = { key, generation };
  const calls: NativeCall[] = [];
  const invoke = async (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    calls.push({ cmd, args });
    switch (cmd) {
      case "secure_storage_get":
        return { license_key: state.key, account: state.key ? account : null, generation: state.generation };
      case "secure_session_generation":
        return state.generation;
      case "secure_session_begin":
        return ++state.generation;
      case "secure_storage_save":
        state.key = (args!.items as { value: string }[])[0].value;
        return null;
      case "secure_storage_remove":
        state.key = null;
        return null;
    }
    throw new Error(`unexpected ${cmd}`);
  };
  return { state, calls, invoke };
}
