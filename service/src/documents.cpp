#include "documents.h"

#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf8.h"

namespace quillora::service {
namespace {

constexpr int kMaxPdfPages = 500;
// The leash of the PDF reader: a real document needs far less of each.
constexpr rlim_t kReaderMemoryBytes = rlim_t{512} * 1024 * 1024;
constexpr rlim_t kReaderSeconds = 20;
// Its output may hold every allowed character in four bytes, and a little more to tell "too much".
constexpr rlim_t kReaderOutputBytes = kMaxDocumentCharacters * 4 + 4096;

bool has_word(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c >= 0x80 || std::isalnum(c); });
}

std::expected<DocumentText, DocumentProblem> checked(std::string text, std::optional<int> pages) {
  if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::unexpected(DocumentProblem::Unreadable);
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (!has_word(text)) return std::unexpected(DocumentProblem::NoText);
  if (base::character_count(text) > kMaxDocumentCharacters) return std::unexpected(DocumentProblem::TooLarge);
  return DocumentText{std::move(text), pages};
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void leash(gpointer) {
  // A group of its own, so that a kill reaches whatever it starts as well.
  setpgid(0, 0);
  const std::pair<int, rlim_t> limits[] = {{RLIMIT_AS, kReaderMemoryBytes},
                                           {RLIMIT_CPU, kReaderSeconds},
                                           {RLIMIT_FSIZE, kReaderOutputBytes},
                                           {RLIMIT_CORE, 0}};
  for (const auto& [resource, value] : limits) {
    rlimit limit{value, value};
    setrlimit(resource, &limit);
  }
}

// A scratch directory removed with everything in it when done.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    GError* error = nullptr;
    if (gchar* made = g_dir_make_tmp("quillora-document-XXXXXX", &error)) {
      path_ = made;
      g_free(made);
    } else {
      g_clear_error(&error);
    }
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether the child ends within the time; it is left to be reaped.
bool ends_within(pid_t pid, std::chrono::milliseconds time) {
  // Called directly: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  auto handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (handle < 0) return false;  // it cannot be watched, so it is not left running
  const auto deadline = std::chrono::steady_clock::now() + time;
  pollfd ended{.fd = handle, .events = POLLIN, .revents = 0};
  int polled = 0;
  do {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    polled = poll(&ended, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX)));
  } while (polled < 0 && errno == EINTR);
  close(handle);
  return polled > 0;
}

// Runs the program on its leash and answers how it ended (a wait status). One
// still running when the wall clock runs out is killed with all it started.
std::expected<int, DocumentProblem> run_on_leash(char** argv, std::chrono::milliseconds wall_clock) {
  GPid pid = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                        G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, leash, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return std::unexpected(DocumentProblem::Unreadable);
  }
  bool in_time = ends_within(pid, wall_clock);
  if (!in_time) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) return std::unexpected(DocumentProblem::TooSlow);
  return status;
}

std::expected<DocumentText, DocumentProblem> pdf_text(std::string_view bytes, std::chrono::milliseconds wall_clock) {
  if (!bytes.starts_with("%PDF-")) return std::unexpected(DocumentProblem::Unreadable);
  ScratchDirectory scratch;
  if (scratch.path().empty()) return std::unexpected(DocumentProblem::Unreadable);
  const auto input = scratch.path() / "document.pdf";
  const auto output = scratch.path() / "document.txt";
  {
    std::ofstream file(input, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) return std::unexpected(DocumentProblem::Unreadable);
  }
  const auto last_page = std::to_string(kMaxPdfPages);
  const std::string input_path = input.string(), output_path = output.string();
  const char* argv[] = {"pdftotext",         "-q",   "-enc", "UTF-8", "-l", last_page.c_str(), input_path.c_str(),
                        output_path.c_str(), nullptr};
  auto ended = run_on_leash(const_cast<char**>(argv), wall_clock);
  if (!ended) return std::unexpected(ended.error());
  auto status = *ended;
  if (WIFSIGNALED(status)) {
    auto signal = WTERMSIG(status);
    // Past the output, time or memory leash (the reader aborts when memory runs out): the file
    // inflates into more than a profile could use.
    if (signal == SIGXFSZ || signal == SIGXCPU || signal == SIGKILL || signal == SIGABRT) {
      return std::unexpected(DocumentProblem::TooLarge);
    }
    return std::unexpected(DocumentProblem::Unreadable);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(DocumentProblem::Unreadable);
  std::ifstream file(output, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto read = text.str();
  // The reader ends every page with a form feed.
  auto pages = static_cast<int>(std::ranges::count(read, '\f'));
  std::ranges::replace(read, '\f', '\n');
  return checked(std::move(read), pages);
}

}  // namespace

std::expected<DocumentText, DocumentProblem> document_text(std::string_view extension, std::string_view bytes,
                                                           std::chrono::milliseconds wall_clock) {
  if (extension == ".pdf") return pdf_text(bytes, wall_clock);
  return checked(std::string(bytes), std::nullopt);
}

}  // namespace quillora::service
