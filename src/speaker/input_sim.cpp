/*
 * Plays the audio server for tests, from state the test sets. Both opens end in open_scripted(),
 * which takes the front script, waits at its gate, then either fails or registers a channel and
 * returns a stream around it. Channels, closed flags and requested ids share one index per stream,
 * and a stream's destructor sets its flag. One mutex guards this state and is released before
 * waiting at a gate, so the test can go on inspecting and changing it.
 */
#include "speaker/input_sim.h"

#include <algorithm>

namespace quillora::speaker {

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

// The predicate lets a pass after open() return at once and ignores spurious wake-ups; nothing
// sets the flag back.
void Gate::pass() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
}

// Holds a plain reference to the input, so the input must outlive its streams.
class SimAudioInput::Stream : public SpeakerStream {
 public:
  Stream(SimAudioInput& input, std::shared_ptr<SampleChannel> channel, std::size_t index)
      : SpeakerStream(std::move(channel)), input_(input), index_(index) {}
  ~Stream() override { input_.note_closed(index_); }

 private:
  SimAudioInput& input_;
  std::size_t index_;
};

void SimAudioInput::script_open(OpenScript script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

std::expected<StreamPtr, OpenError> SimAudioInput::open(const std::optional<std::string>& device_id) {
  // The ids come through a callback over output_devices(), so a held or failing list also affects
  // an open that needs the lookup.
  auto chosen = choose_output_device(device_id, [this]() -> Result<std::vector<std::string>> {
    auto devices = output_devices();
    if (!devices) return fail(devices.error());
    std::vector<std::string> ids;
    for (const auto& device : *devices) ids.push_back(device.id);
    return ids;
  });
  return open_scripted(chosen);
}

std::expected<StreamPtr, OpenError> SimAudioInput::open_microphone(const std::optional<std::string>& device_id) {
  // Looks in inputs_ directly, so the list gate and list error play no part. An unknown id counts
  // as an attempt but uses up no script.
  if (device_id && *device_id != "default") {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(inputs_, *device_id, &AudioDevice::id) == inputs_.end()) {
      ++attempts_;
      return std::unexpected(OpenError{OpenError::Stage::Access, std::string(kMicrophoneUnavailable)});
    }
  }
  return open_scripted(device_id);
}

std::expected<StreamPtr, OpenError> SimAudioInput::open_scripted(const std::optional<std::string>& chosen) {
  OpenScript script;
  {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  // The gate comes before the error, so a script with both fails only once the test lets it
  // through.
  if (script.gate) script.gate->pass();
  if (script.error) return std::unexpected(*script.error);

  auto channel = std::make_shared<SampleChannel>(script.rate_hz);
  std::size_t index;
  {
    // Only successful opens get here: of three attempts whose second fails, the streams get
    // indexes 0 and 1.
    std::lock_guard lock(mutex_);
    index = channels_.size();
    channels_.push_back(channel);
    closed_.push_back(false);
    requested_.push_back(chosen);
  }
  if (!script.samples_on_open.empty()) channel->push(script.samples_on_open);
  return std::make_unique<Stream>(*this, channel, index);
}

void SimAudioInput::note_closed(std::size_t index) {
  std::lock_guard lock(mutex_);
  closed_[index] = true;
}

Result<std::vector<AudioDevice>> SimAudioInput::list(const std::vector<AudioDevice> SimAudioInput::*devices) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = list_gate_;
  }
  if (gate) gate->pass();
  // Locked afresh after the gate, so the caller gets the error or devices that were set while it
  // was held.
  std::lock_guard lock(mutex_);
  if (list_error_) return fail(*list_error_);
  return this->*devices;
}

Result<std::vector<AudioDevice>> SimAudioInput::input_devices() { return list(&SimAudioInput::inputs_); }
Result<std::vector<AudioDevice>> SimAudioInput::output_devices() { return list(&SimAudioInput::outputs_); }

Result<bool> SimAudioInput::mic_in_use() {
  std::lock_guard lock(mutex_);
  ++mic_probes_;
  return mic_in_use_;
}

std::size_t SimAudioInput::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::size_t SimAudioInput::opened() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

std::size_t SimAudioInput::live() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(closed_.begin(), closed_.end(), false));
}

// Throws std::out_of_range for an index that no open has reached.
bool SimAudioInput::closed(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return closed_.at(index);
}

std::shared_ptr<SampleChannel> SimAudioInput::channel(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return channels_.at(index);
}

std::vector<std::optional<std::string>> SimAudioInput::requested_devices() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void SimAudioInput::set_outputs(std::vector<AudioDevice> devices) {
  std::lock_guard lock(mutex_);
  outputs_ = std::move(devices);
}

void SimAudioInput::set_inputs(std::vector<AudioDevice> devices) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(devices);
}

void SimAudioInput::fail_lists(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(error);
}

// A call already waiting keeps its own pointer to the old gate, so replacing the gate here does
// not release it.
void SimAudioInput::hold_lists(std::shared_ptr<Gate> gate) {
  std::lock_guard lock(mutex_);
  list_gate_ = std::move(gate);
}

void SimAudioInput::set_mic_in_use(Result<bool> in_use) {
  std::lock_guard lock(mutex_);
  mic_in_use_ = std::move(in_use);
}

std::size_t SimAudioInput::mic_probes() const {
  std::lock_guard lock(mutex_);
  return mic_probes_;
}

}  // namespace quillora::speaker
