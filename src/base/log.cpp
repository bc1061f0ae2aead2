/*
 * Passes log records to one process-wide sink under a mutex, and drops them while no sink is set.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quillora::base::log {
namespace {

std::mutex sink_mutex;
Sink current_sink;

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warning:
      return "WARN";
    case Level::Info:
      return "INFO";
  }
  return "?";
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(sink);
}

void write(Level level, std::string_view module, std::string_view message) {
  std::lock_guard lock(sink_mutex);
  // The sink runs with the lock held, so records do not interleave; a sink must not log or replace
  // the sink itself, since the mutex is not recursive.
  if (current_sink) current_sink(level, module, message);
}

Sink stderr_sink() {
  return [](Level level, std::string_view module, std::string_view message) {
    std::fprintf(stderr, "[%s %.*s] %.*s\n", level_name(level), static_cast<int>(module.size()), module.data(),
                 static_cast<int>(message.size()), message.data());
  };
}

}  // namespace quillora::base::log
