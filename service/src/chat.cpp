#include "chat.h"

namespace quillora::service {

base::HttpRequest chat_request(const ChatUpstream& chat, const std::string& model, const std::string& system,
                               const std::string& user, bool stream) {
  json body{{"model", model},
            {"stream", stream},
            {"messages",
             json::array({json{{"role", "system"}, {"content", system}}, json{{"role", "user"}, {"content", user}}})}};
  return base::HttpRequest{.method = "POST",
                           .url = chat.url,
                           .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + chat.key}},
                           .body = base::to_json_text(body),
                           .timeout = std::chrono::seconds(120)};
}

std::string choice_content(std::string_view payload_text, std::string_view member) {
  auto payload = base::parse_json(payload_text);
  if (!payload || !payload->is_object()) return "";
  auto choices = payload->find("choices");
  if (choices == payload->end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return "";
  auto part = (*choices)[0].find(member);
  if (part == (*choices)[0].end() || !part->is_object()) return "";
  auto content = part->find("content");
  return content != part->end() && content->is_string() ? content->get<std::string>() : "";
}

Result<std::string> chat_answer(const ChatUpstream& chat, const std::string& system, const std::string& user) {
  QUILLORA_TRY_ASSIGN(answer, base::fetch_blocking(chat_request(chat, chat.model, system, user, false)));
  if (answer.status < 200 || answer.status >= 300) {
    return fail("the chat model answered " + std::to_string(answer.status));
  }
  auto text = choice_content(answer.body, "message");
  if (text.empty()) return fail("the chat model gave no text");
  return text;
}

}  // namespace quillora::service
