/*
 * Counts the words and neighbouring word pairs of a fixed list of interview questions and writes
 * them as a bigram language model in ARPA text form. Each phrase is split between sentence
 * markers, all phrases are counted first, and only then are the counts turned into base-10 log
 * probabilities, because the header needs the final table sizes and each pair needs the full count
 * of its first word. add_transcription_routes calls this while setting up its routes and goes on
 * with an empty path if the file cannot be written.
 */
#include "vocabulary.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace quillora::service {
namespace {

// The text the model is counted from. Nothing later folds case or strips punctuation, so a new
// phrase must be lower case with plain spaces: "Hash" or "hash?" would be counted apart from
// "hash". Repetition carries weight, as a phrase entered twice doubles its share in the counts.
constexpr const char* kPhrases[] = {"what is a hash map",
                                    "how does a hash map work",
                                    "what is a hash table",
                                    "how do you handle hash collisions",
                                    "what is a linked list",
                                    "how do you reverse a linked list",
                                    "what is a binary search tree",
                                    "what is the difference between a stack and a queue",
                                    "what is the time complexity",
                                    "what is the space complexity",
                                    "what is big o notation",
                                    "explain dynamic programming",
                                    "what is recursion",
                                    "how does garbage collection work",
                                    "what is a database index",
                                    "what is a primary key",
                                    "what is a foreign key",
                                    "what is normalization",
                                    "explain the difference between a process and a thread",
                                    "what is a deadlock",
                                    "what is a race condition",
                                    "what is a mutex",
                                    "how does a load balancer work",
                                    "what is a cache",
                                    "how would you design a url shortener",
                                    "how would you design a chat system",
                                    "how would you design a rate limiter",
                                    "what is a message queue",
                                    "what is eventual consistency",
                                    "what is the cap theorem",
                                    "what is a rest api",
                                    "what is the difference between tcp and udp",
                                    "what happens when you type a url into the browser",
                                    "what is dependency injection",
                                    "what is a design pattern",
                                    "tell me about yourself",
                                    "tell me about your last project",
                                    "why do you want to work here",
                                    "what are your strengths",
                                    "what is your biggest weakness",
                                    "tell me about a time you failed",
                                    "tell me about a conflict with a colleague",
                                    "where do you see yourself in five years",
                                    "what is your expected salary",
                                    "do you have any questions for us",
                                    "how do you prioritize your work",
                                    "describe a challenging bug you fixed",
                                    "what is object oriented programming",
                                    "what is polymorphism",
                                    "what is inheritance",
                                    "what is encapsulation",
                                    "what is a closure",
                                    "what is a promise",
                                    "what is the event loop",
                                    "what is a virtual machine",
                                    "what is a container",
                                    "what is kubernetes",
                                    "what is continuous integration",
                                    "how do you test your code",
                                    "what is a unit test",
                                    "what is a sorting algorithm",
                                    "explain quick sort",
                                    "explain merge sort",
                                    "what is a graph",
                                    "explain breadth first search",
                                    "explain depth first search",
                                    "what is a heap",
                                    "what is a trie",
                                    "what is a binary search",
                                    "what is an array",
                                    "what is a string",
                                    "what is a pointer",
                                    "write a function that reverses a linked list",
                                    "write a function that checks if a string is a palindrome",
                                    "implement a binary search",
                                    "implement a queue using two stacks"};

// Puts the sentence markers around the phrase, so that the model also learns which words open and
// close a question. "what is recursion" becomes <s>, what, is, recursion, </s>: five unigram
// counts and four pairs.
std::vector<std::string> words_of(const std::string& phrase) {
  std::vector<std::string> words{"<s>"};
  std::istringstream stream(phrase);
  for (std::string word; stream >> word;) words.push_back(word);
  words.push_back("</s>");
  return words;
}

}  // namespace

// Replaces any interview.lm already in the directory. The directory must exist, since it is not
// created here.
Result<std::filesystem::path> write_interview_model(const std::filesystem::path& directory) {
  std::map<std::string, int> unigrams;
  std::map<std::pair<std::string, std::string>, int> bigrams;
  int total = 0;
  for (const char* phrase : kPhrases) {
    auto words = words_of(phrase);
    for (std::size_t i = 0; i < words.size(); ++i) {
      ++unigrams[words[i]];
      // The markers count towards the total too, so the share of a word is taken over words and
      // markers together.
      ++total;
      // The first entry has no predecessor. Skipping it also keeps pairs from running across two
      // phrases.
      if (i > 0) ++bigrams[{words[i - 1], words[i]}];
    }
  }
  std::ostringstream arpa;
  // The sizes announced here must equal the number of entries written below, so each map entry
  // gives exactly one line.
  arpa << "\\data\\\nngram 1=" << unigrams.size() << "\nngram 2=" << bigrams.size() << "\n\n\\1-grams:\n";
  // Holds one entry at a time. An entry that did not fit would be cut short and lose its newline,
  // running into the next one, so phrase words have to stay short.
  char line[256];
  for (const auto& [word, count] : unigrams) {
    double probability = word == "<s>" ? -99.0 : std::log10(static_cast<double>(count) / total);
    // The last column is the back-off weight, log10(0.5): the half of the mass that the pairs
    // below leave free. It is the same for each word, so it has to change together with the 0.5
    // there.
    std::snprintf(line, sizeof line, "%.4f %s -0.3010\n", probability, word.c_str());
    arpa << line;
  }
  arpa << "\n\\2-grams:\n";
  // "hash" occurs four times and is followed by "map" twice, so that pair gets 0.5 * 2 / 4 = 0.25,
  // written as -0.6021. "table" and "collisions" get 0.125 each, and the three add up to one half.
  // The first word of a pair was always counted as a unigram, so the divisor is at least one.
  for (const auto& [pair, count] : bigrams) {
    // Half of the mass goes to the seen continuation, half to the back-off.
    double probability = std::log10(0.5 * count / unigrams[pair.first]);
    std::snprintf(line, sizeof line, "%.4f %s %s\n", probability, pair.first.c_str(), pair.second.c_str());
    arpa << line;
  }
  arpa << "\n\\end\\\n";
  auto path = directory / "interview.lm";
  std::ofstream file(path, std::ios::trunc);
  // A file that could not be opened leaves the stream failed, so this one test covers opening as
  // well as the insertion.
  if (!(file << arpa.str())) return fail("cannot write " + path.string());
  return path;
}

}  // namespace quillora::service
