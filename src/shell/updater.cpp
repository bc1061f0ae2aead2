/*
 * Finds, fetches, checks and installs a new build of the program. The caller runs check, download,
 * verify and install in that order, then restart; the steps share only the settings, so the caller
 * carries the announced update and the package bytes from one to the next. Failures come back as
 * results, and the program's own name changes only with the rename near the end of an install.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/http_client.h"
#include "base/json.h"
#include "base/minisign.h"
#include "base/url.h"

extern char** environ;

namespace quillora::shell {
namespace {

constexpr std::size_t kMaxPackageBytes = 512u << 20;

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  // The search goes on behind the inserted value, so a value that itself contains the placeholder
  // is not expanded again.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string architecture() {
  utsname name{};
  return uname(&name) == 0 ? name.machine : "unknown";
}

std::optional<std::vector<unsigned>> dotted_numbers(std::string_view version) {
  std::vector<unsigned> numbers;
  while (true) {
    auto dot = version.find('.');
    auto part = version.substr(0, dot);
    // Nine digits at most keep a part within a 32-bit unsigned. "1.2.3" gives {1, 2, 3}; "v1.2",
    // "1..2" and "1.2-rc1" give nothing, and neither does "1.", whose last part is empty.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    numbers.push_back(static_cast<unsigned>(std::stoul(std::string(part))));
    if (dot == std::string_view::npos) return numbers;
    version.remove_prefix(dot + 1);
  }
}

std::optional<std::string> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = dotted_numbers(candidate);
  auto b = dotted_numbers(current);
  // Vectors compare part by part as numbers, so {0, 1, 10} is later than {0, 1, 9}. When one is
  // the beginning of the other, the longer is later: 1.2.0 counts as newer than 1.2.
  return a && b && *a > *b;
}

std::string HttpUpdater::check_url() const {
  std::string url = replace_all(settings_.endpoint, "{{target}}", "linux");
  url = replace_all(std::move(url), "{{arch}}", architecture());
  return replace_all(std::move(url), "{{current_version}}", settings_.current_version);
}

Result<std::optional<UpdateInfo>> HttpUpdater::check() {
  std::string url = check_url();
  auto parsed = base::parse_url(url);
  if (!parsed || (parsed->scheme != "https" && (settings_.release || parsed->scheme != "http"))) {
    return fail("the update endpoint must be an https URL: " + url);
  }
  auto response = base::fetch_blocking(
      {.url = url, .headers = {{"Accept", "application/json"}}, .timeout = std::chrono::seconds(30)});
  if (!response) return fail("update server unreachable: " + response.error());
  if (response->status == 204) return std::optional<UpdateInfo>();
  if (response->status != 200) return fail("update server answered " + std::to_string(response->status));
  // With exceptions off, malformed text gives a discarded value, which is_object refuses along
  // with arrays and scalars.
  auto answer = json::parse(response->body, nullptr, false);
  if (!answer.is_object()) return fail("the update server's answer is not a JSON object");
  auto version = text_member(answer, "version");
  auto package = text_member(answer, "url");
  auto signature = text_member(answer, "signature");
  if (!version || !package || !signature) return fail("the update server's answer lacks version, url or signature");
  return std::optional<UpdateInfo>(UpdateInfo{*version, text_member(answer, "notes"), text_member(answer, "pub_date"),
                                              *package, *signature, owning_package(settings_.executable)});
}

std::optional<std::string> owning_package(const std::filesystem::path& file) {
  std::error_code error;
  auto real = std::filesystem::canonical(file, error);
  if (error) return std::nullopt;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = real.string();
  std::array<char*, 4> argv{const_cast<char*>("dpkg-query"), const_cast<char*>("-S"), path.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before reading; while it is open, read would never
  // report the end of the output. Reading everything before waitpid keeps the child from blocking
  // on a full pipe.
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  // "quillora: /usr/bin/quillora"; a file of several packages reads "a, b: path", and lines about
  // diversions start with "diversion by".
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(": ");
    if (line.starts_with("diversion by") || colon == std::string::npos || colon == 0) continue;
    // Cuts at the comma or the colon, whichever comes first: "a, b: /x" has them at 1 and 4 and
    // gives "a". An architecture suffix stays, as in "libx:amd64: /x", because only a colon
    // followed by a space is searched for.
    return line.substr(0, std::min(colon, line.find(',')));
  }
  return std::nullopt;
}

Result<std::string> HttpUpdater::download(const UpdateInfo& update, const DownloadProgress& progress) {
  auto parsed = base::parse_url(update.url);
  if (!parsed || (parsed->scheme != "https" && (settings_.release || parsed->scheme != "http"))) {
    return fail("the package URL must be an https URL: " + update.url);
  }
  std::string package;
  bool too_large = false;
  auto response = base::fetch_blocking({.url = update.url, .timeout = std::chrono::seconds(1800)},
                                       [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                                         // Tested before appending, so the collected package never
                                         // exceeds the limit.
                                         if (package.size() + chunk.size() > kMaxPackageBytes) {
                                           too_large = true;
                                           return false;
                                         }
                                         package.append(chunk);
                                         if (progress) progress(chunk.size(), total);
                                         return true;
                                       });
  // Tested before the response, so a package refused for its size is reported as such, whatever
  // the fetch answered.
  if (too_large) return fail("the package is larger than 512 MiB");
  if (!response) return fail("download failed: " + response.error());
  if (response->status != 200) return fail("download failed: the server answered " + std::to_string(response->status));
  return package;
}

Result<void> HttpUpdater::verify(const UpdateInfo& update, const std::string& package) {
  if (settings_.public_key.empty()) return fail("this build has no update key: updates cannot be verified");
  // Base64 never decodes to more bytes than it has characters, so the text's length is room
  // enough; the resize below trims it.
  std::string signature_file(update.signature.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(signature_file.data()), signature_file.size(),
                        update.signature.data(), update.signature.size(), " \r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("the update signature is not base64");
  }
  signature_file.resize(length);
  auto trusted = base::minisign_verify(package, signature_file, settings_.public_key);
  if (!trusted) return fail("signature verification failed: " + trusted.error());
  // The trusted comment names the version the signer meant: "version:<v>" among its words.
  std::string signed_version;
  for (std::size_t start = 0; start < trusted->size();) {
    auto end = trusted->find(' ', start);
    // At the last word end is npos, and substr clamps the count to the rest of the text.
    // "timestamp:17 version:1.2.0" yields "1.2.0", as "version:" is eight characters; of several
    // such words the last counts.
    std::string_view word = std::string_view(*trusted).substr(start, end - start);
    if (word.starts_with("version:")) signed_version = std::string(word.substr(8));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (signed_version != update.version) {
    return fail("the signed version '" + signed_version + "' is not the announced version '" + update.version + "'");
  }
  // A valid signature is not enough: a correctly signed older package, or the running version
  // again, is refused here.
  if (!is_newer_version(signed_version, settings_.current_version)) {
    return fail("version " + signed_version + " is not newer than the running " + settings_.current_version);
  }
  return {};
}

// Nothing is checked again here, so verify must have accepted these same bytes first.
Result<void> HttpUpdater::install(const std::string& package) {
  return replace_executable(settings_.executable, package);
}

void HttpUpdater::restart() {
  if (settings_.restart) settings_.restart();
}

Result<void> replace_executable(const std::filesystem::path& executable, const std::string& package) {
  auto directory = executable.parent_path();
  std::string prefix = "." + executable.filename().string() + ".update-";
  // Files of an install that was cut short; the program itself was never touched by them.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), error);
  }
  // The new file lies in the executable's own directory because rename cannot cross file systems.
  // For a program named quillora it starts with ".quillora.update-", which is also what the sweep
  // above looks for.
  std::string temporary = (directory / (prefix + "XXXXXX")).string();
  int fd = mkstemp(temporary.data());
  if (fd < 0) return fail(errno_text("cannot create the new program file"));
  // The caller builds the errno text before this runs, so close and unlink cannot change the
  // reported reason.
  auto abandon = [&](std::string error) {
    close(fd);
    unlink(temporary.c_str());
    return fail(std::move(error));
  };
  for (std::size_t written = 0; written < package.size();) {
    ssize_t n = write(fd, package.data() + written, package.size() - written);
    if (n < 0) return abandon(errno_text("cannot write the new program"));
    written += static_cast<std::size_t>(n);
  }
  // mkstemp gives the file to its owner alone, without execute permission.
  if (fchmod(fd, 0755) != 0) return abandon(errno_text("cannot make the new program executable"));
  // Flushed before the rename; otherwise a power cut could leave the program's name on contents
  // that never reached the disk.
  if (fsync(fd) != 0) return abandon(errno_text("cannot flush the new program"));
  close(fd);
  auto previous = executable.string() + ".previous";
  // link does not overwrite, so an older copy has to go first. The hard link then gives the
  // present file a second name, and the executable's own name exists throughout.
  unlink(previous.c_str());
  if (link(executable.c_str(), previous.c_str()) != 0) {
    unlink(temporary.c_str());
    return fail(errno_text("cannot keep the previous program"));
  }
  // Swaps the name in one step: a launch finds either the old file or the new one, and a running
  // process keeps the file it started from.
  if (rename(temporary.c_str(), executable.c_str()) != 0) {
    unlink(temporary.c_str());
    return fail(errno_text("cannot put the new program in place"));
  }
  // Flushes the directory so the rename itself survives a power cut. Failure is ignored, as the
  // new program is already in place.
  if (int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

}  // namespace quillora::shell
