// The text of a document a user uploads to a profile: a PDF read by poppler's
// pdftotext in a child process held on a short leash (memory, processor time,
// output size and time on the clock), so that a malformed or decompression-bomb
// file costs that process and never the service; plain text and Markdown as they are.
//
// Thread: document_text() blocks for as long as the reading takes; callers run
// it on a pool of its own (ReadingLimits), never on the server's loop.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::service {

// Characters of text one document may give; more is "too_large".
inline constexpr std::size_t kMaxDocumentCharacters = 200000;

// How much reading may go on: reads at once, reads waiting for a reader (one
// more is refused), and the time one read may take before its reader is killed.
struct ReadingLimits {
  unsigned readers = 2;
  std::size_t waiting = 8;
  std::chrono::milliseconds wall_clock{30000};
};

struct DocumentText {
  std::string text;
  std::optional<int> pages;  // PDFs only
};

enum class DocumentProblem {
  NoText,      // nothing readable: a scan, an empty file
  TooLarge,    // more text than a profile can use, or a file that inflates past the leash
  Unreadable,  // not a file of its kind, or broken
  TooSlow,     // still being read when the wall clock ran out
};

// The kind is the file name's extension in lower case: ".pdf", ".txt" or ".md" (the caller checks it).
std::expected<DocumentText, DocumentProblem> document_text(std::string_view extension, std::string_view bytes,
                                                           std::chrono::milliseconds wall_clock);

}  // namespace quillora::service
