// Calls to the configured OpenAI-compatible chat endpoint.
#pragma once

#include <string>
#include <string_view>

#include "base/http_client.h"
#include "context.h"

namespace quillora::service {

// A chat completion request with the given messages ([{role, content}]).
base::HttpRequest chat_request(const ChatUpstream& chat, const std::string& model, const json& messages, bool stream);

// One data payload of a streamed answer: its text, its finish reason, or the error it reports.
struct StreamChunk {
  std::string content;
  std::string finish_reason;
  std::string error;
};
StreamChunk stream_chunk(std::string_view payload);

// The whole answer of a non-streaming call with one system and one user
// message ("choices[0].message.content"), or why there is none. Blocks: run it
// off the server's loop.
Result<std::string> chat_answer(const ChatUpstream& chat, const std::string& system, const std::string& user);

}  // namespace quillora::service
