// The local responder: short, deterministic answers for every kind, clearly
// marked as local, so demos and tests are reproducible without a model.
#pragma once

#include <string>
#include <vector>

#include "shell/json.h"

namespace quillora::service {

std::string local_answer(const shell::json& request);
// The text in streaming pieces of a few words each (joined they give the text back).
std::vector<std::string> split_into_pieces(const std::string& text);
// The instructions sent to a configured chat model for the request's kind.
std::string system_prompt(const shell::json& request);

}  // namespace quillora::service
