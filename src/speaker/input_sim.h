// A scripted system-audio input for tests: each open follows the next script
// (rate, error, a gate that holds the open like a hung server, samples that
// arrive at once); the test feeds open streams and sees which were closed.
// Device lists, their failures and delays, and the microphone are set directly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "speaker/input.h"

namespace quillora::speaker {

// A latch a blocked call waits on until the test opens it.
class Gate {
 public:
  void open();
  void pass();  // blocks until open

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class SimAudioInput : public AudioInput {
 public:
  struct OpenScript {
    std::uint32_t rate_hz = 48000;
    std::optional<OpenError> error;
    std::shared_ptr<Gate> gate;          // the open waits for it
    std::vector<float> samples_on_open;  // delivered as soon as the stream exists
  };

  // Scripts are used in order; with none left an open succeeds at 48 kHz.
  void script_open(OpenScript script);

  std::expected<StreamPtr, OpenError> open(const std::optional<std::string>& device_id) override;
  // Follows the same scripts; an id that is not among the inputs is unavailable.
  std::expected<StreamPtr, OpenError> open_microphone(const std::optional<std::string>& device_id) override;
  Result<std::vector<AudioDevice>> input_devices() override;
  Result<std::vector<AudioDevice>> output_devices() override;
  Result<bool> mic_in_use() override;

  // Opens called so far, including failed and still blocked ones.
  std::size_t attempts() const;
  // Streams by the order they were opened.
  std::size_t opened() const;
  std::size_t live() const;
  bool closed(std::size_t index) const;
  std::shared_ptr<SampleChannel> channel(std::size_t index) const;
  std::vector<std::optional<std::string>> requested_devices() const;  // the id chosen per open

  void set_outputs(std::vector<AudioDevice> devices);
  void set_inputs(std::vector<AudioDevice> devices);
  void fail_lists(std::optional<std::string> error);
  void hold_lists(std::shared_ptr<Gate> gate);
  void set_mic_in_use(Result<bool> in_use);
  std::size_t mic_probes() const;

 private:
  class Stream;
  std::expected<StreamPtr, OpenError> open_scripted(const std::optional<std::string>& chosen);
  void note_closed(std::size_t index);
  Result<std::vector<AudioDevice>> list(const std::vector<AudioDevice> SimAudioInput::*devices);

  mutable std::mutex mutex_;
  std::deque<OpenScript> scripts_;
  std::size_t attempts_ = 0;
  std::vector<std::shared_ptr<SampleChannel>> channels_;
  std::vector<bool> closed_;
  std::vector<std::optional<std::string>> requested_;
  std::vector<AudioDevice> outputs_;
  std::vector<AudioDevice> inputs_;
  std::optional<std::string> list_error_;
  std::shared_ptr<Gate> list_gate_;
  Result<bool> mic_in_use_ = false;
  std::size_t mic_probes_ = 0;
};

}  // namespace quillora::speaker
