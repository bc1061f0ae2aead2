// The shell's smaller services. Each is registered once in the state registry
// (in start-up order) and reached by its commands as an injected item.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillora::shell {

// Starts a program without waiting for it (a thread reaps it when it ends).
Result<void> spawn_detached(const std::vector<std::string>& argv);

// The distribution's version (VERSION_ID of os-release), or "unknown".
std::string os_version(const std::filesystem::path& os_release = "/etc/os-release");

// Identity of the application, read by the interface.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// Hands URLs and files to the desktop's handler (xdg-open), within the opener scope.
class Opener {
 public:
  // Blocks until xdg-open has handed the URL over; run it on the blocking pool.
  Result<void> open_url(const std::string& url) const;
  // Opens the folder that holds the file.
  Result<void> reveal(const std::filesystem::path& file) const;
};

// Start at login through an XDG autostart entry.
class Autostart {
 public:
  Autostart(std::filesystem::path entry_file, std::filesystem::path executable, std::vector<std::string> extra_args)
      : entry_file_(std::move(entry_file)), executable_(std::move(executable)), extra_args_(std::move(extra_args)) {}
  Result<void> enable() const;
  Result<void> disable() const;
  Result<bool> is_enabled() const;
  const std::filesystem::path& entry_file() const { return entry_file_; }

 private:
  std::filesystem::path entry_file_;
  std::filesystem::path executable_;
  std::vector<std::string> extra_args_;
};

// A stable, anonymous identifier of this computer for this application: a hash of
// the system's machine id, so the raw id never leaves the process.
class MachineId {
 public:
  MachineId(std::filesystem::path machine_id_file, std::string application_id)
      : file_(std::move(machine_id_file)), application_id_(std::move(application_id)) {}
  Result<std::string> get() const;

 private:
  std::filesystem::path file_;
  std::string application_id_;
};

// Usage analytics. With an empty project key events are accepted and dropped.
class Analytics {
 public:
  Analytics(std::string project_key, std::string distinct_id)
      : project_key_(std::move(project_key)), distinct_id_(std::move(distinct_id)) {}
  bool enabled() const { return !project_key_.empty(); }
  const std::string& distinct_id() const { return distinct_id_; }

 private:
  std::string project_key_;
  std::string distinct_id_;
};

// Services whose operations come with the features that drive them; registered
// now so start-up order and configuration are in place.
struct SingleInstanceService {};

// Links of our URL schemes handed to the program: those it was started with, and
// those a later launch passes on. Links opened before anyone listens are kept
// for the first listener. Thread-safe; listeners run on the thread that opens.
class DeepLinkService {
 public:
  using Listener = std::function<void(std::vector<std::string> urls)>;

  explicit DeepLinkService(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // The arguments that are links of our schemes, in order.
  std::vector<std::string> links_in(const std::vector<std::string>& args) const;
  void set_launch_links(std::vector<std::string> urls);
  std::vector<std::string> launch_links() const;
  void on_open(Listener listener);
  void open(std::vector<std::string> urls);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> launch_links_;
  std::vector<std::string> waiting_;
  Listener listener_;
};
struct PanelService {};
struct SystemPermissionsService {};

// The XDG directories of this application.
struct AppDirectories {
  std::filesystem::path config;  // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path data;    // $XDG_DATA_HOME/<identifier>
  std::filesystem::path autostart_entry;
  static AppDirectories for_identifier(const std::string& identifier);
};

}  // namespace quillora::shell
