// CPU spent by capture while a 48 kHz output plays: the PulseAudio input, the
// frame task, the frame chain and the "audio-frame" events, over a stretch of
// real time (60 s unless given), as a percentage of one core. Events go to a
// simulated window, so the web view's own cost is not in the figure.
// Run under scripts/audio-session.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "../private_directory.h"
#include "shell/app.h"
#include "shell/sim/main_loop_sim.h"
#include "shell/sim/tray_sim.h"
#include "shell/sim/window_sim.h"
#include "speaker/commands.h"
#include "speaker/input_pulse.h"

namespace quillora::bench {
namespace {

// User plus system time of this process with its threads counted together, so the runtime's
// workers and the main loop land in one figure. paplay is a child process and is not in it.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Blocks the calling thread until the task has finished on the runtime. The main loop gets no turn
// meanwhile.
template <class T>
T wait_for(shell::Runtime& runtime, shell::Task<T> task) {
  std::promise<T> done;
  // The coroutine takes the task and the promise as parameters, which its own frame keeps.
  // Captures would live in the lambda object, which is gone once this statement ends.
  runtime.spawn([](shell::Task<T> inner, std::promise<T>& result) -> shell::Task<void> {
    auto value = co_await std::move(inner);
    result.set_value(std::move(value));
  }(std::move(task), done));
  return done.get_future().get();
}

// paplay playing one file; ending it ends this player only, by its own process id.
class TonePlayer {
 public:
  explicit TonePlayer(std::string file) : file_(std::move(file)) {
    std::string program = "paplay";
    char* argv[] = {program.data(), file_.data(), nullptr};
    // posix_spawnp reports failure by its return value, so pid_ is set to -1 here. That makes the
    // bool test false and leaves the destructor nothing to end.
    if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  // A player that has already ended keeps its process id until waitpid collects it, so the signal
  // cannot reach an unrelated process that was given the same number.
  ~TonePlayer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  explicit operator bool() const { return pid_ > 0; }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

// Counts from the start of the window's script list at each call, so callers subtract an earlier
// count to get the frames of a stretch.
std::size_t frames_in(shell::sim::SimWindowBackend& windows) {
  std::size_t count = 0;
  for (const auto& script : windows.window("main")->scripts)
    count += script.find("\"audio-frame\"") != std::string::npos;
  return count;
}

int run(int seconds) {
  PrivateDirectory scratch;
  if (!scratch) {
    std::fprintf(stderr, "cannot make a private temporary directory\n");
    return 1;
  }
  auto tone = (scratch.path() / "tone.wav").string();
  // The tone is 10 s longer than the measurement (70 s for 60), which covers starting the capture
  // and the wait for the first frame.
  auto prepare =
      "pactl load-module module-null-sink sink_name=bench48 rate=48000 >/dev/null && "
      "pactl set-default-sink bench48 && sox -n -r 48000 -c 1 '" +
      tone + "' synth " + std::to_string(seconds + 10) + " sine 440 vol 0.3";
  if (std::system(prepare.c_str()) != 0) {
    std::fprintf(stderr, "cannot prepare the 48 kHz output\n");
    return 1;
  }
  // Declared after scratch and so destroyed before it: the player has ended by the time its file
  // is removed.
  TonePlayer player(tone);
  if (!player) {
    std::fprintf(stderr, "cannot start paplay\n");
    return 1;
  }

  shell::sim::SimMainLoop loop;
  shell::sim::SimDesktop desktop;
  shell::sim::SimWindowBackend windows(desktop);
  shell::sim::SimTrayBackend tray;
  shell::Runtime runtime{2};
  shell::App app(loop, windows, desktop, tray, runtime);
  windows.create_window({.label = "main", .title = "Quillora", .width = 600, .height = 54});
  app.states().emplace<speaker::AudioState>(std::make_shared<speaker::PulseAudioInput>());

  if (auto started = wait_for(runtime, speaker::start_system_audio_capture(app, std::nullopt)); !started) {
    std::fprintf(stderr, "capture: %s\n", started.error().c_str());
    return 1;
  }
  (void)speaker::set_audio_streaming(true);
  // Waits at most five seconds for the first frame, which keeps start-up cost out of the figure.
  loop.run_until([&] { return frames_in(windows) > 0; }, std::chrono::seconds(5));

  auto cpu_before = cpu_seconds();
  auto frames_before = frames_in(windows);
  auto began = std::chrono::steady_clock::now();
  // Sleeping costs no CPU, and ten turns a second deliver what has queued up. The last turn can
  // overrun the requested time, so the real elapsed time is taken again below as the divisor.
  while (std::chrono::steady_clock::now() - began < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loop.run_pending();
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  double cpu = cpu_seconds() - cpu_before;
  auto frames = frames_in(windows) - frames_before;

  // 1.2 s of CPU over 60 s prints as 2.00 %. Several busy threads can take it past 100 %.
  std::printf("capture at 48 kHz with streaming: %.2f %% of one core over %.0f s (%.1f frames/s)\n", 100.0 * cpu / wall,
              wall, static_cast<double>(frames) / wall);
  (void)wait_for(runtime, speaker::stop_system_audio_capture(app));
  return 0;
}

}  // namespace
}  // namespace quillora::bench

int main(int argc, char** argv) { return quillora::bench::run(argc > 1 ? std::atoi(argv[1]) : 60); }
