// The Quillora service: its HTTP client and the access key's refresher.
export {
  accountApi,
  BackendHttpError,
  isProfileUpgradeRequired,
  isRateLimited,
  isRetryable,
  isUnauthorized,
  isUpdateRequired,
  sameAccount,
  ServiceClient,
  type FetchLike,
  type KeyAnswer,
  type ServiceAccount,
  type ServiceRequest,
} from "./client";
export { TokenRefresher, type RefreshOutcome } from "./tokenRefresher";
