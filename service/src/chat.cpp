/*
 * Builds requests for the chat endpoint and reads its replies, streamed or whole. chat_request()
 * serves both kinds of call; stream_chunk() decodes one streamed payload, while chat_answer()
 * makes a blocking call and takes the text from the complete reply. The parsing helpers turn a
 * missing or wrongly typed field into empty text or a null pointer, so callers test for emptiness
 * instead of catching exceptions.
 */
#include "chat.h"

namespace quillora::service {
namespace {

const json* first_choice(const json& payload) {
  auto choices = payload.find("choices");
  if (choices == payload.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    return nullptr;
  }
  // Points into payload, so it is valid only while payload lives.
  return &(*choices)[0];
}

std::string text_of(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// {"error": "text"} or {"error": {"message": "text"}}, as endpoints report a failure mid-stream.
std::string error_of(const json& payload) {
  auto error = payload.find("error");
  if (error == payload.end() || error->is_null()) return "";
  if (error->is_object()) {
    auto message = text_of(*error, "message");
    // An object without a message is given back as JSON: {"code":5} stays visible as an error
    // instead of turning into empty text, which would mean none.
    return message.empty() ? base::to_json_text(*error) : message;
  }
  return error->is_string() ? error->get<std::string>() : base::to_json_text(*error);
}

// The text of a whole answer's first choice, empty when there is none.
std::string message_content(std::string_view payload_text) {
  auto payload = base::parse_json(payload_text);
  if (!payload || !payload->is_object()) return "";
  const json* choice = first_choice(*payload);
  if (!choice) return "";
  auto message = choice->find("message");
  return message != choice->end() && message->is_object() ? text_of(*message, "content") : "";
}

}  // namespace

base::HttpRequest chat_request(const ChatUpstream& chat, const std::string& model, const json& messages, bool stream) {
  json body{{"model", model}, {"stream", stream}, {"messages", messages}};
  return base::HttpRequest{.method = "POST",
                           .url = chat.url,
                           .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + chat.key}},
                           .body = base::to_json_text(body),
                           .timeout = std::chrono::seconds(120)};
}

StreamChunk stream_chunk(std::string_view payload_text) {
  auto payload = base::parse_json(payload_text);
  // A payload that is no JSON object gives an empty chunk, not an error, so a stream goes on past
  // it.
  if (!payload || !payload->is_object()) return {};
  StreamChunk chunk{.error = error_of(*payload)};
  if (const json* choice = first_choice(*payload)) {
    if (auto delta = choice->find("delta"); delta != choice->end() && delta->is_object()) {
      chunk.content = text_of(*delta, "content");
    }
    // A finish_reason of null, as sent while text is still coming, becomes empty text here.
    chunk.finish_reason = text_of(*choice, "finish_reason");
  }
  return chunk;
}

Result<std::string> chat_answer(const ChatUpstream& chat, const std::string& system, const std::string& user) {
  json messages =
      json::array({json{{"role", "system"}, {"content", system}}, json{{"role", "user"}, {"content", user}}});
  QUILLORA_TRY_ASSIGN(answer, base::fetch_blocking(chat_request(chat, chat.model, messages, false)));
  if (answer.status < 200 || answer.status >= 300) {
    return fail("the chat model answered " + std::to_string(answer.status));
  }
  auto text = message_content(answer.body);
  // Empty text is a failure, so a successful result always holds some.
  if (text.empty()) return fail("the chat model gave no text");
  return text;
}

}  // namespace quillora::service
