/*
 * Writes a device as JSON and checks a requested output id against the ids that a caller-supplied
 * function lists.
 */
#include "speaker/input.h"

#include <algorithm>

#include "base/log.h"

namespace quillora::speaker {

// Keys and value types must stay in step with AudioDevice::kTsType.
void to_json(json& out, const AudioDevice& device) {
  out = json{{"id", device.id}, {"name", device.name}, {"is_default", device.is_default}};
}

std::optional<std::string> choose_output_device(
    const std::optional<std::string>& device_id,
    const std::function<Result<std::vector<std::string>>()>& list_output_ids) {
  if (!device_id || *device_id == "default") return std::nullopt;
  auto ids = list_output_ids();
  if (!ids) {
    base::log::error("speaker", "[find_output_device_by_uid] Failed to get system devices: " + ids.error());
    return std::nullopt;
  }
  if (std::ranges::find(*ids, *device_id) == ids->end()) {
    base::log::error("speaker", "[find_output_device_by_uid] No matching device found for UID: " + *device_id);
    return std::nullopt;
  }
  // Only an exact match gets here, so a present value tells the caller that the capture is tied to
  // one device.
  return device_id;
}

}  // namespace quillora::speaker
