/*
 * Turns an event into a script call and posts its delivery to the loop, to one window or to all.
 */
#include "shell/events.h"

namespace quillora::shell {

std::string Events::dispatch_script(std::string_view event, const json& payload) {
  json message = {{"event", event}, {"payload", payload}};
  // Invalid UTF-8 in a payload is replaced rather than failing the whole event.
  return "window.__quillora_event&&window.__quillora_event(" + base::to_json_text(message) + ")";
}

// An empty target label means every window.
void Events::emit(std::string_view event, const json& payload) { deliver({}, dispatch_script(event, payload)); }

void Events::emit_to(std::string_view label, std::string_view event, const json& payload) {
  deliver(std::string(label), dispatch_script(event, payload));
}

void Events::deliver(std::string target_label, std::string script) {
  // The closure owns both strings because it runs after the caller returns; window labels are read
  // then, so windows opened meanwhile are included.
  loop_.post([this, target_label = std::move(target_label), script = std::move(script)] {
    for (const auto& label : windows_.window_labels()) {
      if (target_label.empty() || label == target_label) windows_.evaluate_script(label, script);
    }
  });
}

}  // namespace quillora::shell
