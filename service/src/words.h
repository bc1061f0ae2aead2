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

// Whether one of the words matches the key word. Words match on their first
// five letters, so "migrate" covers "migration".
bool covers(const std::vector<std::string>& words, const std::string& key);

// Whether an interviewer's line reads as a question: it ends with "?" or opens
// with a question word ("how", "tell me", ...), since recognised speech has no punctuation.
bool reads_as_question(std::string_view text);

}  // namespace quillora::service
