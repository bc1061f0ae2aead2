// Every event the native side sends to the interface, with the TypeScript type
// of its payload: the source of the interface's generated event types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora::app {

struct EventSpec {
  std::string_view name;
  std::string_view payload_type;
};

std::vector<EventSpec> event_table();

// The TypeScript module that types the interface's calls and events (see interface_types_main.cpp).
std::string interface_types();

}  // namespace quillora::app
