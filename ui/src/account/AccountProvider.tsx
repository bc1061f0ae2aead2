// The account session of this window: the signed-in account and its access
// key (kept only in secure storage), mirrored to local storage for the other
// stores, kept in step with the other windows through "license-changed".
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import {
  accountApi,
  type KeyAnswer,
  type ServiceAccount,
  type ServiceClient,
  type ServiceRequest,
  isRateLimited,
  TokenRefresher,
} from "../service";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { generationIsCurrent, LICENSE_ITEM, readSecureStorage, type StoredAccount } from "../shell/secureStorage";
import { readJson, removeItem, writeItem } from "../shell/storage";

export const ACCOUNT_MIRROR_KEY = "quillora_subscription_account";

export type Account = { id: string; email: string | null; createdAt: string };

export type AccountState = {
  account: Account | null;
  accessKey: string | null;
  loading: boolean;
  initializing: boolean;
  error: string | null;
  register: (email: string, password: string) => Promise<boolean>;
  login: (email: string, password: string) => Promise<boolean>;
  logout: () => Promise<void>;
  adoptBrowserSession: (result: KeyAnswer, generation: number) => Promise<boolean>;
  /** Whether the account's address is confirmed; null until the service was asked about this account. */
  emailConfirmed: boolean | null;
  resendVerification: () => Promise<"sent" | "verified" | "rateLimited" | "unavailable" | "failed">;
  /** Asks the service whether the address is confirmed by now. */
  checkVerification: () => Promise<"confirmed" | "pending" | "unavailable" | "failed">;
  refresher: TokenRefresher;
  /** A service call with the access key (retried once after a refresh); null while signed out. */
  call: ServiceCall | null;
};

export type ServiceCall = <T>(path: string, request?: Omit<ServiceRequest, "key">) => Promise<T>;

const AccountContext = createContext<AccountState | null>(null);

export function useAccount(): AccountState {
  const state = useContext(AccountContext);
  if (!state) throw new Error("useAccount outside AccountProvider");
  return state;
}

function toAccount(stored: StoredAccount | ServiceAccount | null | undefined): Account | null {
  if (typeof stored?.id !== "string" || !stored.id) return null;
  const createdAt =
    "createdAt" in stored && stored.createdAt ? stored.createdAt : (stored as { created_at?: string }).created_at;
  return { id: stored.id, email: stored.email ?? null, createdAt: createdAt ?? "" };
}

/** The signed-in account as mirrored in local storage (what other windows and stores read). */
export function readMirroredAccount(): Account | null {
  return toAccount(readJson<StoredAccount>(ACCOUNT_MIRROR_KEY) as StoredAccount | null);
}

