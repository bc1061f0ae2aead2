// Capture on a real PulseAudio server (run under scripts/audio-session): speech
// played into the default output arrives as 16 kHz frames, the capture follows
// a change of the default output, and the meeting watch sees a recording program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>

#include "audio_app.h"
#include "meeting_watch/meeting_watch.h"
#include "speaker/input_pulse.h"
#include "speaker/microphone.h"
#include "temp_dir.h"

// POSIX leaves this declaration to the program. Passing it on gives the spawned program the test's
// environment, and with it the same audio session.
extern char** environ;

namespace quillora::speaker {
namespace {

using testing::eventually;

// Waits for the command to end, so after a paplay the whole sound has been handed over. A failed
// assertion leaves only this function; the calling test goes on.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The sample rate of a sink of the running server: 44.1 kHz on PulseAudio, 48 kHz on PipeWire.
unsigned sink_rate(const std::string& sink) {
  FILE* listing = popen("pactl list short sinks", "r");
  if (!listing) return 0;
  char line[512];
  unsigned rate = 0;
  while (std::fgets(line, sizeof line, listing)) {
    std::string text = line;
    // The fields are separated by tabs, as in "1, ci_speakers, driver, s16le 2ch 44100Hz, IDLE".
    // The whole name is compared, so ci_speakers does not match ci_speakers2. The rate is read
    // backwards from "Hz" to the first character that is not a digit, here giving 44100. A sink
    // that is not listed gives 0.
    auto name_start = text.find('\t') + 1;
    if (text.substr(name_start, text.find('\t', name_start) - name_start) != sink) continue;
    auto hz = text.find("Hz");
    auto digits = text.find_last_not_of("0123456789", hz - 1) + 1;
    rate = static_cast<unsigned>(std::stoul(text.substr(digits, hz - digits)));
  }
  pclose(listing);
  return rate;
}

// A program running beside the test until the end of the scope.
class Program {
 public:
  // The pointers refer to the strings in argv, which live until the constructor ends and so
  // outlast the spawn. The list must end with a null pointer.
  explicit Program(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
  }
  ~Program() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

struct Sound {
  std::vector<float> samples;
  std::uint32_t rate_hz = 0;
};

// The 16-bit mono WAV that espeak-ng writes.
Sound read_wav(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  // Copies the bytes because a field need not be aligned. They are taken in the machine's own
  // order, which has to be little-endian as in the file.
  auto u32 = [&](std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  Sound sound{.rate_hz = u32(24)};
  // The chunks start after the 12-byte RIFF header, each with a 4-byte name and a 4-byte size.
  // With a 16-byte "fmt " chunk at 12, the next begins at 12 + 8 + 16 = 36; if that is "data", the
  // samples start at 44.
  std::size_t at = 12;
  while (at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0) at += 8 + u32(at + 4);
  // A declared size that goes past the end of the file is cut to what is there.
  std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + u32(at + 4));
  for (std::size_t i = at + 8; i + 1 < end; i += 2) {
    std::int16_t value;
    std::memcpy(&value, bytes.data() + i, 2);
    sound.samples.push_back(static_cast<float>(value) / 32768.0f);
  }
  return sound;
}

// Seconds from the first to the last 10 ms window that holds speech.
struct Speech {
  // A negative begin means that no speech was found; the span is then 0.
  double begin_s = -1, end_s = -1;
  double span() const { return end_s - begin_s; }
};

// A window counts as speech when its RMS level reaches 0.01. Only the first and last such windows
// matter, so pauses between words are part of the span. At 16 kHz a window is 160 samples: speech
// in windows 50 to 149 begins at 0.50 s and ends at 1.49 + 0.01 = 1.50 s.
Speech find_speech(const std::vector<float>& samples, std::uint32_t rate_hz) {
  Speech speech;
  std::size_t window = rate_hz / 100;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double energy = 0;
    for (std::size_t i = at; i < at + window; ++i) energy += samples[i] * samples[i];
    if (std::sqrt(energy / static_cast<double>(window)) < 0.01) continue;
    double time_s = static_cast<double>(at) / rate_hz;
    if (speech.begin_s < 0) speech.begin_s = time_s;
    speech.end_s = time_s + 0.01;
  }
  return speech;
}

// The other limits keep their defaults, since a real server needs more time to open and deliver
// than the scripted input.
CaptureTimings pulse_timings() {
  CaptureTimings timings;
  timings.stall_limit = std::chrono::milliseconds(400);
  timings.stop_settle = std::chrono::milliseconds(50);
  return timings;
}

class PulseCapture : public testing::CaptureApp {
 protected:
  PulseCapture() : CaptureApp(std::make_shared<PulseAudioInput>(), pulse_timings()) {}
  // The default sink belongs to the server and outlives the test, so a test that changed it would
  // affect the next one. The captures stop first, so none is left to follow the change back.
  ~PulseCapture() override {
    EXPECT_TRUE(stop_microphone_capture(app));
    EXPECT_TRUE(stop());
    std::system("pactl set-default-sink ci_speakers");
  }

