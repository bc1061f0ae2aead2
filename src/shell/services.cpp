/*
 * Starts helper programs, keeps the login entry on disk, hashes the machine id, resolves the XDG
 * directories and hands deep links to one listener. Programs are started through start_program,
 * and its two callers differ in who reaps the child: run_and_wait blocks and turns the exit status
 * into a Result, while spawn_detached leaves the child to a thread. In DeepLinkService one mutex
 * guards the launch links, the waiting links and the listener, and it is released before a
 * listener is called.
 */
#include "shell/services.h"

#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/url.h"

extern char** environ;

namespace quillora::shell {
namespace {

// No shell is involved, so arguments reach the program exactly as given, and a bare name is looked
// up in PATH. argv needs at least one element, since argv[0] names the program. Whoever receives
// the pid has to wait for it, or the ended child stays behind as a zombie.
Result<pid_t> start_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (int error = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); error != 0) {
    return fail("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

Result<void> run_and_wait(const std::vector<std::string>& argv) {
  QUILLORA_TRY_ASSIGN(pid, start_program(argv));
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return fail("cannot wait for " + argv[0]);
  // A child ended by a signal has no exit code and is reported as -1; one that exits with 3 gives
  // "failed with status 3".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(argv[0] + " failed with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {};
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  // Only an absolute value counts; an empty or relative one is treated as unset. With HOME=/home/u
  // the config fallback is /home/u/.config, and without HOME it is /tmp/.config.
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback_under_home;
}

// Desktop-entry Exec quoting: every argument in double quotes, with \ " ` $ escaped.
std::string quote_exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Success means only that the program started: its exit status is thrown away.
Result<void> spawn_detached(const std::vector<std::string>& argv) {
  QUILLORA_TRY_ASSIGN(pid, start_program(argv));
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

std::vector<std::string> DeepLinkService::links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    for (const auto& scheme : schemes_) {
      // Something must follow the colon: for the scheme "foo", "foo:x" is kept and "foo:" is not.
      // The comparison is case-sensitive.
      if (arg.size() > scheme.size() + 1 && arg.compare(0, scheme.size() + 1, scheme + ":") == 0) links.push_back(arg);
    }
  }
  return links;
}

void DeepLinkService::set_launch_links(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  launch_links_ = std::move(urls);
}

std::vector<std::string> DeepLinkService::launch_links() const {
  std::lock_guard lock(mutex_);
  return launch_links_;
}

void DeepLinkService::on_open(Listener listener) {
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    // Taking the waiting links under the same lock that installs the listener means a concurrent
    // open() either queues before the swap or finds the listener, so no link is lost between the
    // two.
    waiting.swap(waiting_);
  }
  if (!waiting.empty()) listener_(std::move(waiting));
}

void DeepLinkService::open(std::vector<std::string> urls) {
  if (urls.empty()) return;
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    if (!listener_) {
      waiting_.insert(waiting_.end(), urls.begin(), urls.end());
      return;
    }
    // The copy lets the call happen after the lock ends, so a listener may call back into this
    // service without deadlocking, and it stays alive if on_open() replaces the stored one
    // meanwhile.
    listener = listener_;
  }
  listener(std::move(urls));
}

std::string os_version(const std::filesystem::path& os_release) {
  std::ifstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    // 11 is the length of "VERSION_ID=". The line VERSION_ID="24.04" leaves the quoted value, and
    // the next step strips a matching pair of quotes to give 24.04.
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return "unknown";
}

Result<void> Opener::open_url(const std::string& url) const {
  if (!opener_allows(url)) return fail("Not allowed to open url " + url);
  return run_and_wait({"xdg-open", url});
}

Result<void> Opener::reveal(const std::filesystem::path& file) const {
  std::error_code error;
  // A relative path is resolved first so that it has a parent folder to open: "b.txt" in /a
  // becomes /a/b.txt and opens /a.
  auto absolute = std::filesystem::absolute(file, error);
  if (error || !std::filesystem::exists(absolute, error)) return fail("File not found: " + file.string());
  return run_and_wait({"xdg-open", absolute.parent_path().string()});
}

// Writes the whole entry to a temporary file beside the real one and renames it over, so a failed
// write leaves an existing entry as it was. Enabling again simply replaces the entry.
Result<void> Autostart::enable() const {
  std::error_code error;
  std::filesystem::create_directories(entry_file_.parent_path(), error);
  if (error) return fail("cannot create " + entry_file_.parent_path().string() + ": " + error.message());
  std::string exec = quote_exec_argument(executable_.string());
  for (const auto& arg : extra_args_) exec += " " + quote_exec_argument(arg);
  auto temporary = entry_file_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quillora\nComment=Start Quillora at login\n"
        << "Exec=" << exec << "\nStartupNotify=false\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // The flush brings out write errors before the rename, and the end of this block closes the
    // file.
    if (!out.flush()) return fail("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, entry_file_, error);
  if (error) return fail("cannot write " + entry_file_.string() + ": " + error.message());
  return {};
}

Result<void> Autostart::disable() const {
  std::error_code error;
  // Removing a file that does not exist is not an error, so disabling twice succeeds.
  std::filesystem::remove(entry_file_, error);
  if (error) return fail("cannot remove " + entry_file_.string() + ": " + error.message());
  return {};
}

// A missing entry means off rather than a failure. An existing one still counts as off when either
// key line, matched exactly, switches it off.
Result<bool> Autostart::is_enabled() const {
  std::ifstream in(entry_file_);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Result<std::string> MachineId::get() const {
  std::ifstream in(file_);
  std::string raw;
  if (!in || !std::getline(in, raw) || raw.empty()) return fail("cannot read the machine id from " + file_.string());
  // Mixing in the application id gives each application a different result on the same computer.
  // Changing this format changes every identifier already handed out.
  std::string input = raw + ":" + application_id_;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  // Two hex digits for each of the 32 digest bytes plus the closing null: 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

AppDirectories AppDirectories::for_identifier(const std::string& identifier) {
  auto config_home = xdg_dir("XDG_CONFIG_HOME", ".config");
  return AppDirectories{
      .config = config_home / identifier,
      .data = xdg_dir("XDG_DATA_HOME", ".local/share") / identifier,
      .autostart_entry = config_home / "autostart" / (identifier + ".desktop"),
  };
}

}  // namespace quillora::shell
