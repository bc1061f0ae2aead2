// The signed-in account: its session store and its page.
export { AccountPage } from "./AccountPage";
export {
  type Account,
  AccountProvider,
  type AccountState,
  type ServiceCall,
  readMirroredAccount,
  useAccount,
} from "./AccountProvider";
