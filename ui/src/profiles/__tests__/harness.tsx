// The world a profiles component lives in, for tests: an English dictionary,
// an account signed in (or not) over a fake native side, a service client over
// the fake profile routes, and a router whose place a test can read.
import { act, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { MemoryRouter, useLocation } from "react-router";
import { AccountProvider } from "../../account";
import { createI18n } from "../../i18n";
import { ServiceClient } from "../../service";
import type { NativePort } from "../../shell/bridge";
import { fakeSecureStorage } from "../../shell/testing/fakeSecureStorage";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import type { fakeProfilesService } from "./fakeProfilesService";

const BASE = "http://127.0.0.1:8787/api/v2/companion";
const ACCOUNT = { id: "acc-1", email: "ada@example.org", created_at: "2026-01-01T00:00:00Z" };

/** Shows where the router is, as path and query. */
export function Where() {
  const { pathname, search } = useLocation();
  return <p data-testid="where">{pathname + search}</p>;
}

export const where = () => screen.getByTestId("where").textContent;

type Options = {
  service: ReturnType<typeof fakeProfilesService>;
  path: string;
  signedIn?: boolean;
  handlers?: Handlers;
};

/** Renders `content(port)` inside the account and a router at `path`. */
export async function renderWithAccount(
  { service, path, signedIn = true, handlers = {} }: Options,
  content: (port: NativePort) => ReactNode,
) {
  const storage = fakeSecureStorage(signedIn ? "key-1" : null, ACCOUNT);
  const { transport, port } = fakeNative({ ...storage.handlers, ...handlers }, "dashboard");
  const client = new ServiceClient(service.fetcher(BASE), BASE, "0.1.7");
  await act(async () => {
    render(
      <I18nextProvider i18n={createI18n("en")}>
        <AccountProvider port={port} client={client}>
          <MemoryRouter initialEntries={[path]}>{content(port)}</MemoryRouter>
        </AccountProvider>
      </I18nextProvider>,
    );
  });
  return transport;
}
