// Secure storage as the native side keeps it, for tests: one stored key with
// its account, and the session generation that orders sign-ins and sign-outs.
import type { StoredAccount } from "../secureStorage";
import type { Handlers } from "./fakeTransport";

export function fakeSecureStorage(key: string | null, account: StoredAccount, generation = 1) {
  const state = { key, generation };
  const handlers: Handlers = {
    secure_storage_get: () => ({
      license_key: state.key,
      account: state.key ? account : null,
      generation: state.generation,
    }),
    secure_session_generation: () => state.generation,
    secure_session_begin: () => ++state.generation,
    secure_storage_save: ({ items }) => {
      state.key = items[0].value;
      return null;
    },
    secure_storage_remove: () => {
      state.key = null;
      return null;
    },
  };
  return { state, handlers };
}
