// The updater service: asks the update endpoint for a newer version, downloads
// its package, verifies the minisign signature against the built-in key, and
// replaces the running program. The update policy lives in update_manager.
// Blocking calls: run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillora::shell {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the package
  std::string signature;  // base64 of the package's .minisig file
  // The system package that installed this program: its package manager installs
  // the update, the app never replaces the program itself.
  std::optional<std::string> installed_by;
};

// Each received chunk's length, and the total length when the server gave it.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing when the running version is the newest.
  virtual Result<std::optional<UpdateInfo>> check() = 0;
  virtual Result<std::string> download(const UpdateInfo& update, const DownloadProgress& progress) = 0;
  virtual Result<void> verify(const UpdateInfo& update, const std::string& package) = 0;
  virtual Result<void> install(const std::string& package) = 0;
  // Ends the program and starts the installed one.
  virtual void restart() = 0;
};

// Whether `candidate` is a later dotted version than `current` ("0.1.10" > "0.1.9").
// Versions that are not dotted numbers are never later.
bool is_newer_version(std::string_view candidate, std::string_view current);

struct HttpUpdaterSettings {
  std::string endpoint;    // with {{target}}, {{arch}} and {{current_version}}
  std::string public_key;  // base64 text of the minisign key file
  std::string current_version;
  std::filesystem::path executable;  // the file an install replaces
  bool release = true;               // a release build only talks https
  std::function<void()> restart;     // asks the shell to exit and start the program again
};

// Checks over HTTP (204: no update; 200: {version, notes, pub_date, url, signature}).
class HttpUpdater final : public Updater {
 public:
  explicit HttpUpdater(HttpUpdaterSettings settings) : settings_(std::move(settings)) {}
  Result<std::optional<UpdateInfo>> check() override;
  Result<std::string> download(const UpdateInfo& update, const DownloadProgress& progress) override;
  Result<void> verify(const UpdateInfo& update, const std::string& package) override;
  Result<void> install(const std::string& package) override;
  void restart() override;

  // The endpoint with its placeholders filled for this program.
  std::string check_url() const;

 private:
  HttpUpdaterSettings settings_;
};

// The Debian package that holds `file`, as dpkg knows it; nothing for a file of no
// package (a build tree, a per-user install) or where there is no dpkg.
std::optional<std::string> owning_package(const std::filesystem::path& file);

// Writes the package next to the executable, keeps the running version as
// "<name>.previous" and renames the new one into place; a failure at any step
// leaves the old program in place.
Result<void> replace_executable(const std::filesystem::path& executable, const std::string& package);

}  // namespace quillora::shell
