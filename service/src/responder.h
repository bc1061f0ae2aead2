// The local responder: short, deterministic answers for every kind, clearly
// marked as local, so demos and tests are reproducible without a model; and
// what a configured chat model is sent for the same request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace quillora::service {

struct Turn {
  std::string role;  // interviewer, assistant or candidate
  std::string text;
};

// What a screen-task solution rests on: the frames, the user's comment and the conversation.
struct ShotSource {
  std::int64_t frame_count = 1;
  std::string comment;
  std::vector<Turn> conversation;

  json to_json() const;
};

// The revision of a screen task asked for: its first solution, or a
// clarification or another way of solving the latest one.
struct ShotRevision {
  std::string action = "initial";  // initial, clarify or alternate
  std::string clarification;
  std::vector<std::string> prior_clarifications;
  std::string previous_answer;
  ShotSource source;  // of a refinement: the stored one, answered back unchanged
};

// An answer request as POST /api/orchestrate takes it, members decoded by type.
struct AnswerRequest {
  std::string kind;  // skeleton, prose, solution, design or shot
  std::string transcript;
  std::string mode = "general";
  std::string reasoning = "balance";  // speed, balance or accuracy
  bool refine = false;
  std::string refine_action;  // "shorter", "deeper", "alternative" or empty
  std::string refine_answer;  // the answer being re-generated
  std::optional<std::string> model;
  std::optional<std::string> session_id;
  std::optional<std::string> live_source_request_id;
  std::vector<std::string> utterance_ids;         // the question's utterance keys
  std::vector<std::string> refine_source_tokens;  // question sources of the answer being refined
  std::vector<Turn> history;
  std::optional<std::string> screenshot;  // data URL
  std::string shot_style;                 // aloud, detailed, brief or code; others read as detailed
  std::string shot_task;                  // output or auto; others read as auto
  ShotRevision shot_revision;
  std::string profile_context;  // what the caller's active profile says (not sent by the app: the service adds it)
};

std::string local_answer(const AnswerRequest& request);
// The text in streaming pieces of a few words each (joined they give the text back).
std::vector<std::string> split_into_pieces(const std::string& text);
// The instructions sent to a configured chat model for the request's kind.
std::string system_prompt(const AnswerRequest& request);
// The chat messages for a configured model: the instructions, the history, then the question.
json chat_messages(const AnswerRequest& request);

}  // namespace quillora::service
