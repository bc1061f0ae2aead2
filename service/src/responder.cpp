/*
 * Produces answers in two ways from the same AnswerRequest. local_answer() fills fixed templates
 * with a topic cut from the question, picking the template by kind and needing no model;
 * split_into_pieces() breaks a text into short runs of words. chat_messages() builds the prompt
 * for a model: the system prompt by kind, reasoning and style, then the history, then the
 * question, which question_text() rewrites when an answer is refined or a shot is revised. The
 * request is only read, so nothing is shared between calls.
 */
#include "responder.h"

#include <algorithm>

#include "base/json.h"
#include "base/utf8.h"
#include "words.h"

namespace quillora::service {
namespace {

constexpr std::size_t kTopicCharacters = 120;

// The question's first line: a panel's question carries its plan and clarifications below it.
std::string topic_of(const AnswerRequest& request) {
  // Without a newline find() gives npos and substr() takes the whole text. "What is a mutex?"
  // followed by a plan on the next line becomes "What is a mutex".
  std::string topic = request.transcript.substr(0, request.transcript.find('\n'));
  while (!topic.empty() && (topic.back() == '?' || topic.back() == '.' || topic.back() == ' ')) topic.pop_back();
  // The limit counts characters, not bytes, and includes the dots: a longer topic keeps 117
  // characters plus three.
  if (base::character_count(topic) > kTopicCharacters)
    topic = base::first_characters(topic, kTopicCharacters - 3) + "...";
  return topic.empty() ? std::string("the task on the screen") : topic;
}

bool starts_with_any(const std::string& word, std::initializer_list<std::string_view> stems) {
  return std::ranges::any_of(stems, [&](std::string_view stem) { return word.starts_with(stem); });
}

// Whether a word starts with one of the stems, or a verb is followed by one of the objects ("design a",
// "write a function"); words are lower-cased, in any script.
bool asks_to(const std::string& text, std::initializer_list<std::string_view> stems, std::string_view verb,
             std::initializer_list<std::string_view> objects) {
  const auto words = words_of(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (starts_with_any(words[i], stems)) return true;
    // The verb must match as a whole word and the object follows directly: "please design a cache"
    // matches at "design", while "design patterns" does not. Objects are matched by their start,
    // like the stems.
    if (words[i] == verb && i + 1 < words.size() && starts_with_any(words[i + 1], objects)) return true;
  }
  return false;
}

// A hint for a task names its panel on a line of its own: "#design" for a system to design, "#code" for code to write.
std::string task_marker(const std::string& topic) {
  // Design is tested before code, so "design a cache and implement it" gets "#design" alone.
  if (asks_to(topic, {"спроектир", "architect", "архитектур"}, "design", {"a", "an", "the", "our", "your"}))
    return "#design\n";
  if (asks_to(topic, {"implement", "напиш", "реализу"}, "write", {"a", "an", "the", "code", "function", "program"}))
    return "#code\n";
  return "";
}

std::string prose(const std::string& topic, const std::string& refine) {
  // An empty or unknown refine falls through to the plain text; "deeper" adds to that text and
  // "alternative" replaces it.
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

std::string shot(const std::string& topic, const ShotRevision& revision) {
  // Only an alternate gets other steps; a clarification repeats the first ones and quotes the
  // user's words at the end.
  if (revision.action == "alternate") {
    return "[local] Another way to solve: " + topic +
           "\n\n1. Sort the input first.\n2. Walk it with two pointers from both ends.\n"
           "3. Compare the cost with the first solution.";
  }
  std::string text = "[local] Reading the screen task: " + topic +
                     "\n\n1. Restate the input and the expected output.\n2. Solve the smallest case by hand.\n"
                     "3. Generalise it and check the edge cases.";
  if (revision.action == "clarify") text += "\n\nWith the clarification: " + revision.clarification;
  return text;
}

// How a screen-task solution is told, by the user's chosen style.
std::string style_instruction(const std::string& style) {
  if (style == "aloud") return "Write it the way it would be said aloud.";
  if (style == "brief") return "Keep it brief: the idea, the code, the complexity.";
  if (style == "code") return "Lead with the code; keep the words few.";
  // Also the answer for "detailed", the default that decode_answer_request() fills in, and for a
  // style not listed above.
  return "Explain it step by step.";
}

// What the model is asked to do with the answer being refined.
std::string refine_instruction(const std::string& action) {
  if (action == "shorter") return "Say it again in at most half the words, keeping the main point.";
  if (action == "deeper") return "Go deeper: add the reasoning behind it, a concrete example and the main trade-off.";
  // decode_answer_request() admits three actions for a refinement, so what is left here is
  // "alternative".
  return "Answer the same question differently: another angle, another example.";
}

// The last user message: the question, and for a re-generation what to rework and how.
std::string question_text(const AnswerRequest& request) {
  std::string question = request.transcript.empty() ? "Solve the task on the screen." : request.transcript;
  // A refinement is settled first, so for a shot that carries both, the refine action wins and the
  // revision is not mentioned.
  if (request.refine) {
    return "Question: " + question + "\n\nThe answer to rework:\n" + request.refine_answer + "\n\n" +
           refine_instruction(request.refine_action);
  }
  const auto& revision = request.shot_revision;
  if (request.kind != "shot" || revision.action == "initial") return question;
  std::string text = "Task: " + question + "\n\nYour previous solution:\n" + revision.previous_answer;
  // Earlier clarifications go before the new one, in list order, so the last thing the model reads
  // is the current wish.
  for (const auto& earlier : revision.prior_clarifications) text += "\n\nAn earlier clarification: " + earlier;
  if (revision.action == "clarify")
    return text + "\n\nThe user clarifies: " + revision.clarification + "\nSolve it again.";
  return text + "\n\nSolve it another way, with a different approach.";
}

}  // namespace

json ShotSource::to_json() const {
  json turns = json::array();
  // These keys are the ones decode_shot_revision() reads under shotRevision.source, so the two
  // must change together for a stored source to be accepted when it comes back.
  for (const auto& turn : conversation) turns.push_back(json{{"role", turn.role}, {"text", turn.text}});
  return json{{"frameCount", frame_count}, {"comment", comment}, {"conversation", turns}};
}

std::string local_answer(const AnswerRequest& request) {
  const auto& kind = request.kind;
  auto topic = topic_of(request);
  // Only prose() looks at the refine action; a skeleton, solution or design comes out the same
  // with or without it.
  const auto& refine = request.refine_action;

  if (kind == "skeleton")
    return task_marker(topic) + "[local] Define " + topic + " - give one example - name the trade-off";
  if (kind == "solution") {
    return "[local] Outline for: " + topic +
           "\n\n```python\ndef solve(items):\n    seen = {}\n    for index, item in enumerate(items):\n"
           "        seen.setdefault(item, index)\n    return seen\n```\n\nOne pass, O(n) time and O(n) memory.";
  }
  if (kind == "design") {
    // The same shape that system_prompt() asks of a model, so both kinds of answer read alike:
    // edges name nodes by id, and an edge's label is optional, as between gateway and service.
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
  if (kind == "shot") return shot(topic, request.shot_revision);
  return prose(topic, refine);
}

std::vector<std::string> split_into_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0, words = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ' && text[i] != '\n') continue;
    // Every third separator closes a piece and stays in it, so joining the pieces gives back the
    // text: "a b c d e" becomes "a b c " and "d e". A blank line counts as two separators. Cutting
    // just after an ASCII space or newline cannot split a UTF-8 character.
    if (++words % 3 == 0) {
      pieces.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // No empty piece is added when the text ends on a cut, and an empty text gives no pieces.
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string system_prompt(const AnswerRequest& request) {
  const auto& kind = request.kind;
  std::string base = "You help the user during a live " + request.mode + " conversation. ";
  // The profile sits between the opening and the reasoning sentence; the kind's own instruction
  // comes last. "balance" adds no sentence.
  if (!request.profile_context.empty()) base += "\n\n" + request.profile_context + "\n\n";
  if (request.reasoning == "speed") base += "Answer fast; keep it simple. ";
  if (request.reasoning == "accuracy") base += "Take the time to be exact; check every claim before you make it. ";
  if (kind == "skeleton") {
    // task_marker() puts the same two markers on local hints; a change to their spelling has to be
    // made in both places.
    return base +
           "Give a hint of at most 12 words: the points to make, no full sentences. When the question asks to write "
           "code, start with a line \"#code\"; when it asks to design a system, with a line \"#design\".";
  }
  if (kind == "solution") return base + "Solve the coding task: a short plan, then the code in one fenced block.";
  if (kind == "design") {
    return base +
           "Answer with JSON only: {\"diagram\": {title, say[], nodes[{id,label,kind}], edges[{from,to,label?}], "
           "notes[]}} "
           "where kind is one of client, gateway, service, worker, queue, cache, db, storage, external.";
  }
  if (kind == "shot") {
    // Every task but "output" means solving, including the default "auto".
    std::string task = request.shot_task == "output"
                           ? "Say what the code on the screenshot outputs, or where its bug is, then why. "
                           : "Solve the task shown in the screenshot. ";
    return base + task + style_instruction(request.shot_style) + " When code is needed, give it in one fenced block.";
  }
  return base + "Answer in the first person, as the user would say it, in two or three short paragraphs.";
}

json chat_messages(const AnswerRequest& request) {
  json messages = json::array({json{{"role", "system"}, {"content", system_prompt(request)}}});
  // The model speaks as the assistant; everything said in the call reaches it as the user's side, the
  // candidate's own words marked so they are not taken for the interviewer's.
  for (const auto& turn : request.history) {
    if (turn.text.empty()) continue;
    if (turn.role == "assistant") {
      messages.push_back(json{{"role", "assistant"}, {"content", turn.text}});
    } else {
      messages.push_back(
          json{{"role", "user"}, {"content", turn.role == "candidate" ? "Candidate: " + turn.text : turn.text}});
    }
  }
  auto question = question_text(request);
  // Without a picture the content is a plain string; with one it becomes a list of two parts, the
  // question and the data URL.
  if (!request.screenshot) {
    messages.push_back(json{{"role", "user"}, {"content", question}});
  } else {
    messages.push_back(json{
        {"role", "user"},
        {"content", json::array({json{{"type", "text"}, {"text", question}},
                                 json{{"type", "image_url"}, {"image_url", json{{"url", *request.screenshot}}}}})}});
  }
  return messages;
}

}  // namespace quillora::service
