// Words of spoken text for the local review and search rules: lower-cased runs
// of letters and digits in any script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora::service {

std::vector<std::string> words_of(std::string_view text);

// The words that carry meaning: three letters or more, not a common English
// function word, each once, in order of first use.
std::vector<std::string> key_words(std::string_view text);

// The words typed into a search box: text between spaces and control characters.
std::vector<std::string> typed_words(std::string_view text);

inline constexpr std::size_t kMaxSearchTerms = 32;

// A word as the index is asked for it: as written, or as the start of longer words.
struct SearchTerm {
  std::string word;
  bool prefix = true;
  bool operator==(const SearchTerm&) const = default;
};

// The terms of a search, bounded so that no query costs much more than a short
// one: each word once (case and punctuation aside), none without a letter or
// digit, at most kMaxSearchTerms, and a word whose last part is one letter
// matched whole (as a prefix it would reach a large part of the index).
std::vector<SearchTerm> search_terms(const std::vector<std::string>& words);

// Whether one of the words matches the key word. Words match on their first
// five letters, so "migrate" covers "migration".
bool covers(const std::vector<std::string>& words, const std::string& key);

// Whether an interviewer's line reads as a question: it ends with "?" or opens
// with a question word ("how", "tell me", ...), since recognised speech has no punctuation.
bool reads_as_question(std::string_view text);

}  // namespace quillora::service
