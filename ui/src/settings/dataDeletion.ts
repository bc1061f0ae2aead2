// Deleting the user's data: this computer's meetings of the account, and, when
// someone is signed in, everything the service keeps for the account.
import type { ServiceCall } from "../account";

/** "local": signed out, deleted here; "partial": one of the two places failed. */
export type DeletionOutcome = "both" | "local" | "partial" | "failed";

async function deleteOnService(call: ServiceCall): Promise<void> {
  const answer = await call<{ deleted?: unknown }>("/api/account/delete-data", { method: "POST", body: {} });
  if (answer?.deleted !== true) throw new Error("The service did not confirm the deletion");
}

export async function deleteMyData(
  call: ServiceCall | null,
  deleteLocal: () => Promise<unknown>,
): Promise<DeletionOutcome> {
  const [local, service] = await Promise.allSettled([deleteLocal(), call ? deleteOnService(call) : null]);
  for (const result of [local, service]) {
    if (result.status === "rejected") console.error("Failed to delete data:", result.reason);
  }
  const localDone = local.status === "fulfilled";
  if (!call) return localDone ? "local" : "failed";
  const serviceDone = service.status === "fulfilled";
  if (localDone && serviceDone) return "both";
  return localDone || serviceDone ? "partial" : "failed";
}
