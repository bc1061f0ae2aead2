// Profiles: the account's meeting profiles (their store, page and sidebar
// entries), the active one's name, and those handed over from the web site.
export { ProfileHandoffProvider } from "./ProfileHandoff";
export { ProfilesPage } from "./ProfilesPage";
export { ActiveProfileAnnouncer, ProfilesProvider, useActiveProfileName, useProfiles } from "./ProfilesProvider";
export { ProfilesSidebarList } from "./ProfilesSidebarList";
