// A capture stream owned by a task: however the task ends, the stream's
// teardown (which may block on the audio server) goes to a blocking thread.
#pragma once

#include "shell/app.h"
#include "speaker/input.h"

namespace quillora::speaker {

// Drops the stream on a blocking thread; nobody waits for the teardown, not even quitting.
inline void discard_stream(shell::App& app, StreamPtr stream) {
  if (!stream) return;
  app.runtime().run_blocking([stream = std::move(stream)]() mutable { stream.reset(); },
                             shell::Runtime::AtStop::abandon);
}

class OwnedStream {
 public:
  OwnedStream(shell::App& app, StreamPtr stream) : app_(app), stream_(std::move(stream)) {}
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;
  ~OwnedStream() { discard_stream(app_, std::move(stream_)); }

  SpeakerStream* operator->() const { return stream_.get(); }
  StreamPtr take() { return std::move(stream_); }
  void replace(StreamPtr stream) {
    discard_stream(app_, std::move(stream_));
    stream_ = std::move(stream);
  }

 private:
  shell::App& app_;
  StreamPtr stream_;
};

}  // namespace quillora::speaker
