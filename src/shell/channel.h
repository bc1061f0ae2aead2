// The command channel: takes one request text from a window, decodes it,
// checks the window's rights and runs the command in its mode.
//
// Request {id?, cmd, args?}; answer {id, ok, value} or {id, ok: false, error}.
// handle() runs on the main thread; a task command's answer is handed back to it.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"
#include "shell/window_backend.h"

namespace quillora::shell {

class CommandTable {
 public:
  CommandTable() = default;
  explicit CommandTable(std::vector<Command> commands);

  // A second command under the same name is a programming error.
  void add(Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Which windows may call which shell-service operations ("plugin:<service>|<op>").
// The application's own commands are not restricted.
class Permissions {
 public:
  Permissions(std::set<std::string, std::less<>> granted_windows, std::set<std::string, std::less<>> granted_operations)
      : windows_(std::move(granted_windows)), operations_(std::move(granted_operations)) {}

  static bool is_service_operation(std::string_view command) { return command.starts_with("plugin:"); }
  bool allows(std::string_view window_label, std::string_view command) const;

 private:
  std::set<std::string, std::less<>> windows_;
  std::set<std::string, std::less<>> operations_;
};

class Channel {
 public:
  static constexpr std::size_t kDefaultMaxRequestBytes = 64u << 20;

  Channel(App& app, const CommandTable& commands, const Permissions& permissions,
          std::size_t max_request_bytes = kDefaultMaxRequestBytes)
      : app_(app), commands_(commands), permissions_(permissions), max_request_bytes_(max_request_bytes) {}

  void handle(const std::string& window_label, std::string request_text, Replier reply);

  static std::string answer_text(const json& id, const Outcome& outcome);

 private:
  App& app_;
  const CommandTable& commands_;
  const Permissions& permissions_;
  std::size_t max_request_bytes_;
};

}  // namespace quillora::shell
