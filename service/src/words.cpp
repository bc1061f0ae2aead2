/*
 * Splits text into words and compares them, for search and for telling questions from statements.
 * words_of gives lower-case runs of letters and digits, and the key words, the duplicate check of
 * search terms and the question test all build on it. typed_words instead keeps what was typed,
 * split only at blanks and control characters.
 */
#include "words.h"

#include <glib.h>

#include <algorithm>
#include <set>

#include "base/utf8.h"

namespace quillora::service {
namespace {

constexpr std::size_t kMatchingLetters = 5;

const std::set<std::string, std::less<>> kFunctionWords{
    "about", "after", "again",   "also",  "and",   "any",    "are",   "because", "been", "before", "both",
    "but",   "can",   "could",   "did",   "does",  "during", "each",  "every",   "for",  "from",   "had",
    "has",   "have",  "her",     "here",  "his",   "how",    "into",  "its",     "just", "like",   "more",
    "most",  "not",   "now",     "only",  "other", "our",    "out",   "over",    "same", "she",    "should",
    "some",  "such",  "tell",    "than",  "that",  "the",    "their", "them",    "then", "there",  "these",
    "they",  "this",  "through", "under", "very",  "was",    "were",  "what",    "when", "where",  "which",
    "while", "who",   "why",     "will",  "with",  "would",  "you",   "your"};

const std::set<std::string, std::less<>> kQuestionOpenings{
    "what", "why",  "how", "when", "where", "who",  "which", "whose", "can",      "could",   "would", "should",
    "do",   "does", "did", "is",   "are",   "have", "has",   "tell",  "describe", "explain", "walk",  "give"};

// Combining marks are not accepted, so a letter followed by a separate accent ends its word there.
bool word_character(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  base::for_each_character(text, [&](std::string_view character) {
    gunichar c = g_utf8_get_char_validated(character.data(), static_cast<gssize>(character.size()));
    // Invalid UTF-8 comes back as a value above the Unicode range and so separates words.
    if (c < 0x110000 && word_character(c)) {
      char folded[6];
      word.append(folded, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), folded)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before reuse.
      word.clear();
    }
    return true;
  });
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Keeps first-seen order: "What is the hash map, and a Hash table?" gives hash, map, table.
std::vector<std::string> key_words(std::string_view text) {
  std::vector<std::string> keys;
  for (auto& word : words_of(text)) {
    if (base::character_count(word) < 3 || kFunctionWords.contains(word)) continue;
    if (std::ranges::find(keys, word) == keys.end()) keys.push_back(std::move(word));
  }
  return keys;
}

std::vector<std::string> typed_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed and would
    // split words.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Keeps the typed spelling but compares by runs, so "hash_map" after "Hash-Map" is dropped. "++"
// has no runs and is skipped without using up the limit. The flag is false for "C++", whose last
// run is one character.
std::vector<SearchTerm> search_terms(const std::vector<std::string>& words) {
  std::vector<SearchTerm> terms;
  std::set<std::vector<std::string>> seen;  // the index's view of each word: its runs of letters and digits
  for (const auto& word : words) {
    if (terms.size() == kMaxSearchTerms) break;
    auto parts = words_of(word);
    if (parts.empty() || !seen.insert(parts).second) continue;
    terms.push_back({word, base::character_count(parts.back()) > 1});
  }
  return terms;
}

// Expects lower-case input. "caches" is covered by "cached" through "cache", while a key under
// five characters, such as "test", needs an exact match.
bool covers(const std::vector<std::string>& words, const std::string& key) {
  auto stem = base::first_characters(key, kMatchingLetters);
  return std::ranges::any_of(words, [&](const std::string& word) {
    return word == key || (base::character_count(stem) == kMatchingLetters && word.starts_with(stem));
  });
}

// Without a final question mark only the first word decides: "Tell me more" passes, "So what is
// it" does not, nor does empty text.
bool reads_as_question(std::string_view text) {
  auto end = text.find_last_not_of(" \t\r\n");
  if (end != std::string_view::npos && text[end] == '?') return true;
  auto words = words_of(text);
  return !words.empty() && kQuestionOpenings.contains(words.front());
}

}  // namespace quillora::service
