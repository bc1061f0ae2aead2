// The terms a search asks the index for: bounded however the query is typed.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "words.h"

namespace quillora::service {

// GoogleTest finds this by argument-dependent lookup, which is why it stands outside the unnamed
// namespace. A failed comparison then shows a prefix term as "w01*" and a whole word as "c".
void PrintTo(const SearchTerm& term, std::ostream* out) { *out << term.word << (term.prefix ? "*" : ""); }

namespace {

// The repeats stand side by side: 1 to 2, said twice, gives "w01 w01 w02 w02 ". The buffer holds
// "w", up to five digits, a space and the closing zero.
std::string numbered_words(int from, int to, int times) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    char word[8];
    std::snprintf(word, sizeof word, "w%02d ", i);
    for (int n = 0; n < times; ++n) text += word;
  }
  return text;
}

std::vector<SearchTerm> numbered_terms(int from, int to) {
  std::vector<SearchTerm> terms;
  for (const auto& word : typed_words(numbered_words(from, to, 1))) terms.push_back({word, true});
  return terms;
}

TEST(SearchTerms, AreEachWordOnceAtMostThirtyTwoWithOneLetterWordsWhole) {
  std::string one_letter_words;
  for (int i = 0; i < 150; ++i) one_letter_words += std::string(1, static_cast<char>('a' + i % 3)) + " ";
  struct Case {
    const char* why;
    std::string query;
    std::vector<SearchTerm> terms;
  };
  // The last case types 80 words. If repeats used up the limit, the first 32 typed would reach
  // only w16, so passing shows that repeats are dropped before the limit counts.
  const Case cases[] = {
      {"words as typed, each a prefix", "Kafka partitions", {{"Kafka", true}, {"partitions", true}}},
      {"one word in other cases and with punctuation", "kafka Kafka KAFKA, kafka", {{"kafka", true}}},
      {"one-letter words, in any script", "c C c++ я", {{"c", false}, {"я", false}}},
      {"150 one-letter words", one_letter_words, {{"a", false}, {"b", false}, {"c", false}}},
      {"a word whose last part is one letter", "vitamin-c node.js", {{"vitamin-c", false}, {"node.js", true}}},
      {"nothing the index could match", "* \" -- ()", {}},
      {"the first 32 different words of 40 said twice", numbered_words(1, 40, 2), numbered_terms(1, kMaxSearchTerms)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search_terms(typed_words(c.query)), c.terms) << c.why;
  }
}

}  // namespace
}  // namespace quillora::service