  // The sentence stands in single quotes in a shell command, so it must not contain an apostrophe.
  // Each call overwrites the same file.
  std::filesystem::path speak(const std::string& sentence) {
    auto path = dir.path() / "speech.wav";
    run("espeak-ng -w '" + path.string() + "' '" + sentence + "'");
    return path;
  }

  // Joins the frames in order of arrival, so that an index divided by 16000 is a time in seconds.
  std::vector<float> captured(std::string_view event_name = "audio-frame") {
    std::vector<float> all;
    for (const auto& frame : frames(event_name)) all.insert(all.end(), frame.begin(), frame.end());
    return all;
  }

  testing::TempDir dir;
};

TEST_F(PulseCapture, SpeechPlayedToTheDefaultOutputArrivesAs16kFrames) {
  auto wav = speak("what is a hash map");
  auto source = read_wav(wav);
  auto spoken = find_speech(source.samples, source.rate_hz);
  ASSERT_GT(spoken.span(), 0.5);

  ASSERT_TRUE(start());
  ASSERT_TRUE(set_audio_streaming(true));
  // An idle null sink's monitor starts delivering (silence) after its latency, about 2 s.
  ASSERT_TRUE(eventually([&] { return frames().size() > 10; }));
  // The clock and the sample count are taken together once frames are flowing, which keeps the
  // start-up delay out of the rate measured below.
  auto flowing = std::chrono::steady_clock::now();
  auto flowed = captured().size();
  run("paplay '" + wav.string() + "'");
  // Gives the end of the sentence time to pass through the server's buffers and the capture.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto samples = captured();
  double elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - flowing).count();

  // Each frame is 1024 of the output's samples at 16 kHz.
  double frame_length = 1024.0 * 16000 / sink_rate("ci_speakers");
  for (const auto& frame : frames()) {
    ASSERT_THAT(frame.size(), ::testing::AnyOf(static_cast<std::size_t>(std::floor(frame_length)),
                                               static_cast<std::size_t>(std::ceil(frame_length))));
  }
  EXPECT_NEAR(static_cast<double>(samples.size() - flowed) / elapsed_s, 16000, 16000 * 0.05);

  auto heard = find_speech(samples, 16000);
  // The slice below ends 0.05 s before the speech, so its length would be negative if the speech
  // began too early.
  ASSERT_GT(heard.begin_s, 0.1);
  // Allows 3 percent plus two windows, as the threshold may be crossed one window earlier or later
  // at each end.
  EXPECT_NEAR(heard.span(), spoken.span(), spoken.span() * 0.03 + 0.02);
  auto before = std::span(samples).first(static_cast<std::size_t>((heard.begin_s - 0.05) * 16000));
  EXPECT_EQ(*std::ranges::max_element(before, {}, [](float x) { return std::fabs(x); }), 0.0f);  // silence
  auto after = std::span(samples).subspan(static_cast<std::size_t>((heard.end_s + 0.05) * 16000));
  ASSERT_FALSE(after.empty());
  EXPECT_LT(*std::ranges::max_element(after, {}, [](float x) { return std::fabs(x); }), 0.01f);

  EXPECT_THAT(named("capture-device-changed"), ::testing::IsEmpty());  // no stall while the output stays

