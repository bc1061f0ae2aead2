// Facts about the user, drawn from the active profile (what they wrote about
// themselves and their own documents) by the configured model, or by a plain
// local reading without one. The user confirms, edits or rejects each; the
// ones not rejected reach every answer.
#pragma once

#include <string>

#include "context.h"

namespace quillora::service {

void add_fact_routes(HttpServer& server, ServiceContext& context);

// The account's facts that are not rejected, one "- " line each; empty when there are none.
std::string fact_lines(Store& store, const std::string& account_id);

}  // namespace quillora::service
