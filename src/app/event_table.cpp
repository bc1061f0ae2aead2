#include "app/event_table.h"

#include "app/command_table.h"
#include "browser_auth/browser_auth.h"
#include "capture/screen_tasks.h"
#include "meeting_watch/meeting_watch.h"
#include "overlay/capture_protection.h"
#include "overlay/window_manager.h"
#include "profile_handoff/profile_handoff.h"
#include "shell/service_commands.h"
#include "shortcuts/shortcuts.h"
#include "speaker/commands.h"
#include "speaker/microphone.h"
#include "speaker/transcription.h"
#include "update_manager/update_manager.h"

namespace quillora::app {

std::vector<EventSpec> event_table() {
  return {
      {browser_auth::kBrowserAuthResultEvent,
       "{ attempt_id: string; generation: number; result: unknown; error: string | null }"},
      {capture::kScreenTaskCapturedEvent, "{ image: string; comment: string; style: string; collect: boolean }"},
      {meeting_watch::kMeetingDetectedEvent, "null"},
      {overlay::kAppIconOnHideEvent, "null"},
      {overlay::kAppIconOnShowEvent, "null"},
      {overlay::kContentProtectionChangedEvent, "{ enabled: boolean }"},
      {overlay::kDashboardClosingEvent, "null"},
      {overlay::kNavigateEvent, "string"},
      {overlay::kStealthSelftestPatternEvent, "{ on: boolean }"},
      {profile_handoff::kProfileHandoffEvent, "null"},
      {shell::kHttpBodyEvent, "{ channel: number; chunk?: string; error?: string }"},
      {shortcuts::kCustomShortcutTriggeredEvent, "{ action: string }"},
      {shortcuts::kToggleSystemAudioEvent, "Record<string, never>"},
      {shortcuts::kToggleSystemAudioPauseEvent, "Record<string, never>"},
      {speaker::kAudioFrameEvent, "string"},
      {speaker::kCaptureDeviceChangedEvent, "{ sampleRate: number }"},
      {speaker::kCaptureErrorEvent, "{ reason: string; message: string }"},
      {speaker::kCaptureStartedEvent, "null"},
      {speaker::kMicrophoneFrameEvent, "string"},
      {speaker::kMicrophoneErrorEvent, "{ message: string }"},
      {speaker::kTranscriptionStreamEvent,
       "{ channel: string; run: number; kind: string; connection?: number; state?: string; text?: string; "
       "reason?: string; "
       "message?: string; minVersion?: string; quiet?: boolean }"},
      {update_manager::kUpdateStateChangedEvent,
       "{ phase: string; currentVersion: string; version: string | null; notes: string | null; "
       "percent: number | null; error: string | null; meetingActive: boolean; lastCheckedAt: number | null; "
       "packageManager: string | null }"},
  };
}

namespace {

std::string ts_key(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

std::string interface_types() {
  std::string out =
      "// Generated from the native command and event tables by `make interface-types`: do not edit.\n"
      "// Each command's sent arguments (an optional one may be absent or null) and what it answers.\n"
      "export interface NativeCommands {\n";
  auto commands = command_table();
  for (const auto& name : commands.names()) {
    const auto* command = commands.find(name);
    std::string arguments;
    for (const auto& argument : command->arguments) {
      if (!arguments.empty()) arguments += "; ";
      arguments += argument.key + (argument.optional ? "?: " + argument.type + " | null" : ": " + argument.type);
    }
    out += "  " + ts_key(name) + ": { args: " + (arguments.empty() ? "{}" : "{ " + arguments + " }") +
           "; result: " + command->result_type + " };\n";
  }
  out += "}\n\n// Each event the native side sends, with its payload.\nexport interface NativeEvents {\n";
  for (const auto& event : event_table()) {
    out += "  " + ts_key(event.name) + ": " + std::string(event.payload_type) + ";\n";
  }
  return out + "}\n";
}

}  // namespace quillora::app
