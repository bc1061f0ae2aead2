// Profiles: those handed over from the web site.
export { ProfileHandoffProvider } from "./ProfileHandoff";
