// The audio inputs: a stream of mono 32-bit float samples of everything the
// computer plays to an output device, one of a microphone (an input device),
// the device lists, and whether another program records from the default
// microphone. Backends: input_pulse (PulseAudio
// and PipeWire's PulseAudio server), input_sim (scripted, for tests).
//
// Threads: every call may block (the server can hang), so callers run them on
// blocking threads. Destroying a stream tears the capture down and may block too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "speaker/sample_channel.h"

namespace quillora::speaker {

struct AudioDevice {
  static constexpr std::string_view kTsType = "{ id: string; name: string; is_default: boolean }";
  std::string id;
  std::string name;
  bool is_default = false;
};
void to_json(json& out, const AudioDevice& device);

// A running capture. Samples arrive in the channel at the device's rate.
class SpeakerStream {
 public:
  explicit SpeakerStream(std::shared_ptr<SampleChannel> channel) : channel_(std::move(channel)) {}
  virtual ~SpeakerStream() = default;
  SpeakerStream(const SpeakerStream&) = delete;
  SpeakerStream& operator=(const SpeakerStream&) = delete;

  SampleChannel& channel() { return *channel_; }
  std::uint32_t sample_rate() const { return channel_->sample_rate(); }

 private:
  std::shared_ptr<SampleChannel> channel_;
};

using StreamPtr = std::unique_ptr<SpeakerStream>;

// An open fails either while reaching the device (access) or while starting the stream.
struct OpenError {
  enum class Stage { Access, Start };
  Stage stage;
  std::string text;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // Captures the output device with this id; absent or "default" is the
  // default output, an unknown id falls back to it (with a log line).
  virtual std::expected<StreamPtr, OpenError> open(const std::optional<std::string>& device_id) = 0;
  // Records the input device with this id; absent or "default" is the default
  // input. An id that is not an input device fails with kMicrophoneUnavailable.
  virtual std::expected<StreamPtr, OpenError> open_microphone(const std::optional<std::string>& device_id) = 0;
  virtual Result<std::vector<AudioDevice>> input_devices() = 0;
  virtual Result<std::vector<AudioDevice>> output_devices() = 0;
  // Whether another program records from the default input device.
  virtual Result<bool> mic_in_use() = 0;
};

inline constexpr std::string_view kMicrophoneUnavailable = "Selected microphone is unavailable";

// The output device to capture for a requested id: nothing means the default
// output. "default" or no id never lists devices; an unknown id, or a list that
// fails, falls back to the default with an error-level log line.
std::optional<std::string> choose_output_device(
    const std::optional<std::string>& device_id,
    const std::function<Result<std::vector<std::string>>()>& list_output_ids);

}  // namespace quillora::speaker
