#include "meeting_watch/meeting_watch.h"

namespace quillora::meeting_watch {

void start_meeting_watch(shell::App&) {
  // The watch loop starts here once the meeting watch is built.
}

Result<void> set_meeting_invite_enabled(bool) { return fail(shell::not_available("set_meeting_invite_enabled")); }

}  // namespace quillora::meeting_watch
