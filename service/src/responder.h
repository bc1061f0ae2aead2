// The local responder: short, deterministic answers for every kind, clearly
// marked as local, so demos and tests are reproducible without a model.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillora::service {

struct Turn {
  std::string role;
  std::string text;
};

// An answer request as POST /api/orchestrate takes it, members decoded by type.
struct AnswerRequest {
  std::string kind;  // skeleton, prose, solution, design or shot
  std::string transcript;
  std::string mode = "general";
  bool refine = false;
  std::string refine_action;  // "shorter", "deeper", "alternative" or empty
  std::optional<std::string> model;
  std::optional<std::string> session_id;
  std::optional<std::string> live_source_request_id;
  std::vector<Turn> history;
  std::string shot_task;
};

std::string local_answer(const AnswerRequest& request);
// The text in streaming pieces of a few words each (joined they give the text back).
std::vector<std::string> split_into_pieces(const std::string& text);
// The instructions sent to a configured chat model for the request's kind.
std::string system_prompt(const AnswerRequest& request);

}  // namespace quillora::service
