/*
 * Builds the one table through which the application's commands are found by name. Functions from
 * the separate modules (capture, overlay, speaker, shortcuts and others) are wrapped by the
 * shell's now or task templates, each with its command name and the names of its arguments. The
 * commands that shell::service_commands() supplies are added behind them, and the finished table
 * is handed to the caller. Nothing is run here and no state is kept, so a second call builds the
 * table anew.
 */
#include "app/command_table.h"

#include "app/build_commands.h"
#include "browser_auth/browser_auth.h"
#include "capture/screen_tasks.h"
#include "export/export.h"
#include "meeting_watch/meeting_watch.h"
#include "overlay/capture_protection.h"
#include "overlay/click_through.h"
#include "overlay/window_manager.h"
#include "profile_handoff/profile_handoff.h"
#include "session_gate/session_gate.h"
#include "shell/service_commands.h"
#include "shortcuts/shortcuts.h"
#include "speaker/commands.h"
#include "speaker/microphone.h"
#include "speaker/transcription.h"
#include "status_tray/status_tray.h"
#include "update_manager/update_manager.h"

namespace quillora::app {

using shell::now;
using shell::task;

// The function is a template argument, so one that has been removed or renamed stops the build.
// The strings have no such tie: after renaming a function, its command name stays as written until
// it is changed by hand. The argument names stand in the order of the function's parameters, as
// with qa_trace(std::string event, json payload), which is listed with "event" and then "payload".
// Swapping two names of the same type, such as "width" and "height", would still compile.
shell::CommandTable command_table() {
  // Command names repeat the function's name without its namespace, so functions of the same name
  // in two modules would end up under one command name. The module cannot be told from the command
  // either: secure_session_begin comes from browser_auth, while the secure_storage commands next
  // to it come from session_gate. Command names are in snake case and argument names in camel
  // case, as in "monitorIndex" or "expectedLicense"; a new entry should keep to both.
  shell::CommandTable table({
      now<&profile_handoff::acknowledge_profile_handoff>("acknowledge_profile_handoff", "id"),
      task<&browser_auth::browser_auth_cancel>("browser_auth_cancel", "generation"),
      task<&browser_auth::browser_auth_start>("browser_auth_start"),
      now<&shortcuts::check_shortcuts_registered>("check_shortcuts_registered"),
      task<&speaker::check_system_audio_access>("check_system_audio_access"),
      task<&speaker::check_system_audio_access_v2>("check_system_audio_access_v2"),
      now<&capture::close_overlay_window>("close_overlay_window"),
      now<&overlay::exit_app>("exit_app"),
      task<&exporting::export_markdown>("export_markdown", "filename", "content"),
      task<&exporting::export_window_image>("export_window_image"),
      task<&capture::finish_screen_task>("finish_screen_task", "coords", "monitorIndex", "comment", "style", "collect"),
      now<&get_app_version>("get_app_version"),
      now<&get_build_commit>("get_build_commit"),
      now<&overlay::get_content_protected>("get_content_protected"),
      task<&speaker::get_input_devices>("get_input_devices"),
      task<&speaker::get_output_devices>("get_output_devices"),
      now<&shortcuts::get_registered_shortcuts>("get_registered_shortcuts"),
      now<&overlay::grab_overlay_key>("grab_overlay_key"),
      now<&update_manager::meeting_begin>("meeting_begin"),
      task<&update_manager::meeting_end>("meeting_end"),
      now<&overlay::open_dashboard>("open_dashboard", "route"),
      task<&overlay::open_screen_recording_settings>("open_screen_recording_settings"),
      now<&qa_flags>("qa_flags"),
      now<&qa_trace>("qa_trace", "event", "payload"),
      task<&capture::repeat_screen_task>("repeat_screen_task", "collect"),
      task<&speaker::request_system_audio_access>("request_system_audio_access"),
      task<&overlay::run_stealth_selftest>("run_stealth_selftest"),
      now<&browser_auth::secure_session_begin>("secure_session_begin"),
      now<&session_gate::secure_session_generation>("secure_session_generation"),
      task<&session_gate::secure_storage_get>("secure_storage_get"),
      task<&session_gate::secure_storage_remove>("secure_storage_remove", "keys", "generation", "expectedLicense"),
      task<&session_gate::secure_storage_save>("secure_storage_save", "items", "generation", "expectedLicense",
                                               "account"),
      now<&overlay::set_always_on_top>("set_always_on_top", "enabled"),
      now<&overlay::set_app_icon_visibility>("set_app_icon_visibility", "visible"),
      now<&speaker::set_audio_streaming>("set_audio_streaming", "enabled"),
      now<&overlay::set_click_through_mode>("set_click_through_mode", "mode"),
      now<&overlay::set_content_protected>("set_content_protected", "enabled"),
      now<&overlay::set_interactive_regions>("set_interactive_regions", "regions"),
      now<&meeting_watch::set_meeting_invite_enabled>("set_meeting_invite_enabled", "enabled"),
      now<&overlay::overlay_painted>("overlay_painted"),
      now<&overlay::set_overlay_size>("set_overlay_size", "width", "height"),
      now<&status_tray::set_status_tray_language>("set_status_tray_language", "language"),
      now<&overlay::set_window_disguise>("set_window_disguise", "preset"),
      now<&overlay::set_window_height>("set_window_height", "height"),
      now<&overlay::show_main_window>("show_main_window"),
      now<&overlay::start_overlay_drag>("start_overlay_drag"),
      task<&speaker::start_microphone_capture>("start_microphone_capture", "deviceId", "frames"),
      task<&capture::start_screen_task>("start_screen_task"),
      task<&speaker::start_system_audio_capture>("start_system_audio_capture", "deviceId"),
      now<&speaker::stop_microphone_capture>("stop_microphone_capture"),
      task<&speaker::stop_system_audio_capture>("stop_system_audio_capture"),
      now<&profile_handoff::take_profile_handoff>("take_profile_handoff"),
      now<&overlay::toggle_main_window>("toggle_main_window"),
      now<&speaker::transcription_set_paused>("transcription_set_paused", "paused"),
      now<&speaker::transcription_stream_connect>("transcription_stream_connect", "channel", "connection", "url"),
      now<&speaker::transcription_stream_refuse>("transcription_stream_refuse", "channel", "connection", "message",
                                                 "updateRequired"),
      now<&speaker::transcription_stream_start>("transcription_stream_start", "channel", "source", "waitForAudio",
                                                "run"),
      now<&speaker::transcription_stream_stop>("transcription_stream_stop", "channel", "sendEnd"),
      task<&update_manager::update_apply>("update_apply"),
      task<&update_manager::update_check>("update_check"),
      task<&update_manager::update_download>("update_download"),
      now<&shortcuts::update_shortcuts>("update_shortcuts", "config"),
      now<&update_manager::update_status>("update_status"),
      now<&shortcuts::validate_shortcut_key>("validate_shortcut_key", "key"),
  });
  // These entries come as finished command objects, so they cannot be written in the list above
  // and are added one by one. The reference binds to the element itself, which lets it be moved
  // into the table instead of copied. The elements are left moved-from, so the list must not be
  // read again after the loop. A command added to service_commands() turns up here without a
  // change to this file.
  for (auto& command : shell::service_commands()) table.add(std::move(command));
  return table;
}

}  // namespace quillora::app
