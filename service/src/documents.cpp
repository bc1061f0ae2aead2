#include "documents.h"

#include <glib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <csignal>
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

std::expected<DocumentText, DocumentProblem> pdf_text(std::string_view bytes) {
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
  int status = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, flags, leash, nullptr, nullptr, nullptr, &status,
                    &error)) {
    g_clear_error(&error);
    return std::unexpected(DocumentProblem::Unreadable);
  }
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

std::expected<DocumentText, DocumentProblem> document_text(std::string_view extension, std::string_view bytes) {
  if (extension == ".pdf") return pdf_text(bytes);
  return checked(std::string(bytes), std::nullopt);
}

}  // namespace quillora::service
