// Review of past calls, all by plain local rules over words (no model), so
// the same call always gets the same review:
// - the debrief: one item per question of the call with the user's reply,
//   marks (the user's, or the grading's for unmarked items), notes, weak spots;
// - practice sets built from it, and the assessment of a practice answer
//   against the meeting's answer to the same question;
// - the stand-alone call debrief and mock answer (scores 0..10).
//
// Rules: a question's key points are the key words of its hint (of the
// question itself when no hint was shown). A reply is missed when there is
// none, weak when it is much shorter than the hint or covers under a third of
// the key points, answered otherwise. A practice answer scores the share of
// key points it covers.
#include <algorithm>
#include <cmath>

#include "base/uuid.h"
#include "fields.h"
#include "meetings.h"
#include "responder.h"
#include "words.h"

namespace quillora::service {
namespace {

// Each source question gives two practice items, so a set holds at most six.
constexpr std::size_t kMaxPracticeSources = 3;
// Caps the focus list and the words named in a "better" line; the "missing" texts still list them
// all.
constexpr std::size_t kMaxFocusWords = 5;
constexpr std::size_t kMaxPracticeAnswerCharacters = 4000;
constexpr std::size_t kBriefReplyWords = 12;      // a reply under this many words is brief
constexpr std::size_t kDetailedAnswerWords = 40;  // replies this long on average are detailed
constexpr std::size_t kFullAnswerWords = 60;      // an answer with no key points to cover is full at this length

// At most `most` words are joined, by default all of them: three words with a limit of 2 give "a,
// b". An empty list gives an empty string.
std::string join(const std::vector<std::string>& words, std::size_t most = SIZE_MAX) {
  std::string text;
  for (std::size_t i = 0; i < words.size() && i < most; ++i) text += (i ? ", " : "") + words[i];
  return text;
}

// Turns a share of 0..1 into a whole score of 0..10, halves rounding up: 1/3 gives 3, 0.25 gives 3
// (from 2.5). The clamp holds the range even for a share outside 0..1.
int score_of(double share) { return static_cast<int>(std::clamp(std::lround(share * 10), 0L, 10L)); }

// Only a count of exactly 1 takes `one`, so zero reads "0 questions". Callers may pass the verb
// along with the noun ("answer was", "answers were") to keep the sentence in agreement.
std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// How an answer measures up to a list of key points. Both lists keep the order of the key points,
// and together they hold each point once, so their sizes add up to the total.
struct Coverage {
  std::vector<std::string> covered;
  std::vector<std::string> missing;
  std::size_t answer_words = 0;

