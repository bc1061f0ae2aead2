// Fuzzes the service's decoding of what clients send. The first byte picks the
// decoder, the rest is the text: an answer request body (decoded, then
// answered by the local responder), a socket control message, or a sign-in
// link's query. Nothing may throw or crash; what is accepted must hold to the
// limits, and every text produced must be UTF-8. Built with libFuzzer by
// scripts/fuzz; its corpus is replayed by CTest through fuzz_replay.cpp.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "base/utf8.h"
#include "requests.h"
#include "responder.h"

namespace {

using namespace quillora::service;

void require(bool holds) {
  if (!holds) std::abort();
}

void answer_request(std::string_view text) {
  auto body = decode_object(text);
  if (!body) return;
  auto request = decode_answer_request(*body);
  (void)quillora::base::to_json_text(*body);
  if (!request) return;
  require(quillora::base::character_count(request->transcript) <= 16000);
  require(request->history.size() <= 32);
  require(!request->transcript.empty() || request->kind == "shot");
  require(valid_utf8(local_answer(*request)));
  require(valid_utf8(system_prompt(*request)));
}

void control_message(std::string_view text) {
  auto message = decode_control_message(text);
  if (message) require(message->type.size() <= 64 * 4);
}

void sign_in_link(std::string_view text) {
  std::string query(text);
  GHashTable* params = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return;
  std::map<std::string, std::string> fields;
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, params);
  while (g_hash_table_iter_next(&iter, &key, &value)) fields[static_cast<char*>(key)] = static_cast<char*>(value);
  g_hash_table_unref(params);
  if (sign_in_link_problem(fields)) return;
  const auto& redirect = fields.at("redirect_uri");
  require(redirect.starts_with("http://127.0.0.1:") || redirect.starts_with("http://[::1]:"));
  for (const char* name : {"redirect_uri", "state", "code_challenge", "expected_account_id"}) {
    if (!fields.contains(name)) continue;
    for (unsigned char c : fields.at(name)) require(c >= 0x20 && c != 0x7f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      answer_request(text);
      break;
    case 1:
      control_message(text);
      break;
    default:
      sign_in_link(text);
      break;
  }
  return 0;
}
