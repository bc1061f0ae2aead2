/*
 * Turns a millisecond count into short text, in seconds from 1000 up.
 */
#include "speaker/watchdog.h"

namespace quillora::speaker {

std::string format_duration(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  auto text = std::to_string(ms / 1000);
  if (auto fraction = ms % 1000; fraction != 0) {
    // Adding 1000 keeps leading zeros: 1050 gives "050", then "05", so "1.05s".
    auto digits = std::to_string(1000 + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "s";
}

}  // namespace quillora::speaker