const mirror = (account: Account | null) =>
  account ? writeItem(ACCOUNT_MIRROR_KEY, JSON.stringify(account)) : removeItem(ACCOUNT_MIRROR_KEY);

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function AccountProvider({
  port,
  client,
  children,
}: {
  port: NativePort;
  client: ServiceClient;
  children: ReactNode;
}) {
  const api = useMemo(() => accountApi(client), [client]);
  const refresher = useMemo(() => new TokenRefresher(port, api.refresh), [port, api]);
  const [account, setAccount] = useState<Account | null>(readMirroredAccount);
  const [accessKey, setAccessKey] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [initializing, setInitializing] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Kept with the account it was asked for, so another sign-in never inherits it.
  const [confirmation, setConfirmation] = useState<{ accountId: string; confirmed: boolean } | null>(null);
  const sequence = useRef(0);

  const take = useCallback((key: string | null, next: Account | null) => {
    setAccessKey(key);
    setAccount(next);
    mirror(next);
  }, []);

  // Reads secure storage and checks a stored key once with the service.
  // Takes over what secure storage holds; answers the key, or null when this read was overtaken.
  const readStored = useCallback(
    async (mine: number): Promise<string | null> => {
      const stored = await readSecureStorage(port);
      if (mine !== sequence.current) return null;
      const key = stored.license_key;
      take(key, key ? (toAccount(stored.account) ?? readMirroredAccount()) : null);
      if (key) refresher.noteToken(key);
      return key;
    },
    [port, refresher, take],
  );

  // At start the stored key is checked with the service once (and refreshed when expired).
  const start = useCallback(async () => {
    const mine = ++sequence.current;
    try {
      const key = await readStored(mine);
      if (!key) return;
      const me = await refresher.runWithRetry(key, (current) =>
        api.me(current).then((answer) => ({ current, answer })),
      );
      if (mine !== sequence.current) return;
      take(me.current, toAccount(me.answer.account));
      setConfirmation({ accountId: me.answer.account.id, confirmed: me.answer.verified === true });
    } catch (failure) {
      if (mine === sequence.current) setError(messageOf(failure));
    } finally {
      setInitializing(false);
    }
  }, [api, readStored, refresher, take]);

  // Another window (or this one) changed the stored session: take it over as it is.
  const followStored = useCallback(async () => {
    const mine = ++sequence.current;
    try {
      await readStored(mine);
    } catch (failure) {
      if (mine === sequence.current) setError(messageOf(failure));
    }
  }, [readStored]);

  useEffect(() => {
    const unlistenRefresher = refresher.onChange((key, changed) => {
      sequence.current++;
      take(key, key ? (toAccount(changed) ?? readMirroredAccount()) : null);
    });
    void start();
    return () => {
      unlistenRefresher();
      refresher.stop();
    };
  }, [refresher, start, take]);
  useNativeEvent(port, "license-changed", () => void followStored());

  // Stores a key got by sign-in; only the latest operation in a current generation counts.
  const persist = useCallback(
    async (mine: number, answer: KeyAnswer, generation: number): Promise<boolean> => {
      await port.invoke("secure_storage_save", {
        items: [{ key: LICENSE_ITEM, value: answer.license_key }],
        generation,
        account: answer.account,
      });
      if (mine !== sequence.current || !(await generationIsCurrent(port, generation))) return false;
      take(answer.license_key, toAccount(answer.account));
      refresher.noteToken(answer.license_key, answer.expires_in);
      await port.emit("license-changed").catch(() => undefined);
      return true;
    },
    [port, refresher, take],
  );

  const signIn = useCallback(
    async (call: () => Promise<KeyAnswer>): Promise<boolean> => {
      const mine = ++sequence.current;
      setLoading(true);
      setError(null);
      try {
        const generation = await port.invoke("secure_session_begin");
        return await persist(mine, await call(), generation);
      } catch (failure) {
        if (mine === sequence.current) setError(messageOf(failure));
        return false;
      } finally {
        if (mine === sequence.current) setLoading(false);
      }
    },
    [port, persist],
  );

  // The service's answer about the address of the account whose key asked.
  const askConfirmation = useCallback(
    async <T,>(ask: (key: string) => Promise<T & { verified?: boolean }>): Promise<T & { verified?: boolean }> => {
      if (!accessKey || !account) throw new Error("signed out");
      const answer = await refresher.runWithRetry(accessKey, ask);
      if (typeof answer.verified === "boolean") setConfirmation({ accountId: account.id, confirmed: answer.verified });
      return answer;
    },
    [accessKey, account, refresher],
  );

  const state = useMemo<AccountState>(
    () => ({
      account,
      emailConfirmed: account && confirmation?.accountId === account.id ? confirmation.confirmed : null,
      accessKey,
      loading,
      initializing,
      error,
      refresher,
      call: accessKey
        ? <T,>(path: string, request: Omit<ServiceRequest, "key"> = {}) =>
            refresher.runWithRetry(accessKey, (key) => client.json<T>(path, { ...request, key }))
        : null,
      register: (email, password) => signIn(() => api.register(email, password)),
      login: (email, password) => signIn(() => api.login(email, password)),
      adoptBrowserSession: async (result, generation) => {
        const mine = ++sequence.current;
        if (!(await generationIsCurrent(port, generation))) return false;
        return persist(mine, result, generation).catch(() => false);
      },
      logout: async () => {
        const mine = ++sequence.current;
        const key = accessKey;
        take(null, null);
        refresher.noteToken(null);
        const generation = await port.invoke("secure_session_begin");
        await port.invoke("secure_storage_remove", { keys: [LICENSE_ITEM], generation, expectedLicense: key });
        if (mine === sequence.current && (await generationIsCurrent(port, generation))) {
          mirror(null);
          await port.emit("license-changed").catch(() => undefined);
        }
      },
      resendVerification: async () => {
        if (!accessKey) return "unavailable";
        try {
          const answer = await askConfirmation((key) => api.resendVerification(key));
          return answer.verified ? "verified" : "sent";
        } catch (failure) {
          return isRateLimited(failure) ? "rateLimited" : "failed";
        }
      },
      checkVerification: async () => {
        if (!accessKey) return "unavailable";
        try {
          const answer = await askConfirmation((key) => api.me(key));
          return answer.verified ? "confirmed" : "pending";
        } catch {
          return "failed";
        }
      },
    }),
    [
      account,
      confirmation,
      accessKey,
      loading,
      initializing,
      error,
      refresher,
      client,
      signIn,
      api,
      port,
      persist,
      take,
      askConfirmation,
    ],
  );

  return <AccountContext.Provider value={state}>{children}</AccountContext.Provider>;
}
