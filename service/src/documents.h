// The text of a document a user uploads to a profile: a PDF read by poppler's
// pdftotext in a child process held on a short leash (memory, processor time
// and output size), so that a malformed or decompression-bomb file costs that
// process and never the service; plain text and Markdown as they are.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::service {

// Characters of text one document may give; more is "too_large".
inline constexpr std::size_t kMaxDocumentCharacters = 200000;

struct DocumentText {
  std::string text;
  std::optional<int> pages;  // PDFs only
};

enum class DocumentProblem {
  NoText,      // nothing readable: a scan, an empty file
  TooLarge,    // more text than a profile can use, or a file that inflates past the leash
  Unreadable,  // not a file of its kind, or broken
};

// The kind is the file name's extension in lower case: ".pdf", ".txt" or ".md" (the caller checks it).
std::expected<DocumentText, DocumentProblem> document_text(std::string_view extension, std::string_view bytes);

}  // namespace quillora::service
