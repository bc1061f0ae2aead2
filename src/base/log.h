// Levelled log facade. No sink is attached by default, so records are dropped;
// attaching one (a setting) makes them visible. Thread-safe.
#pragma once

#include <functional>
#include <string_view>

namespace quillora::base::log {

enum class Level { Error, Warning, Info };

using Sink = std::function<void(Level, std::string_view module, std::string_view message)>;

void set_sink(Sink sink);
void write(Level level, std::string_view module, std::string_view message);

inline void error(std::string_view module, std::string_view message) { write(Level::Error, module, message); }
inline void warning(std::string_view module, std::string_view message) { write(Level::Warning, module, message); }
inline void info(std::string_view module, std::string_view message) { write(Level::Info, module, message); }

// The stderr sink that the QUILLORA_LOG setting attaches.
Sink stderr_sink();

}  // namespace quillora::base::log