  // The projection compares magnitudes but returns the sample itself, which may be negative; hence
  // the fabs in the check. The low-pass filter alters single peaks, so only the rough level is
  // compared.
  float source_peak = *std::ranges::max_element(source.samples, {}, [](float x) { return std::fabs(x); });
  float heard_peak = *std::ranges::max_element(samples, {}, [](float x) { return std::fabs(x); });
  EXPECT_NEAR(std::fabs(heard_peak), std::fabs(source_peak), std::fabs(source_peak) * 0.35);
}

TEST_F(PulseCapture, TheMicrophoneHearsItsOwnInputAndNotTheSpeakers) {
  auto wav = speak("my answer is a hash map");
  ASSERT_TRUE(testing::run_task(runtime, start_microphone_capture(app, {"main"}, "ci_mic", true)));
  ASSERT_TRUE(eventually([&] { return frames("microphone-frame").size() > 10; }));
  run("paplay -d ci_speakers '" + wav.string() + "'");
  // A begin below zero is the mark for no speech. Since nothing was heard up to here, speech found
  // after the second playback can only come from that one.
  EXPECT_LT(find_speech(captured("microphone-frame"), 16000).begin_s, 0.0);  // nothing heard
  run("paplay -d ci_mic_feed '" + wav.string() + "'");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(find_speech(captured("microphone-frame"), 16000).span(), 0.5);
  EXPECT_THAT(frames("audio-frame"), ::testing::IsEmpty());
  ASSERT_TRUE(stop_microphone_capture(app));
  // A sink's monitor is a source to the server, but it carries what the speakers play, so it is
  // not accepted as a microphone.
  EXPECT_EQ(testing::run_task(runtime, start_microphone_capture(app, {"main"}, "ci_speakers.monitor", true)),
            fail("Selected microphone is unavailable"));
}

TEST_F(PulseCapture, TheCaptureFollowsTheDefaultOutput) {
  auto wav = speak("the second speakers");
  ASSERT_TRUE(start());
  ASSERT_TRUE(set_audio_streaming(true));
  ASSERT_TRUE(eventually([&] { return frames().size() > 5; }));

  run("pactl set-default-sink ci_speakers2");
  ASSERT_TRUE(eventually([&] { return !named("capture-device-changed").empty(); }));
  EXPECT_EQ(named("capture-device-changed")[0].payload, (json{{"sampleRate", sink_rate("ci_speakers2")}}));
  // Only frames after this count are searched, so the sentence can have come only through the
  // reopened capture.
  auto before = frames().size();
  run("paplay '" + wav.string() + "'");  // to the new default
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<float> after;
  // Each call of frames() builds a new vector, so both iterators have to come from this one copy.
  auto all = frames();
  for (auto frame = all.begin() + static_cast<std::ptrdiff_t>(before); frame != all.end(); ++frame) {
    after.insert(after.end(), frame->begin(), frame->end());
  }
  EXPECT_GT(find_speech(after, 16000).span(), 0.3);
  EXPECT_TRUE(running());
}

TEST_F(PulseCapture, DeviceListsNameTheSinksAndTheRealSources) {
  auto outputs = testing::run_task(runtime, get_output_devices(app));
  ASSERT_TRUE(outputs) << outputs.error();
  EXPECT_EQ(json(*outputs), json::parse(R"([{"id":"ci_speakers","name":"CI_Speakers","is_default":true},
      {"id":"ci_speakers2","name":"CI_Speakers_2","is_default":false},
      {"id":"ci_mic_feed","name":"CI_Microphone_Feed","is_default":false}])"));
  auto inputs = testing::run_task(runtime, get_input_devices(app));
  ASSERT_TRUE(inputs) << inputs.error();
  // The server also has a monitor source for each sink; those are left out, and only the real
  // input remains.
  EXPECT_EQ(json(*inputs), json::parse(R"([{"id":"ci_mic","name":"CI_Microphone","is_default":true}])"));
}

TEST_F(PulseCapture, ANamedOrUnknownDeviceIsCaptured) {
  ASSERT_TRUE(start("ci_speakers2"));
  ASSERT_TRUE(stop());
  ASSERT_TRUE(start("no_such_sink"));
  EXPECT_TRUE(logs.has("error: [find_output_device_by_uid] No matching device found for UID: no_such_sink"));
  EXPECT_TRUE(running());
}

TEST_F(PulseCapture, AccessIsGrantedWhenTheOutputDelivers) {
  // The fixture's constructor cleared the stored probe result, so this answer does not come from
  // an earlier test.
  EXPECT_EQ(testing::run_task(runtime, check_system_audio_access_v2(app)), "granted");
}

TEST_F(PulseCapture, AProgramRecordingTheMicrophoneIsAMeeting) {
  auto watch = meeting_watch::start_meeting_watch(app, std::chrono::milliseconds(100));
  ASSERT_TRUE(meeting_watch::set_meeting_invite_enabled(true));
  // Several rounds of the watch at its 100 ms interval: without a recording program none of them
  // may report a meeting.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_THAT(named("meeting-detected"), ::testing::IsEmpty());
  {
    Program recorder({"parecord", "-d", "ci_mic", "--raw", "/dev/null"});
    EXPECT_TRUE(eventually([&] { return named("meeting-detected").size() == 1; }));
    // The recorder is still running, so this pause shows that one recording is reported once and
    // not again in each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(named("meeting-detected").size(), 1u);
  }
  // The flag is global and would stay on for the next test. The watch must have finished before
  // the test ends, because it works on this application.
  meeting_watch::ENABLED = false;
  watch.abort();
  EXPECT_TRUE(eventually([&] { return watch.finished(); }));
}

}  // namespace
}  // namespace quillora::speaker
