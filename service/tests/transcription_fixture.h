// A signed-in user with a session, ready to open transcription sockets on a
// service started with the given settings, and to send them speech.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "service_process.h"
#include "socket_client.h"
#include "spoken_audio.h"

namespace quillora::service::testing {

class TranscriptionFixture : public ::testing::Test {
 protected:
  explicit TranscriptionFixture(ServiceProcess::Settings settings = {}) : service(std::move(settings)) {
    key = service.login();
    session = service.call("POST", service.base() + "/api/sessions", json{{"mode", "coding"}}, key).json_body()["id"];
  }

  std::string token(const std::string& channel = "interviewer") {
    return service.transcribe_token(key, session, channel);
  }
  std::string socket_url(const std::string& query) { return service.socket_url(query); }
  // An interviewer socket of the session; extra is appended to its query ("&lang=ru").
  std::string interviewer_url(const std::string& extra = "") {
    return socket_url("channel=interviewer&token=" + token() + "&sessionId=" + session + extra);
  }

  std::vector<float> speech(const std::string& sentence) { return spoken(service.dir(), sentence); }

  // The samples in frames of an odd size, as fast as the socket takes them.
  static void send(SocketClient& socket, const std::vector<float>& samples) {
    constexpr std::size_t kFrame = 341;
    for (std::size_t at = 0; at < samples.size(); at += kFrame) {
      socket.send_samples({samples.begin() + static_cast<std::ptrdiff_t>(at),
                           samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + kFrame))});
    }
  }

  static bool is_final(const json& message) {
    return message.value("isFinal", false) && !message.value("early", false);
  }
  static std::vector<json> finals(const SocketClient& socket) {
    std::vector<json> found;
    std::ranges::copy_if(socket.messages(), std::back_inserter(found), is_final);
    return found;
  }

  ServiceProcess service;
  std::string key;
  std::string session;
};

}  // namespace quillora::service::testing
