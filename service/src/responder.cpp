#include "responder.h"

#include "base/json.h"
#include "base/utf8.h"

namespace quillora::service {
namespace {

constexpr std::size_t kTopicCharacters = 120;

std::string topic_of(const AnswerRequest& request) {
  std::string topic = request.transcript;
  while (!topic.empty() && (topic.back() == '?' || topic.back() == '.' || topic.back() == ' ')) topic.pop_back();
  if (base::character_count(topic) > kTopicCharacters)
    topic = base::first_characters(topic, kTopicCharacters - 3) + "...";
  return topic.empty() ? std::string("the task on the screen") : topic;
}

std::string prose(const std::string& topic, const std::string& refine) {
  if (refine == "shorter")
    return "[local] In short: I would answer \"" + topic + "\" with one clear definition and one example.";
  std::string text = "[local] To answer \"" + topic +
                     "\", I would start with a plain definition and say why it matters in practice.\n\n"
                     "Then I would give one concrete example from my own work, with the result it had.\n\n"
                     "I would finish with the main trade-off and how I would handle it.";
  if (refine == "deeper") {
    text +=
        "\n\nGoing deeper, I would compare it with the closest alternative, name the cost of each choice, and say "
        "which I would pick under which constraints.";
  } else if (refine == "alternative") {
    text = "[local] Another way to answer \"" + topic +
           "\": begin with the problem it solves, walk through a short story where it made a difference, and close "
           "with what I would do differently next time.";
  }
  return text;
}

}  // namespace

std::string local_answer(const AnswerRequest& request) {
  const auto& kind = request.kind;
  auto topic = topic_of(request);
  const auto& refine = request.refine_action;

  if (kind == "skeleton") return "[local] Define " + topic + " - give one example - name the trade-off";
  if (kind == "solution") {
    return "[local] Outline for: " + topic +
           "\n\n```python\ndef solve(items):\n    seen = {}\n    for index, item in enumerate(items):\n"
           "        seen.setdefault(item, index)\n    return seen\n```\n\nOne pass, O(n) time and O(n) memory.";
  }
  if (kind == "design") {
    json diagram{{"title", topic},
                 {"say", json::array({"[local] Clients call one API gateway, which routes to a stateless service.",
                                      "The service keeps hot data in a cache and the rest in a database."})},
                 {"nodes", json::array({{{"id", "client"}, {"label", "Client"}, {"kind", "client"}},
                                        {{"id", "gateway"}, {"label", "API gateway"}, {"kind", "gateway"}},
                                        {{"id", "service"}, {"label", "Service"}, {"kind", "service"}},
                                        {{"id", "cache"}, {"label", "Cache"}, {"kind", "cache"}},
                                        {{"id", "db"}, {"label", "Database"}, {"kind", "db"}}})},
                 {"edges", json::array({{{"from", "client"}, {"to", "gateway"}, {"label", "HTTPS"}},
                                        {{"from", "gateway"}, {"to", "service"}},
                                        {{"from", "service"}, {"to", "cache"}, {"label", "reads"}},
                                        {{"from", "service"}, {"to", "db"}, {"label", "writes"}}})},
                 {"notes", json::array({"Answer from the local responder."})}};
    return base::to_json_text(json{{"diagram", diagram}});
  }
  if (kind == "shot") {
    return "[local] Reading the screen task: " + topic +
           "\n\n1. Restate the input and the expected output.\n2. Solve the smallest case by hand.\n"
           "3. Generalise it and check the edge cases.";
  }
  return prose(topic, refine);
}

std::vector<std::string> split_into_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0, words = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ' && text[i] != '\n') continue;
    if (++words % 3 == 0) {
      pieces.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string system_prompt(const AnswerRequest& request) {
  const auto& kind = request.kind;
  std::string base = "You help the user during a live " + request.mode + " conversation. ";
  if (kind == "skeleton") return base + "Give a hint of at most 12 words: the points to make, no full sentences.";
  if (kind == "solution") return base + "Solve the coding task: a short plan, then the code in one fenced block.";
  if (kind == "design") {
    return base +
           "Answer with JSON only: {\"diagram\": {title, say[], nodes[{id,label,kind}], edges[{from,to,label?}], "
           "notes[]}} "
           "where kind is one of client, gateway, service, worker, queue, cache, db, storage, external.";
  }
  if (kind == "shot") return base + "Solve the task shown in the screenshot description, step by step.";
  return base + "Answer in the first person, as the user would say it, in two or three short paragraphs.";
}

}  // namespace quillora::service
