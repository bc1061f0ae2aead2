// System audio on PulseAudio (and PipeWire's PulseAudio server): a capture
// records the monitor of an output device (a sink), mixed to mono float by the
// server at the sink's rate; a microphone records a source that is not a
// monitor. Devices are sinks (outputs) and the sources that are not monitors
// (inputs); ids are their names.
//
// A capture of the default output stops delivering when the default sink
// changes, and any capture stops when its sink goes away: the controller sees a
// stall and reopens on the device that is current then.
#pragma once

#include "speaker/input.h"

namespace quillora::speaker {

class PulseAudioInput : public AudioInput {
 public:
  std::expected<StreamPtr, OpenError> open(const std::optional<std::string>& device_id) override;
  std::expected<StreamPtr, OpenError> open_microphone(const std::optional<std::string>& device_id) override;
  Result<std::vector<AudioDevice>> input_devices() override;
  Result<std::vector<AudioDevice>> output_devices() override;
  Result<bool> mic_in_use() override;
};

}  // namespace quillora::speaker
