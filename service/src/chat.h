// Calls to the configured OpenAI-compatible chat endpoint.
#pragma once

#include <string>
#include <string_view>

#include "base/http_client.h"
#include "context.h"

namespace quillora::service {

// A chat completion request: one system and one user message.
base::HttpRequest chat_request(const ChatUpstream& chat, const std::string& model, const std::string& system,
                               const std::string& user, bool stream);

// The text of a chat answer's first choice: member "message" of a whole
// answer, "delta" of a streamed chunk; empty for anything else.
std::string choice_content(std::string_view payload, std::string_view member);

// The whole answer of a non-streaming call ("choices[0].message.content"), or
// why there is none. Blocks: run it off the server's loop.
Result<std::string> chat_answer(const ChatUpstream& chat, const std::string& system, const std::string& user);

}  // namespace quillora::service