  // The share of key points covered (1 when there are none to cover).
  double share() const {
    // The test for zero avoids a division by zero. It also means that a question without key
    // points is never weak for its coverage, only for its length, and that callers who score by
    // share must expect a full 1 there.
    auto total = covered.size() + missing.size();
    return total == 0 ? 1.0 : static_cast<double>(covered.size()) / static_cast<double>(total);
  }
};

// Splits the answer into words once and tests each key point against them. An empty answer is
// allowed and counts zero words.
Coverage coverage_of(std::string_view answer, const std::vector<std::string>& key_points) {
  Coverage coverage;
  auto words = words_of(answer);
  coverage.answer_words = words.size();
  // The conditional picks the list itself, not a copy, so the push_back lands in the coverage.
  for (const auto& key : key_points) (covers(words, key) ? coverage.covered : coverage.missing).push_back(key);
  return coverage;
}

// The question's text is used only when the hint is absent; a hint that is present but empty still
// takes its place. Grading, practice and assessment share this choice, so their scores are
// comparable.
std::vector<std::string> key_points(const Question& question) {
  return key_words(question.hint.value_or(question.text));
}

// The first two key words of a question, as the topic it is about.
std::string theme_of(const std::string& question) {
  auto words = key_words(question);
  // The minimum keeps resize from padding a shorter list with empty words.
  words.resize(std::min<std::size_t>(words.size(), 2));
  std::string theme;
  for (const auto& word : words) theme += (theme.empty() ? "" : " ") + word;
  return theme.empty() ? "this topic" : theme;
}

// The coverage is kept beside the mark and the note so that practice_item can take its focus from
// the missing points.
struct Grade {
  std::string mark;
  json note;
  Coverage coverage;
};

// Grades one question from its stored reply alone; it doesn't look at what the user marked.
// grade_all decides which of the two marks counts.
Grade grade(const Question& question) {
  Grade result{.coverage = coverage_of(question.answer.value_or(""), key_points(question))};
  const auto& coverage = result.coverage;
  // With a hint, brief means under half its words. Doubling the reply avoids the rounding of an
  // integer half: against a 15-word hint, 7 words are brief (14 < 15) and 8 are not. Without a
  // hint the fixed limit applies.
  bool brief = question.hint ? coverage.answer_words * 2 < words_of(*question.hint).size()
                             : coverage.answer_words < kBriefReplyWords;
  // Tested first, because an absent reply also counts as zero words and would otherwise come out
  // weak. A reply that is present but empty isn't missed. Covering exactly a third of the points,
  // such as 1 of 3, is enough to avoid weak.
  if (!question.answer) {
    result.mark = "missed";
  } else if (brief || coverage.share() < 1.0 / 3) {
    result.mark = "weak";
  } else {
    result.mark = "answered";
  }
  // Stays empty when there is no reply and nothing covered, so the note praises nothing.
  std::string good = coverage.covered.empty() ? (question.answer ? "You answered." : "")
                                              : "You covered " + join(coverage.covered) + ".";
  std::string better;
  // A missed question gets the whole hint as advice, since listing missing words would only repeat
  // all of its key points.
  if (result.mark == "missed") {
    better = "Answer it next time, even briefly" + (question.hint ? ": " + *question.hint : std::string("."));
  } else if (!coverage.missing.empty()) {
    better = "Work in " + join(coverage.missing, kMaxFocusWords) + ", with one concrete example.";
  } else {
    better = "Keep this structure and close with the result it had.";
  }
  // `cv_refs` is always an empty array here; it keeps the note in the same shape as the answer of
  // assessment().
  result.note =
      json{{"good", good}, {"missing", join(coverage.missing)}, {"better", better}, {"cv_refs", json::array()}};
  return result;
}

// What the user marked, graded and practised for one session.
struct Review {
  // An id without an entry is unmarked. Once grading has filled the gaps, its marks can't be told
  // from the user's, so a later grading keeps them too.
  json marks = json::object();  // item id → "answered" | "weak" | "missed"
  // Null until the first grading. The digest is that of the items as they were graded, which is
  // how debrief_json notices that they have changed since.
  json grading;                 // {notes: {item id: note}, weak_spots, summary, digest} once graded
  json graded_at;
  // Replaced as a whole by each new set. `created_at` doubles as the set's version, which clients
  // send back when they assess an answer.
  json practice;  // {created_at, items} once made
};

// One session's debrief in memory. Events and items are derived afresh from the session on each
// load; only the review is written back by save_review.
struct Debrief {
  std::string session_id;
  std::vector<Event> events;
  std::vector<Question> items;
  Review review;
};

// Fingerprint of what grading depends on: each item's id, text, hint and reply, in order. Writing
// them as JSON arrays keeps the fields apart, so text moved from one field to the next changes the
// digest. An absent hint or reply counts the same as an empty one.
std::string items_digest(const std::vector<Question>& items) {
  json list = json::array();
  for (const auto& item : items) {
    list.push_back(json::array({item.id, item.text, item.hint.value_or(""), item.answer.value_or("")}));
  }
  return sha256_hex(base::to_json_text(list));
}

// A column that holds no text and one whose text doesn't parse both read as null, so a damaged
// value looks like one never stored instead of failing the load.
json stored_json(const json& column) {
  if (!column.is_string()) return nullptr;
  return base::parse_json(column.get<std::string>()).value_or(json());
}

// Reads the session's events, derives the questions from them and adds the stored review. A
// session that has no row yet gets the defaults of Review: no marks, not graded, no practice.
Result<Debrief> load_debrief(ServiceContext& context, const std::string& session_id) {
  Debrief debrief{.session_id = session_id};
  QUILLORA_TRY_ASSIGN(events, session_events(context.store, session_id));
  debrief.events = std::move(events);
  // Must read `debrief.events`, as the local `events` has just been moved from.
  debrief.items = questions_of(debrief.events);
  QUILLORA_TRY_ASSIGN(row,
                      context.store.row("SELECT marks, grading, graded_at, practice FROM debriefs WHERE session_id = ?",
                                        json{session_id}));
  if (row) {
    auto marks = stored_json((*row)["marks"]);
    // Anything but an object is ignored, because the lookups by item id elsewhere need `marks` to
    // be an object.
    if (marks.is_object()) debrief.review.marks = marks;
    debrief.review.grading = stored_json((*row)["grading"]);
    debrief.review.graded_at = (*row)["graded_at"];
    debrief.review.practice = stored_json((*row)["practice"]);
  }
  return debrief;
}

// Writes the one row a session has, inserting or overwriting it. All four columns are replaced, so
// the review must come from load_debrief first; saving a partly filled one would erase the rest.
Result<void> save_review(ServiceContext& context, const Debrief& debrief) {
  const auto& review = debrief.review;
  // Passes null on as null rather than as the text "null". `marks` doesn't need this, since it is
  // always an object.
  auto text_or_null = [](const json& value) { return value.is_null() ? json() : json(base::to_json_text(value)); };
  QUILLORA_TRY(
      context.store.run("INSERT INTO debriefs (session_id, marks, grading, graded_at, practice) VALUES (?, ?, ?, ?, ?) "
                        "ON CONFLICT(session_id) DO UPDATE SET marks = excluded.marks, grading = excluded.grading, "
                        "graded_at = excluded.graded_at, practice = excluded.practice",
                        json{debrief.session_id, base::to_json_text(review.marks), text_or_null(review.grading),
                             review.graded_at, text_or_null(review.practice)}));
  return {};
}

// Null when the id is unknown. The pointer leads into `debrief.items`, so it holds only while that
// vector is neither changed nor destroyed.
const Question* find_item(const Debrief& debrief, const std::string& id) {
  auto found = std::ranges::find(debrief.items, id, &Question::id);
  return found == debrief.items.end() ? nullptr : &*found;
}

json debrief_json(const Debrief& debrief) {
  const auto& review = debrief.review;
  // Guards each read of a grading member below, since `grading` is null before the first grading.
  bool graded = review.grading.is_object();
  json items = json::array();
  for (const auto& item : debrief.items) {
    // An item that appeared after the grading has no note yet and gets null.
    json note = graded ? review.grading["notes"].value(item.id, json()) : json();
    items.push_back(json{{"id", item.id},
                         {"question", item.text},
                         {"hint", item.hint ? json(*item.hint) : json()},
                         {"candidate_answer", item.answer ? json(*item.answer) : json()},
                         {"at", item.at},
                         {"mark", review.marks.value(item.id, json())},
                         {"note", note}});
  }
  // `candidate_side` asks whether the user was heard at all in the call, even if no item has a
  // reply. `stale` compares the digest kept at grading with that of the present items, and is
  // false while nothing has been graded.
  return json{{"session_id", debrief.session_id},
              {"can_assess_practice", true},
              {"candidate_side",
               std::ranges::any_of(debrief.events, [](const Event& event) { return event.kind == "candidate"; })},
              {"items", items},
              {"weak_spots", graded ? review.grading["weak_spots"] : json::array()},
              {"summary", graded ? review.grading["summary"] : json()},
              {"graded_at", review.graded_at},
              {"stale", graded && review.grading["digest"] != items_digest(debrief.items)},
              {"practice", review.practice}};
}

// Grades every item: notes for all, marks for those the user left unmarked.
void grade_all(Debrief& debrief) {
  auto& review = debrief.review;
  // Starts empty, so notes of items that no longer exist disappear with a new grading. Marks are
  // not cleared in the same way.
  json notes = json::object();
  std::vector<std::string> missed, weak;
  std::size_t answered = 0;
  for (const auto& item : debrief.items) {
    auto graded = grade(item);
    notes[item.id] = graded.note;
    // An existing mark wins over the graded one, while the note still comes from the grading. An
    // item the user marked answered may therefore carry a note about a thin reply.
    if (!review.marks.contains(item.id)) review.marks[item.id] = graded.mark;
    // Read back from the review rather than from `graded`, so the weak spots and the summary count
    // the user's marks.
    const auto& mark = review.marks[item.id];
    if (mark == "missed") missed.push_back(item.id);
    if (mark == "weak") weak.push_back(item.id);
    if (mark == "answered") ++answered;
  }
  // A group without items is left out, so a call with good answers throughout has an empty list.
  json weak_spots = json::array();
  if (!missed.empty()) {
    weak_spots.push_back(json{{"theme", "Unanswered questions"},
                              {"why", plural(missed.size(), "question", "questions") + " got no reply."},
                              {"question_ids", missed}});
  }
  if (!weak.empty()) {
    weak_spots.push_back(json{{"theme", "Thin answers"},
                              {"why", plural(weak.size(), "answer was", "answers were") +
                                          " much shorter than the hint or covered under a third of its key points."},
                              {"question_ids", weak}});
  }
  // With 5 items, of which 1 is weak and 1 missed: "You answered 3 of 5 questions well; 1 weak, 1
  // missed."
  auto summary = "You answered " + std::to_string(answered) + " of " +
                 plural(debrief.items.size(), "question", "questions") + " well; " + std::to_string(weak.size()) +
                 " weak, " + std::to_string(missed.size()) + " missed.";
  // The digest is taken from the same items that were just graded, so the debrief isn't stale
  // until they change.
  review.grading =
      json{{"notes", notes}, {"weak_spots", weak_spots}, {"summary", summary}, {"digest", items_digest(debrief.items)}};
  review.graded_at = iso_now();
}

// Builds one exercise from a question of the call: "repeat" asks it again word for word, another
// kind asks for a new situation on the same theme.
json practice_item(const Question& source, const std::string& kind) {
  auto theme = theme_of(source.text.empty() ? source.hint.value_or("") : source.text);
  // Graded only to learn which points the reply left out; the mark isn't used here.
  auto graded = grade(source);
  // When the reply covered everything there is nothing missing to work on, so the focus falls back
  // to all key points. Either list is then cut to five.
  auto focus = graded.coverage.missing.empty() ? key_points(source) : graded.coverage.missing;
  focus.resize(std::min(focus.size(), kMaxFocusWords));
  auto question = kind == "repeat" ? source.text
                                   : "Think of another situation that called for " + theme +
                                         ": what did you do, and what came of it?";
  // The random id is new for each item, so ids from a replaced set don't match the new one.
  // `source_question_id` leads assessment() back to the question and the reply given in the call.
  return json{{"id", base::random_uuid()}, {"theme", theme}, {"kind", kind},
              {"question", question},      {"focus", focus}, {"source_question_id", source.id}};
}

// A new practice set: the chosen question, else the weak and missed ones (all when none is).
void make_practice(Debrief& debrief, const Question* chosen) {
  // Pointers into `debrief.items`, which must not change until the set is built.
  std::vector<const Question*> sources;
  if (chosen) {
    sources.push_back(chosen);
  } else {
    for (const auto& item : debrief.items) {
      // Uses the marks in the review, not a fresh grading. An unmarked item isn't picked here, so
      // a call that was neither marked nor graded falls through to all of its items.
      auto mark = debrief.review.marks.value(item.id, json());
      if (mark == "weak" || mark == "missed") sources.push_back(&item);
    }
    if (sources.empty()) {
      for (const auto& item : debrief.items) sources.push_back(&item);
    }
  }
  // Keeps the first three in item order. Without the minimum, a shorter list would be padded with
  // null pointers, which the loop below dereferences.
  sources.resize(std::min(sources.size(), kMaxPracticeSources));
  json items = json::array();
  for (const auto* source : sources) {
    items.push_back(practice_item(*source, "repeat"));
    items.push_back(practice_item(*source, "similar"));
  }
  // Strictly later than the set it replaces, so a client holding the old one is told.
  auto now_ms = unix_now_ms();
  // If the previous set is from ms 5000 and the clock reads 5000 or less, the new one gets 5001. A
  // previous time that can't be parsed counts as 0 and leaves the clock's time as it is.
  if (auto& previous = debrief.review.practice; previous.is_object() && previous["created_at"].is_string()) {
    now_ms = std::max(now_ms, parse_iso_ms(previous["created_at"].get<std::string>()).value_or(0) + 1);
  }
  debrief.review.practice = json{{"created_at", iso_time_ms(now_ms)}, {"items", items}};
}

// The item is a copy of the one in the practice set. The whole debrief comes along because
// assessment() needs the source question too.
struct PracticeCall {
  Debrief debrief;
  json item;
};

// The session's debrief and the practice item named by the path, when the
// body's practice_created_at is the current set's; otherwise the answer to send.
std::expected<PracticeCall, Response> practice_call(ServiceContext& context, const Request& request,
                                                    const OwnedSession& owned, const Fields& fields) {
  // The field is read before `problem()` is asked, so a faulty value is reported as such and not
  // as missing.
  auto held = fields.text("practice_created_at", 64);
  if (const auto& problem = fields.problem()) return std::unexpected(bad_request(*problem));
  if (!held) return std::unexpected(bad_request("practice_created_at is required"));
  auto debrief = load_debrief(context, owned.row["id"]);
  if (!debrief) return std::unexpected(internal_error(debrief.error()));
  const auto& practice = debrief->review.practice;
  // Checked before the item is looked up, so a client holding a replaced set hears that the set
  // has changed instead of getting "not found". A session without a practice set gets the same
  // 409.
  if (!practice.is_object() || practice["created_at"] != *held) {
    return std::unexpected(error_response(409, "The practice set has changed", "practice_set_changed"));
  }
  for (const auto& item : practice["items"]) {
    // The debrief is moved before the item is copied. The move hands over the JSON array's
    // storage, so `item` still refers to an element that exists, now inside the moved debrief.
    if (item["id"] == request.params.at("item")) return PracticeCall{std::move(*debrief), item};
  }
  return std::unexpected(error_response(404, "Practice item not found", "practice_item_not_found"));
}

json assessment(const Debrief& debrief, const json& item, const std::string& answer) {
  // Null when the question is no longer among the session's items. The answer is then measured
  // against the focus words stored with the practice item.
  const Question* source = find_item(debrief, item["source_question_id"].get<std::string>());
  auto points = source ? key_points(*source) : item["focus"].get<std::vector<std::string>>();
  auto now = coverage_of(answer, points);
  // Without points the share would be 1 for any answer, so the length decides instead: 30 words of
  // 60 give 5, and 60 or more give 10.
  int score = points.empty() ? score_of(std::min(1.0, static_cast<double>(now.answer_words) / kFullAnswerWords))
                             : score_of(now.share());
  // Stays so when the source question is gone or got no reply in the call, as there is nothing to
  // compare with.
  std::string verdict = "no_baseline";
  if (source && source->answer) {
    // The call's reply is measured against the same points. With five points, 2 covered then (4)
    // and 3 covered now (6) is "better". Whole scores are compared, so a small difference can
    // round to "same".
    int before = score_of(coverage_of(*source->answer, points).share());
    verdict = score > before ? "better" : score < before ? "worse" : "same";
  }
  return json{{"score", score},
              {"verdict", verdict},
              {"worked", now.covered.empty() ? "You answered in " + plural(now.answer_words, "word", "words") + "."
                                             : "You covered " + join(now.covered) + "."},
              {"missing", join(now.missing)},
              {"better", now.missing.empty() ? "Keep this answer and close with the result it had."
                                             : "Work in " + join(now.missing, kMaxFocusWords) + "."},
              {"cv_refs", json::array()}};
}

// A route that changes a session's debrief: loads it, lets `change` act on it
// (or refuse with an answer), saves it and answers it.
template <class F>
Handler for_debrief(ServiceContext& context, F change) {
  // `change` is captured by value because the handler outlives this function. `context` is held by
  // reference and must live as long as the route does.
  return for_session(context, [&context, change](Request& request, const OwnedSession& owned) -> Response {
    auto debrief = load_debrief(context, owned.row["id"]);
    if (!debrief) return internal_error(debrief.error());
    // The debrief is this request's own copy. If `change` refuses halfway, returning here before
    // the save drops whatever it had already altered.
    std::optional<Response> refused = change(request, *debrief);
    if (refused) return *refused;
    if (auto saved = save_review(context, *debrief); !saved) return internal_error(saved.error());
    return json_response(200, debrief_json(*debrief));
  });
}

// Events from a transcript of "Interviewer: …" / "Candidate: …" lines ("You: …" is the user too).
std::vector<Event> events_of_transcript(const std::string& transcript) {
  std::vector<Event> events;
  std::size_t start = 0;
  // A last line without a newline ends at the text's size, and `start` then moves one past it,
  // which ends the loop. An empty transcript makes one pass over an empty line, which is skipped
  // below.
  while (start <= transcript.size()) {
    auto end = std::min(transcript.find('\n', start), transcript.size());
    std::string line = transcript.substr(start, end - start);
    start = end + 1;
    // A line without a known prefix counts as the other side's speech.
    Event event{.kind = "transcript"};
    for (const auto& [prefix, kind] : {std::pair{"Candidate:", "candidate"}, std::pair{"You:", "candidate"},
                                       std::pair{"Interviewer:", "transcript"}}) {
      if (line.starts_with(prefix)) {
        event.kind = kind;
        line.erase(0, std::string_view(prefix).size());
      }
    }
    // Lines that are blank, or hold only a prefix, make no event. The carriage return is in the
    // set so that an empty line with a Windows ending is blank too.
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    event.content = line.substr(first);
    // The id is the event's position among those kept, so ids are unique and have no gaps: "0",
    // "1", "2".
    event.id = std::to_string(events.size());
    events.push_back(std::move(event));
  }
  return events;
}

// The caller's session named by the body's sessionId (its mode), when one is given.
std::expected<std::optional<json>, Response> named_session(ServiceContext& context, const Account& account,
                                                           const std::optional<std::string>& session_id) {
  // Naming no session isn't an error: the caller gets an empty optional and goes on without one.
  if (!session_id) return std::nullopt;
  auto row = account_session(context, account.id, *session_id);
  if (!row) return std::unexpected(row.error());
  return std::move(*row);
}

// Scores a call by the length of its replies alone; hints and key points play no part. Each
// question falls into exactly one of full, brief and unanswered, so the three add up to the number
// of questions.
json call_debrief(const std::vector<Event>& events) {
  auto questions = questions_of(events);
  if (questions.empty()) {
    // No question heard: the whole call counts as one answer.
    Question whole;
    // Joins the user's lines with spaces. If there are none, the answer stays absent and the call
    // counts as one unanswered question.
    for (const auto& event : events) {
      if (event.kind == "candidate") whole.answer = whole.answer ? *whole.answer + " " + event.content : event.content;
    }
    questions.push_back(whole);
  }
  std::size_t full = 0, brief = 0, unanswered = 0, words = 0;
  for (const auto& question : questions) {
    auto count = words_of(question.answer.value_or("")).size();
    words += count;
    // Goes by the word count, so a reply without words is unanswered even if it is present. From 1
    // to 11 words is brief, 12 or more is full.
    if (count == 0) {
      ++unanswered;
    } else if (count < kBriefReplyWords) {
      ++brief;
    } else {
      ++full;
    }
  }
  auto answered = questions.size() - unanswered;
  // The average runs over answered questions only, in whole words, and is 0 when there are none,
  // which avoids a division by zero.
  auto average = answered ? words / answered : 0;
  json strengths = json::array(), improvements = json::array();
  if (full) {
    strengths.push_back("You answered " + std::to_string(full) + " of " +
                        plural(questions.size(), "question", "questions") + " in full.");
  }
  if (average >= kDetailedAnswerWords) {
    strengths.push_back("Your answers were detailed (" + std::to_string(average) + " words on average).");
  }
  if (unanswered) {
    improvements.push_back(plural(unanswered, "question", "questions") +
                           " got no reply: answer every question, even briefly.");
  }
  if (brief) {
    improvements.push_back(plural(brief, "answer was", "answers were") + " under " + std::to_string(kBriefReplyWords) +
                           " words: add an example and its result.");
  }
  // Looks at the events and not at the counts: the user may have been heard without a question
  // being answered, and then this advice doesn't apply.
  if (!std::ranges::any_of(events, [](const Event& event) { return event.kind == "candidate"; })) {
    improvements.push_back("None of your replies were heard: turn on the microphone channel.");
  }
  // A brief reply counts half. Of 4 questions, 2 full, 1 brief and 1 unanswered give 2.5 / 4 =
  // 0.625, so 6. The list is never empty here, since a call without questions was given one above.
  return json{{"score", score_of((static_cast<double>(full) + 0.5 * static_cast<double>(brief)) /
                                 static_cast<double>(questions.size()))},
              {"summary", "[local] " + plural(questions.size(), "question", "questions") + ": " + std::to_string(full) +
                              " answered in full, " + std::to_string(brief) + " briefly, " +
                              std::to_string(unanswered) + " without a reply."},
              {"strengths", strengths},
              {"improvements", improvements}};
}

// Reviews a single answer by its length and by how many of the question's key words it covers.
json mock_review(const std::string& question, const std::string& answer, const std::string& mode) {
  auto coverage = coverage_of(answer, key_words(question));
  // Words beyond 60 add nothing, so length alone can't make up for missing the question.
  double length = std::min(1.0, static_cast<double>(coverage.answer_words) / kFullAnswerWords);
  // Both halves weigh the same: 30 words covering 2 of 4 key words give 0.25 + 0.25, so 5. A
  // question without key words has a coverage of 1, which makes 5 the lowest score there.
  int score = score_of(0.5 * length + 0.5 * coverage.share());
  std::string verdict = score >= 7   ? "A solid answer"
                        : score >= 4 ? "A fair answer that needs more substance"
                                     : "A thin answer";
  json strengths = json::array(), improvements = json::array();
  if (coverage.answer_words >= kFullAnswerWords) {
    strengths.push_back("You gave a full answer (" + std::to_string(coverage.answer_words) + " words).");
  }
  if (!coverage.covered.empty()) strengths.push_back("You stayed on the question: " + join(coverage.covered) + ".");
  if (coverage.answer_words < kFullAnswerWords) {
    improvements.push_back("Say more: one concrete example with its result.");
  }
  if (!coverage.missing.empty()) improvements.push_back("Address " + join(coverage.missing, kMaxFocusWords) + ".");
  auto theme = theme_of(question);
  // The ideal answer comes from the local responder, asked for a prose answer with the question as
  // its transcript and the session's mode.
  return json{{"score", score},
              {"assessment", "[local] " + verdict + ": " + plural(coverage.answer_words, "word", "words") +
                                 ", covering " + std::to_string(coverage.covered.size()) + " of " +
                                 std::to_string(coverage.covered.size() + coverage.missing.size()) +
                                 " key points of the question."},
              {"strengths", strengths},
              {"improvements", improvements},
              {"ideal_answer", local_answer(AnswerRequest{.kind = "prose", .transcript = question, .mode = mode})},
              {"follow_up", "What would you do differently about " + theme + " next time?"}};
}

}  // namespace

// Registers the routes of debrief, practice and mock answers under the configured base path. The
// handlers keep a reference to `context`, which must therefore outlive the server's use of them.
void add_review_routes(HttpServer& server, ServiceContext& context) {
  const auto base = context.config.base_path;
  const auto debrief = base + "/api/sessions/{id}/debrief";

  // Uses for_session and not for_debrief, as reading a debrief must not write a row for it.
  server.route("GET", debrief, for_session(context, [&context](Request&, const OwnedSession& owned) {
                 auto loaded = load_debrief(context, owned.row["id"]);
                 if (!loaded) return internal_error(loaded.error());
                 return json_response(200, debrief_json(*loaded));
               }));

  server.route("PUT", debrief + "/marks",
               for_debrief(context, [](Request& request, Debrief& debrief) -> std::optional<Response> {
                 auto body = request.object_body();
                 if (!body) return body.error();
                 Fields fields(*body);
                 (void)fields.object("marks");
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 if (!fields.has("marks")) return bad_request("marks is required");
                 // A partial update: items not named in the body keep their marks. An unknown id
                 // or a bad value refuses the whole request, and for_debrief then saves none of
                 // it.
                 for (const auto& [id, mark] : (*body)["marks"].items()) {
                   if (!find_item(debrief, id)) return bad_request("Unknown item " + id);
                   if (mark.is_null()) {
                     // Null takes the mark away, so the next grading sets one of its own.
                     debrief.review.marks.erase(id);
                   } else if (mark == "answered" || mark == "weak" || mark == "missed") {
                     debrief.review.marks[id] = mark;
                   } else {
                     return bad_request("marks." + id + " must be answered, weak, missed or null");
                   }
                 }
                 return std::nullopt;
               }));

  server.route("POST", debrief + "/grade",
               for_debrief(context, [](Request&, Debrief& debrief) -> std::optional<Response> {
                 // Without this check an empty call would be stored as graded, with a summary of 0
                 // of 0 questions.
                 if (debrief.items.empty())
                   return error_response(422, "The call has no questions to grade", "debrief_empty");
                 grade_all(debrief);
                 return std::nullopt;
               }));

  server.route("POST", debrief + "/practice",
               for_debrief(context, [](Request& request, Debrief& debrief) -> std::optional<Response> {
                 // The body may be left out; make_practice then picks the questions by their
                 // marks.
                 auto body = request.optional_object_body();
                 if (!body) return body.error();
                 Fields fields(*body);
                 auto source = fields.text("source_question_id", 128);
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 if (debrief.items.empty())
                   return error_response(422, "The call has no questions to practise", "debrief_empty");
                 // Null has two meanings here: no question asked for, which is fine, or an id that
                 // isn't in the call, which the next line refuses.
                 const Question* chosen = source ? find_item(debrief, *source) : nullptr;
                 if (source && !chosen) return bad_request("Unknown question " + *source);
                 make_practice(debrief, chosen);
                 return std::nullopt;
               }));

  server.route("POST", debrief + "/practice/{item}/assess",
               for_session(context, [&context](Request& request, const OwnedSession& owned) {
                 auto body = request.object_body();
                 if (!body) return body.error();
                 Fields fields(*body);
                 // An absent answer becomes an empty one, so both get the same "answer is
                 // required".
                 auto answer = fields.text("answer", kMaxPracticeAnswerCharacters).value_or("");
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 if (answer.empty()) return bad_request("answer is required");
                 // Reads `practice_created_at` from the same body, so the answer is assessed only
                 // against the set the client is holding.
                 auto call = practice_call(context, request, owned, fields);
                 if (!call) return call.error();
                 // The assessment is only sent back. Nothing is saved, so the stored marks and
                 // practice set stay as they are.
                 return json_response(200, json{{"assessment", assessment(call->debrief, call->item, answer)}});
               }));

  // A token for the practice answer's own stream: no session, so nothing of it joins the meeting.
  server.route(
      "POST", debrief + "/practice/{item}/voice-token",
      for_session(context, [&context](Request& request, const OwnedSession& owned) {
        auto body = request.object_body();
        if (!body) return body.error();
        // Needs `practice_created_at` just as assessing does, so no token is given out for an item
        // of a replaced set.
        auto call = practice_call(context, request, owned, Fields(*body));
        if (!call) return call.error();
        return json_response(200, json{{"token", transcription_token(context, owned.account.id, "", "interviewer")}});
      }));

  server.route("POST", base + "/api/debrief",
               for_account(context, [&context](const Account& account, const Fields& fields) -> Response {
                 auto transcript = fields.text("transcript").value_or("");
                 auto session_id = fields.text("sessionId", 128);
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 // Looked up even when a transcript is given, so an error from the lookup ends the
                 // request either way.
                 auto session = named_session(context, account, session_id);
                 if (!session) return session.error();
                 std::vector<Event> events;
                 // A transcript in the body goes before the session's stored events, which are
                 // read only when it is empty.
                 if (!transcript.empty()) {
                   events = events_of_transcript(transcript);
                 } else if (*session) {
                   auto stored = session_events(context.store, (**session)["id"]);
                   if (!stored) return internal_error(stored.error());
                   events = std::move(*stored);
                 }
                 // Covers a request with neither source, a transcript of blank lines and a session
                 // without events.
                 if (events.empty()) return bad_request("transcript is required");
                 return json_response(200, call_debrief(events));
               }));

  server.route("POST", base + "/api/mock",
               for_account(context, [&context](const Account& account, const Fields& fields) -> Response {
                 auto question = fields.text("question").value_or("");
                 auto answer = fields.text("answer").value_or("");
                 (void)fields.text("transcript");
                 auto session_id = fields.text("sessionId", 128);
                 if (const auto& problem = fields.problem()) return bad_request(*problem);
                 // Tests for words rather than for empty text, so input in which words_of finds
                 // nothing is refused before it is scored.
                 if (words_of(question).empty() || words_of(answer).empty())
                   return bad_request("question and answer are required");
                 auto session = named_session(context, account, session_id);
                 if (!session) return session.error();
                 // The session matters only for its mode, which shapes the ideal answer; without
                 // one the mode is "general".
                 auto mode = *session ? (**session)["mode"].get<std::string>() : std::string("general");
                 return json_response(200, mock_review(question, answer, mode));
               }));
}

}  // namespace quillora::service
