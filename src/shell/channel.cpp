/*
 * Takes a window's JSON request through decoding, the permission check, command lookup and
 * execution, and turns the outcome into a JSON answer. Channel::handle drives these stages and
 * stops at the first one that refuses. A Now command runs inside the call, while a Task command
 * runs on the runtime and posts its answer back to the main thread. Spawned tasks keep a pointer
 * into the command table, so the table must outlive them.
 */
#include "shell/channel.h"

#include <cassert>
#include <exception>
#include <memory>

#include "base/log.h"

namespace quillora::shell {

std::string describe_json_type(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
      return value.get<std::int64_t>() < 0 ? "a negative number" : "a number";
    case json::value_t::number_unsigned:
      return "a number too large";
    case json::value_t::number_float:
      return "a fractional number";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

CommandTable::CommandTable(std::vector<Command> commands) {
  for (auto& command : commands) add(std::move(command));
}

void CommandTable::add(Command command) {
  // Copied before the move, because the map key and the stored command each need the name:
  // handle() later reads it from the command.
  auto name = command.name;
  [[maybe_unused]] bool inserted = commands_.emplace(std::move(name), std::move(command)).second;
  assert(inserted && "command registered twice");
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

bool Permissions::allows(std::string_view window_label, std::string_view command) const {
  // Both grants must hold for a "plugin:" name, while any other name passes here for every window,
  // even one that matches no command.
  if (!is_service_operation(command)) return true;
  return windows_.contains(window_label) && operations_.contains(command);
}

std::string Channel::answer_text(const json& id, const Outcome& outcome) {
  json answer = {{"id", id}, {"ok", outcome.ok}};
  answer[outcome.ok ? "value" : "error"] = outcome.value;
  return base::to_json_text(answer);
}

namespace {

struct Request {
  json id;
  std::string cmd;
  json args;
};

Result<Request> parse_request(std::string_view text, std::size_t max_bytes) {
  // Checked before parsing, so an oversized text costs no parse work; a text of exactly max_bytes
  // is accepted.
  if (text.size() > max_bytes) {
    return fail("invalid request: larger than " + std::to_string(max_bytes) + " bytes");
  }
  base::JsonError error = base::JsonError::NotJson;
  auto value = base::parse_json(text, &error);
  if (error == base::JsonError::TooDeep) {
    return fail("invalid request: nested deeper than " + std::to_string(base::kMaxJsonDepth) + " levels");
  }
  if (!value) return fail("invalid request: not JSON");
  json& parsed = *value;
  if (!parsed.is_object()) return fail("invalid request: expected an object {cmd, args}");
  Request request;
  // The id may be any JSON value and is echoed back unchanged; without one it stays null.
  if (auto id = parsed.find("id"); id != parsed.end()) request.id = *id;
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return fail("invalid request: `cmd` must be a string");
  request.cmd = cmd->get<std::string>();
  auto args = parsed.find("args");
  // Absent and null both become an empty object, which keeps the rule that Invocation::args is
  // always an object and lets argument binding look up keys directly.
  if (args == parsed.end() || args->is_null()) {
    request.args = json::object();
  } else if (args->is_object()) {
    request.args = std::move(*args);
  } else {
    return fail("invalid request: `args` must be an object");
  }
  return request;
}

Outcome failed_with_exception(const std::string& command, const std::exception_ptr& error) {
  // Kept for anything thrown that does not derive from std::exception; rethrowing is how the
  // stored exception's type is recovered.
  std::string what = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return rejected("command " + command + " failed: " + what);
}

}  // namespace

void Channel::handle(const std::string& window_label, std::string request_text, Replier reply) {
  auto request = parse_request(request_text, max_request_bytes_);
  if (!request) {
    // A request that fails to parse is answered with a null id, even if its text carried one,
    // because the failed result holds only the error.
    reply(answer_text(nullptr, rejected(request.error())));
    return;
  }
  // A service operation outside the window's grant is refused whether or not it exists.
  if (!permissions_.allows(window_label, request->cmd)) {
    reply(answer_text(request->id, rejected(request->cmd + " not allowed in window \"" + window_label + "\"")));
    return;
  }
  const Command* command = commands_.find(request->cmd);
  if (!command) {
    reply(answer_text(request->id, rejected("command " + request->cmd + " not found")));
    return;
  }

  // Only args is moved out here; the request's id is still needed for the answer.
  Invocation invocation{app_, command->name, window_label, std::move(request->args)};
  if (command->mode == Mode::Now) {
    Outcome outcome;
    try {
      outcome = command->run_now(invocation);
    } catch (...) {
      outcome = failed_with_exception(command->name, std::current_exception());
    }
    if (outcome.answered) reply(answer_text(request->id, outcome));
    return;
  }

  // Shared so that the reply callable survives this call and stays alive until the main-thread
  // closure has used it.
  auto shared_reply = std::make_shared<Replier>(std::move(reply));
  // The lambda captures nothing and takes its state as parameters on purpose: a coroutine copies
  // or moves parameters into its frame, whereas captures would live in the temporary closure and
  // dangle once this statement ends and the task resumes.
  app_.runtime().spawn([](App& app, const Command* command, Invocation invocation, json id,
                          std::shared_ptr<Replier> reply) -> Task<void> {
    Outcome outcome;
    try {
      outcome = co_await command->run_task(std::move(invocation));
    } catch (...) {
      outcome = failed_with_exception(command->name, std::current_exception());
    }
    // Commands returning NoAnswer end here without a reply; exceptions still produce one, since a
    // fresh Outcome defaults to answered.
    if (!outcome.answered) co_return;
    app.run_on_main([reply, text = answer_text(id, outcome)]() mutable { (*reply)(std::move(text)); });
  }(app_, command, std::move(invocation), std::move(request->id), std::move(shared_reply)));
}

}  // namespace quillora::shell
