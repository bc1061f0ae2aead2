// The dashboard window: its frame, its sidebar layout and the pages of its own.
export { AppearancePage } from "./AppearancePage";
export { Dashboard } from "./Dashboard";
export { DashboardLayout, ONBOARDED_KEY } from "./DashboardLayout";
export { OverviewPage } from "./OverviewPage";
export { Welcome } from "./Welcome";
