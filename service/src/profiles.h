// Profiles: what the user tells the service about a kind of call (a brief,
// who they are, who the other side is, documents) so that answers fit it. Each
// account keeps up to ten; one is active and shapes every answer. Every change
// bumps the profile's edit revision, and a change made against an older
// revision is refused, so two windows never overwrite each other unseen.
#pragma once

#include <string>

#include "context.h"

namespace quillora::service {

void add_profile_routes(HttpServer& server, ServiceContext& context);

// What the account's active profile tells an answer (its brief, the user, the
// other side and the facts not rejected); empty without an active profile.
std::string active_profile_context(Store& store, const std::string& account_id);

// Everything of the account's profiles and facts goes (the user deletes their data).
Result<void> delete_profiles(Store& store, const std::string& account_id);

}  // namespace quillora::service
