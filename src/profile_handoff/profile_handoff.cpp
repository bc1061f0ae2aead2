#include "profile_handoff/profile_handoff.h"

namespace quillora::profile_handoff {

using shell::not_available;

void install_deep_link_handling(shell::App&) {
  // Deep links are handled once the profile hand-off is built; until then they are ignored.
}

Result<void> acknowledge_profile_handoff(shell::App&, shell::CallingWindow, ProfileHandoff&, std::string) {
  return fail(not_available("acknowledge_profile_handoff"));
}
Result<shell::json> take_profile_handoff(shell::CallingWindow, ProfileHandoff&) {
  return fail(not_available("take_profile_handoff"));
}

}  // namespace quillora::profile_handoff
