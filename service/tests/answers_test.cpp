/*
 * Asks a running service for answers and checks the server-sent events it streams back, the
 * sources bound to them and what it sends to a chat model. A response body goes through
 * events_of(), which splits it into events, and streamed(), which gathers text, finish reasons and
 * errors from the unnamed ones. The fixtures sign in before the test body runs, and their ask()
 * adds the key. Answers and AnswerSources use the service's local responder, while UpstreamAnswers
 * puts a scripted HTTP endpoint behind the service, so a test can set the model's reply and read
 * back the request.
 */
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <fstream>
#include <regex>
#include <set>

#include "loopback_http.h"
#include "meeting_fixture.h"

namespace quillora::service::testing {
namespace {

// The name stays empty for the plain data events that carry the answer itself; side events have
// one.
struct Event {
  std::string name;
  std::string data;
};

// Server-sent events as the app reads them: blank lines separate events.
std::vector<Event> events_of(const std::string& body) {
  std::vector<Event> events;
  std::size_t at = 0;
  while (at < body.size()) {
    auto end = body.find("\n\n", at);
    // A body cut off without a closing blank line still yields its last event. For "data:
    // a\n\ndata: b", 16 characters long, the first event ends at 7 and the next starts at 9; no
    // blank line follows, so the end becomes 16 and the next start, 18, stops the loop.
    if (end == std::string::npos) end = body.size();
    Event event;
    std::istringstream lines(body.substr(at, end - at));
    for (std::string line; std::getline(lines, line);) {
      // 7 and 6 are the lengths of the two prefixes. A second data line in one event replaces the
      // first instead of being joined to it.
      if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) event.data = line.substr(6);
    }
    // Blocks without data, such as a lone comment line, are not counted, so positions in the list
    // refer to events with a payload.
    if (!event.data.empty()) events.push_back(event);
    at = end + 2;
  }
  return events;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two hex digits for each of the 32 digest bytes and a closing zero: 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// One answer as the app reads it: the streamed text, finish reasons, the
// error chunk's text and every event.
struct Streamed {
  long status = 0;
  std::string text;
  std::vector<Event> events;
  std::vector<std::string> finish_reasons;
  // Stays empty when no error chunk came.
  std::string error;

  // The payload of the side event with this name, when there is one.
  std::optional<json> side_event(const std::string& name) const {
    // Finds the first event of that name; a test that cares about repeats has to count them
    // itself.
    auto found = std::ranges::find(events, name, &Event::name);
    if (found == events.end()) return std::nullopt;
    return json::parse(found->data);
  }
};

// A refusal whose body is plain JSON has no "data: " lines, so it gives its status and leaves
// everything else empty.
Streamed streamed(const ServiceProcess::Answer& answer) {
  Streamed read{.status = answer.status, .events = events_of(answer.body)};
  for (const auto& event : read.events) {
    // Side events are kept in events but add nothing to the text, and "[DONE]" is not JSON, so
    // parsing it would throw.
    if (!event.name.empty() || event.data == "[DONE]") continue;
    auto chunk = json::parse(event.data);
    if (chunk.value("type", "") == "error") read.error = chunk["error"];
    // Error and timing chunks have no choices and end here.
    if (!chunk.contains("choices")) continue;
    // A delta may hold only a role or nothing at all; it then adds an empty string.
    read.text += chunk["choices"][0]["delta"].value("content", "");
    // A chunk without the field reads as null too, because indexing a mutable JSON object adds the
    // missing member as null. Only a real reason is recorded, so the list also shows a stream that
    // finished twice.
    if (!chunk["choices"][0]["finish_reason"].is_null())
      read.finish_reasons.push_back(chunk["choices"][0]["finish_reason"]);
  }
  return read;
}

Streamed ask_service(const ServiceProcess& service, const std::string& key, const json& body) {
  return streamed(service.call("POST", service.base() + "/api/orchestrate", body, key));
}

bool uuid_text(const std::string& text) {
  // Lower-case digits only, and the whole text must match. The pattern is static, so it is
  // compiled once.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(text, uuid);
}

// One signed-in account with one open coding session. Derived fixtures pass their own settings to
// the second constructor, since the service reads them when it starts.
class Answers : public ::testing::Test {
 protected:
  Answers() : Answers(ServiceProcess::Settings{}) {}
  explicit Answers(ServiceProcess::Settings settings) : service(std::move(settings)) {
    // The session request needs the key, so the login comes first.
    key = service.login();
    session = service.call("POST", service.base() + "/api/sessions", json{{"mode", "coding"}}, key).json_body()["id"];
  }

  Streamed ask(const json& body) { return ask_service(service, key, body); }

  ServiceProcess service;
  std::string key;
  std::string session;
};

// Prose answers on a session whose interviewer finals were kept, for two accounts.
class AnswerSources : public TwoAccounts {
 protected:
  // Chosen by the client and sent with each question; the sources event has to echo it, which ties
  // the sources to the request.
  static constexpr const char* kRequestId = "3f2c1b7e-9d1a-4c55-8e3b-2a6f0c9d4e11";

  AnswerSources() : session(new_session("", "coding")) {}

  // A final said at this second of the call; answers its event id.
  std::string said(int second, const std::string& text) {
    // The text is remembered under the event id, so a test can work out the expected quote and its
    // digest later.
    auto id = interviewer(session, text, at(second));
    texts[id] = text;
    return id;
  }
  static std::string at(int second) {
    // Pads to two digits: at(2) gives "2025-03-01T10:00:02.000Z". Seconds from 0 to 59 make a
    // valid time.
    return std::string("2025-03-01T10:00:") + (second < 10 ? "0" : "") + std::to_string(second) + ".000Z";
  }
  // A question's utteranceIds take this form, not the bare event id.
  static std::string utterance_of(const std::string& event_id) { return "u-" + event_id; }

  Streamed ask(json body) {
    // emplace() keeps a kind the caller has set, while the two assignments below overwrite. The
    // body is a copy, so a test can go on changing and resending its own.
    body.emplace("kind", "prose");
    body["sessionId"] = session;
    body["liveSourceRequestId"] = kRequestId;
    return ask_service(service, key, body);
  }
  // The texts of the finals the answer's sources quote, in order.
  static std::vector<std::string> quoted(const Streamed& answer) {
    std::vector<std::string> quotes;
    // No sources event gives an empty list, so a case that expects no sources compares with {}.
    if (auto binding = answer.side_event("live-answer-sources")) {
      for (const auto& source : (*binding)["sources"]) quotes.push_back(source["quote"]);
    }
    return quotes;
  }
  ServiceProcess::Answer resolve(const std::string& token, const std::string& as) {
    return service.call("POST", service.base() + "/api/live-answer-sources/resolve", json{{"token", token}}, as);
  }

  std::string session;
  std::map<std::string, std::string> texts;  // event id → what was said
};

// Of the four finals only the middle two make up the question; the remarks before and after them
// must not be cited.
TEST_F(AnswerSources, AProseAnswerCitesTheFinalsOfItsQuestionAfterItsTextAndBeforeDone) {
  said(1, "tell me about your last project");
  auto first = said(2, "What is a hash map");
  auto second = said(3, "and when would you use one");
  said(4, "take your time");

  auto answer = ask(json{{"transcript", "What is a hash map and when would you use one?"},
                         {"utteranceIds", {utterance_of(first), utterance_of(second)}}});
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.text.find("[local]"), std::string::npos);  // the local responder says so
  EXPECT_EQ(answer.finish_reasons, std::vector<std::string>{"stop"});

  // Order as the app's receipt needs it: text, finish, sources, timing, "[DONE]".
  ASSERT_GE(answer.events.size(), 5u);
  // The five events are the four fixed closing ones and at least one before them, so size() - 4
  // below cannot wrap under zero.
  const auto& events = answer.events;
  EXPECT_EQ(events.back().data, "[DONE]");
  EXPECT_EQ(json::parse(events[events.size() - 2].data)["type"], "timing");
  EXPECT_EQ(events[events.size() - 3].name, "live-answer-sources");
  EXPECT_EQ(json::parse(events[events.size() - 4].data)["choices"][0]["finish_reason"], "stop");

  auto binding = *answer.side_event("live-answer-sources");
  EXPECT_EQ(binding["requestId"], kRequestId);
  EXPECT_EQ(binding["ownerId"],
            service.call("GET", service.base() + "/api/me", nullptr, key).json_body()["account"]["id"]);
  EXPECT_EQ(binding["sessionId"], session);
  EXPECT_TRUE(uuid_text(binding["generationId"]));
  // The digest covers the pieces of text joined in order, so one lost or altered piece would
  // change it.
  EXPECT_EQ(binding["answerDigest"], sha256_hex(answer.text));
  // Stops the test here on a wrong count, before the loop indexes the sources.
  ASSERT_EQ(binding["sources"].size(), 2u);
  std::set<std::string> tokens;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& source = binding["sources"][i];
    const auto& id = i == 0 ? first : second;
    EXPECT_EQ(source["relation"], "question");
    EXPECT_EQ(source["eventId"], id);
    EXPECT_EQ(source["quote"], texts[id]);
    // The version is the digest of the final's text, so it changes whenever the text does.
    EXPECT_EQ(source["version"], sha256_hex(texts[id]));
    // The cited finals were said at seconds 2 and 3, hence index 0 gives at(2) and index 1 gives
    // at(3).
    EXPECT_EQ(source["at"], at(static_cast<int>(i) + 2));
    tokens.insert(source["token"].get<std::string>());

    // The token alone brings back the same source for its owner. For the other account it answers
    // 404, just as for something that does not exist, so the reply does not reveal that the token
    // is real.
    auto resolved = resolve(source["token"], key);
    ASSERT_EQ(resolved.status, 200) << resolved.body;
    EXPECT_EQ(resolved.json_body(), source);
    auto stranger = resolve(source["token"], other_key);
    EXPECT_EQ(stranger.status, 404);
    EXPECT_EQ(stranger.json_body()["code"], "source_not_found");
  }
  // A set drops repeats, so two entries mean that each source has a token of its own.
  EXPECT_EQ(tokens.size(), 2u);
  EXPECT_FALSE(tokens.contains(""));
}

TEST_F(AnswerSources, TheQuestionIsFoundByItsKeysElseByItsWordsElseThereAreNoSources) {
  said(1, "Tell me about your last project");
  auto hash = said(2, "what is a hash map");
  said(3, "how would you size it");
  said(4, "okay");
  struct Case {
    std::string name;
    json utterance_ids;
    std::string transcript;
    std::vector<std::string> quoted;
  };
  // Word matching ignores case and punctuation and asks that the whole final be in the question,
  // not the reverse: "size it" lies inside "how would you size it", yet that final has words the
  // question lacks. In the second case "okay" is newer but not part of the question, so the search
  // passes it and takes the two finals before it.
  for (const auto& c : std::vector<Case>{
           {"keys first, whatever the text", {utterance_of(hash)}, "Something else entirely", {"what is a hash map"}},
           {"the latest run of finals the question holds, newer ones passed over",
            json::array(),
            "What is a hash map? How would you size it?",
            {"what is a hash map", "how would you size it"}},
           {"unknown keys fall back to the words", {"u-unknown"}, "HOW would you size it", {"how would you size it"}},
           {"a final only partly in the question is not its source", json::array(), "size it", {}},
           {"nothing matches", {"u-unknown"}, "Design a URL shortener", {}},
       }) {
    auto answer = ask(json{{"transcript", c.transcript}, {"utteranceIds", c.utterance_ids}});
    ASSERT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(quoted(answer), c.quoted) << c.name;
    // Without sources the answer still streams whole.
    EXPECT_EQ(answer.finish_reasons, std::vector<std::string>{"stop"}) << c.name;
    EXPECT_EQ(answer.events.back().data, "[DONE]") << c.name;
  }
  // A session of another account binds nothing.
  auto foreign = ask_service(service, other_key,
                             json{{"kind", "prose"},
                                  {"transcript", "what is a hash map"},
                                  {"sessionId", session},
                                  {"liveSourceRequestId", kRequestId}});
  // The transcript repeats a stored final word for word, so only the owner of the session makes
  // the difference.
  EXPECT_FALSE(foreign.side_event("live-answer-sources"));
}

TEST_F(AnswerSources, ARefinedAnswerCitesTheQuestionItsSourceTokensName) {
  auto asked = said(1, "what is a hash map");
  auto original = ask(json{{"transcript", "What is a hash map?"}, {"utteranceIds", {utterance_of(asked)}}});
  // Names the first time the question was asked; the same words are said again below.
  std::string token = (*original.side_event("live-answer-sources"))["sources"][0]["token"];
  said(2, "let us move on");
  auto again = said(3, "what is a hash map");  // asked a second time later on

  json refine{{"transcript", "What is a hash map?"}, {"refine", {{"action", "shorter"}, {"answer", original.text}}}};
  EXPECT_EQ(quoted(ask(refine)), std::vector<std::string>{texts[again]});  // by its words: the latest
  // The transcript stays the same, so any change in the cited source comes from the token.
  refine["refineSourceTokens"] = {token};
  auto refined = ask(refine);
  ASSERT_TRUE(refined.side_event("live-answer-sources"));
  // Both finals have the same words, so the quote cannot tell them apart; the event id can.
  EXPECT_EQ((*refined.side_event("live-answer-sources"))["sources"][0]["eventId"], asked);
  // The digest belongs to the refined text, not to the answer it was made from.
  EXPECT_EQ((*refined.side_event("live-answer-sources"))["answerDigest"], sha256_hex(refined.text));
}

TEST_F(Answers, EveryKindAnswersInItsShape) {
  auto design = ask(json{{"kind", "design"}, {"transcript", "Design a URL shortener"}});
  // The streamed text of a design answer is itself a JSON document, readable only once all its
  // pieces are joined.
  auto diagram = json::parse(design.text)["diagram"];
  EXPECT_GE(diagram["nodes"].size(), 2u);
  EXPECT_GE(diagram["edges"].size(), 1u);
  EXPECT_FALSE(diagram["say"].empty());

  auto shot = ask(json{{"kind", "shot"},
                       {"shot", {{"style", "code"}, {"task", "two sum"}}},
                       {"history", json::array({{{"role", "interviewer"}, {"text", "Solve it"}}})}});
  auto shot_source = std::ranges::find(shot.events, "shot-source", &Event::name);
  ASSERT_NE(shot_source, shot.events.end());
  // The request gives no frame count, and one screenshot is assumed.
  EXPECT_EQ(json::parse(shot_source->data)["frameCount"], 1);
  EXPECT_EQ(json::parse(shot_source->data)["conversation"][0]["text"], "Solve it");

  // These kinds are asked without a liveSourceRequestId and must not carry a sources event.
  for (const char* kind : {"skeleton", "solution"}) {
    auto answer = ask(json{{"kind", kind}, {"transcript", "Reverse a linked list"}});
    EXPECT_FALSE(answer.text.empty()) << kind;
    EXPECT_EQ(std::ranges::count(answer.events, "live-answer-sources", &Event::name), 0) << kind;
  }
  // An unknown kind is refused with a plain status before any streaming starts. The call after it
  // has a valid kind but no key, so it gets 401.
  auto refused =
      service.call("POST", service.base() + "/api/orchestrate", json{{"kind", "poem"}, {"transcript", "x"}}, key);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(
      service.call("POST", service.base() + "/api/orchestrate", json{{"kind", "prose"}, {"transcript", "x"}}).status,
      401);
}

TEST_F(Answers, AHintForATaskNamesItsPanelOnItsFirstLine) {
  // The Russian lines ask for the same kinds of task as the English ones above them. The last two
  // ask for an explanation, so they get no panel; "What is a design pattern?" shows that the word
  // "design" alone does not make a design task.
  const std::pair<const char*, const char*> cases[] = {
      {"How would you design a URL shortener", "#design\n"},
      {"Спроектируйте сервис коротких ссылок", "#design\n"},
      {"Write a function that reverses a list", "#code\n"},
      {"Напишите функцию разворота списка", "#code\n"},
      {"What is a hash map?", "[local]"},
      {"What is a design pattern?", "[local]"},
  };
  for (const auto& [question, start] : cases) {
    auto hint = ask(json{{"kind", "skeleton"}, {"transcript", question}});
    // The expected start includes the line break, so the marker must stand alone on its line with
    // the hint following below.
    EXPECT_TRUE(hint.text.starts_with(start)) << question << ": " << hint.text;
  }
}

TEST_F(Answers, AScreenTaskSourceIsTheOneItsRevisionsRestOn) {
  // The empty candidate line has to be left out of the source's conversation, which keeps two of
  // these three entries.
  json history = json::array({{{"role", "interviewer"}, {"text", "Solve it"}},
                              {{"role", "candidate"}, {"text", ""}},
                              {{"role", "candidate"}, {"text", "I would sort first"}}});
  auto first = ask(json{{"kind", "shot"},
                        {"transcript", "Two sum"},
                        {"shot", {{"style", "code"}, {"task", "auto"}}},
                        {"shotRevision", {{"action", "initial"}, {"frameCount", 2}, {"comment", "two sum"}}},
                        {"history", history}});
  ASSERT_TRUE(first.side_event("shot-source"));
  auto source = *first.side_event("shot-source");
  // Frame count and comment come from the revision, the conversation from the history. The whole
  // object is compared, so an extra field would fail too.
  EXPECT_EQ(source, (json{{"frameCount", 2},
                          {"comment", "two sum"},
                          {"conversation", json::array({{{"role", "interviewer"}, {"text", "Solve it"}},
                                                        {{"role", "candidate"}, {"text", "I would sort first"}}})}}));

  // Refinements come without history, bring the stored source and get it back unchanged.
  std::set<std::string> texts{first.text};
  for (const json& change : {json{{"action", "clarify"}, {"text", "in O(1) memory"}}, json{{"action", "alternate"}}}) {
    json revision = change;
    revision["source"] = source;
    // Both changes start from the first answer, not from each other's result.
    revision["previousAnswer"] = first.text;
    auto refined = ask(json{{"kind", "shot"}, {"transcript", "Two sum"}, {"shotRevision", revision}});
    ASSERT_TRUE(refined.side_event("shot-source")) << change;
    EXPECT_EQ(*refined.side_event("shot-source"), source) << change;
    EXPECT_EQ(refined.finish_reasons, std::vector<std::string>{"stop"}) << change;
    texts.insert(refined.text);
  }
  // The first answer, the clarified one and the alternative must all differ, as equal texts would
  // merge in the set.
  EXPECT_EQ(texts.size(), 3u);
}

TEST_F(Answers, RefineAnswersCarryTheRefineHeaderAndDifferByAction) {
  // soup_call() is used because it answers the response headers, which ask() does not keep.
  auto refine = soup_call(
      service.base() + "/api/orchestrate",
      json{{"kind", "prose"}, {"transcript", "Why Rust?"}, {"refine", {{"action", "shorter"}, {"answer", "Because."}}}},
      key);
  EXPECT_EQ(refine.headers["x-companion-refine"], "1");
  EXPECT_EQ(refine.headers["Content-Type"], "text/event-stream");
  auto plain =
      soup_call(service.base() + "/api/orchestrate", json{{"kind", "prose"}, {"transcript", "Why Rust?"}}, key);
  EXPECT_FALSE(plain.headers.contains("x-companion-refine"));

  auto first = ask(json{{"kind", "prose"}, {"transcript", "Why Rust?"}}).text;
  // Each action reworks the same first answer, so the results can be compared with it and with one
  // another.
  auto refined = [&](const std::string& action) {
    return ask(json{
                   {"kind", "prose"}, {"transcript", "Why Rust?"}, {"refine", {{"action", action}, {"answer", first}}}})
        .text;
  };
  auto shorter = refined("shorter"), deeper = refined("deeper"), alternative = refined("alternative");
  EXPECT_LT(shorter.size(), first.size());
  // The deeper answer keeps the original whole and adds to it, so a longer text with another
  // beginning would fail.
  EXPECT_TRUE(deeper.starts_with(first) && deeper.size() > first.size()) << deeper;
  EXPECT_EQ((std::set<std::string>{first, shorter, deeper, alternative}).size(), 4u);
  EXPECT_EQ(refined("deeper"), deeper);  // the local responder is deterministic
}

TEST_F(Answers, ModelsNameTheLocalResponder) {
  auto models = service.call("GET", service.base() + "/api/models", nullptr, key).json_body()["models"];
  // No chat endpoint is configured, so the local responder is the only choice offered.
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["id"], "local");
}

// A service whose answers come from a scripted OpenAI-compatible endpoint.
class UpstreamAnswers : public ::testing::Test {
 protected:
  // Covers the shapes a chunk can take: a role without text, text alone, and text together with
  // the finish reason. Joined, the text is "A hash map maps keys to values."
  static constexpr const char* kStream =
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"A hash map \"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"maps keys to values.\"},\"finish_reason\":\"stop\"}]}\n\n"
      "data: [DONE]\n\n";

  // Runs after the members are built, so the service has started and the login is done before the
  // endpoint has a reply to give.
  UpstreamAnswers() { model.answer(200, kStream); }

  Streamed ask(const json& body) { return ask_service(service, key, body); }
  // What the endpoint was last sent.
  json sent() {
    auto request = model.last_request();
    // The body starts after the blank line that ends the headers, 4 characters long.
    return json::parse(request.substr(request.find("\r\n\r\n") + 4));
  }
  // Works only for messages whose content is plain text. With a screenshot the content is an array
  // and the conversion would throw, so that case reads sent() itself.
  std::string last_message() { return sent()["messages"].back()["content"]; }

  // The order of these members matters: the service's settings need the endpoint's port, and the
  // login needs the running service.
  quillora::testing::HttpTestServer model;
  ServiceProcess service{ServiceProcess::Settings{
      {"QUILLORA_CHAT_URL", "http://127.0.0.1:" + std::to_string(model.port()) + "/v1/chat/completions"},
      {"QUILLORA_CHAT_MODEL", "test-model"},
      {"QUILLORA_CHAT_KEY", "sk-test"}}};
  std::string key = service.login();
};

TEST_F(UpstreamAnswers, AConfiguredChatModelIsStreamedThrough) {
  auto answer = ask(json{{"kind", "skeleton"}, {"transcript", "What is a hash map?"}});
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.text, "A hash map maps keys to values.");
  EXPECT_EQ(answer.finish_reasons, std::vector<std::string>{"stop"});
  EXPECT_EQ(answer.events.back().data, "[DONE]");
  // The configured key reaches the endpoint as a bearer token; the user's own service key is a
  // different one.
  EXPECT_NE(model.last_request().find("Authorization: Bearer sk-test"), std::string::npos);
  auto body = sent();
  EXPECT_EQ(body["model"], "test-model");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(last_message(), "What is a hash map?");
  EXPECT_EQ(service.call("GET", service.base() + "/api/models", nullptr, key).json_body()["models"][0]["id"],
            "test-model");
}

TEST_F(UpstreamAnswers, TheActiveProfileAndItsFactsShapeTheInstructions) {
  auto call = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
    return service.call(method, service.base() + path, body, key).json_body();
  };
  // The instructions are built for each request, so every call asks a new question and reads the
  // first message the endpoint got.
  auto system = [&] {
    ask(json{{"kind", "prose"}, {"transcript", "Tell me about yourself"}});
    return sent()["messages"][0]["content"].get<std::string>();
  };
  std::string id = call("POST", "/api/profiles",
                        json{{"name", "Payments interview"},
                             {"about", "I led the payments team at Acme."},
                             {"them", "A fintech startup"},
                             {"consent", true}})["profile"]["id"];
  EXPECT_EQ(system().find("Payments interview"), std::string::npos);  // not active yet

  // The profile has not been changed since it was created, so its revision is still 1.
  call("POST", "/api/profiles/" + id + "/activate", json{{"expectedRevision", 1}});
  auto facts = call("POST", "/api/context/facts/extract")["facts"];
  auto instructions = system();
  // The leading dash marks a line from the fact list. Without it the search would also find the
  // same sentence in the text about the user.
  for (const char* said : {"Payments interview", "About the user:\nI led the payments team at Acme.",
                           "About the other side:\nA fintech startup", "- I led the payments team at Acme"}) {
    EXPECT_NE(instructions.find(said), std::string::npos) << said << " in " << instructions;
  }
  // The list is sent back whole with one status changed. The user's own text still holds the
  // sentence, so the check again looks for the dash.
  facts[0]["status"] = "rejected";
  call("PUT", "/api/context/facts", json{{"facts", facts}});
  EXPECT_EQ(system().find("- I led"), std::string::npos);
}

TEST_F(UpstreamAnswers, TheModelIsSentTheHistoryTheAnswerToReworkAndTheScreenshot) {
  ask(json{{"kind", "solution"},
           {"mode", "coding"},
           {"transcript", "Reverse a list"},
           {"history",
            {{{"role", "interviewer"}, {"text", "Let us write some code"}},
             {{"role", "assistant"}, {"text", "Two pointers"}},
             {{"role", "candidate"}, {"text", "I would walk it once"}},
             {{"role", "candidate"}, {"text", ""}}}}});
  auto messages = sent()["messages"];
  // The system message, three history entries and the question make five; the empty candidate line
  // is dropped.
  ASSERT_EQ(messages.size(), 5u) << messages;
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_NE(messages[0]["content"].get<std::string>().find("coding"), std::string::npos);
  EXPECT_EQ(messages[1], (json{{"role", "user"}, {"content", "Let us write some code"}}));
  EXPECT_EQ(messages[2], (json{{"role", "assistant"}, {"content", "Two pointers"}}));
  // Interviewer and candidate both go out as "user", so the prefix is what tells the model who
  // spoke.
  EXPECT_EQ(messages[3], (json{{"role", "user"}, {"content", "Candidate: I would walk it once"}}));
  EXPECT_EQ(messages[4], (json{{"role", "user"}, {"content", "Reverse a list"}}));

  std::set<std::string> reworks;
  for (const char* action : {"shorter", "deeper", "alternative"}) {
    ask(json{{"kind", "prose"},
             {"transcript", "Why Rust?"},
             {"refine", {{"action", action}, {"answer", "Because it is safe."}}}});
    auto rework = last_message();
    // The rework message must hold both the question and the earlier answer, since the model sees
    // no other copy of either in this request.
    EXPECT_NE(rework.find("Why Rust?"), std::string::npos) << action;
    EXPECT_NE(rework.find("Because it is safe."), std::string::npos) << action;
    reworks.insert(rework);
  }
  EXPECT_EQ(reworks.size(), 3u);  // each action asks for something else

  const std::string picture = "data:image/png;base64,iVBORw0KGgo=";
  ask(json{{"kind", "shot"},
           {"transcript", "What does it print?"},
           {"screenshot", picture},
           {"shot", {{"style", "brief"}, {"task", "output"}}}});
  // With a picture the content turns from a string into a list of parts, text first and image
  // second, and the data URL is passed on unchanged.
  EXPECT_EQ(sent()["messages"].back(),
            (json{{"role", "user"},
                  {"content", json::array({{{"type", "text"}, {"text", "What does it print?"}},
                                           {{"type", "image_url"}, {"image_url", {{"url", picture}}}}})}}));
}

TEST_F(UpstreamAnswers, AnUpstreamFailureEndsTheStreamWithAnErrorChunkThenDone) {
  const std::string some_text = "data: {\"choices\":[{\"delta\":{\"content\":\"A hash map \"}}]}\n\n";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string text;
    std::string error;
  };
  // The cases are a failure reported after some text, a stream that ends with neither a finish
  // reason nor "[DONE]", and an endpoint that refuses outright. Text that arrived before the
  // failure is kept.
  for (const auto& c : std::vector<Case>{
           {"an error mid-stream", 200, some_text + "data: {\"error\":{\"message\":\"overloaded\"}}\n\n", "A hash map ",
            "upstream: overloaded"},
           {"a stream cut short", 200, some_text, "A hash map ", "upstream: the answer stopped before its end"},
           {"a refusal", 500, "{\"error\":\"overloaded\"}", "", "upstream answered 500"},
       }) {
    model.answer(c.status, c.body);
    auto answer = ask(json{{"kind", "skeleton"}, {"transcript", "What is a hash map?"}});
    // The client gets 200 even when the endpoint answered 500; the failure shows only in the error
    // chunk.
    ASSERT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.text, c.text) << c.name;
    EXPECT_EQ(answer.error, c.error) << c.name;
    // Without a finish reason the client cannot take the partial text for a complete answer.
    EXPECT_TRUE(answer.finish_reasons.empty()) << c.name;
    ASSERT_GE(answer.events.size(), 2u) << c.name;
    EXPECT_EQ(json::parse(answer.events[answer.events.size() - 2].data)["type"], "error") << c.name;
    EXPECT_EQ(answer.events.back().data, "[DONE]") << c.name;
  }
}

// The same signed-in setup as Answers, on a service started with the switch that opens the fault
// endpoint.
class Faults : public Answers {
 protected:
  Faults() : Answers(ServiceProcess::Settings{{"QUILLORA_SERVICE_TEST_FAULTS", "1"}}) {}
  void set(const json& rules) {
    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(service.call("POST", service.origin() + "/__test/faults", json{{"rules", rules}}).status, 200);
  }
};

TEST_F(Faults, ChosenRoutesAnswerAStatusDropOrStopMidStream) {
  set(json::array({{{"path", "/api/v2/companion/api/me"}, {"status", 503}, {"times", 1}}}));
  // The rule applies once, so the first call gets 503 and the next one the real answer.
  EXPECT_EQ(service.call("GET", service.base() + "/api/me", nullptr, key).status, 503);
  EXPECT_EQ(service.call("GET", service.base() + "/api/me", nullptr, key).status, 200);

  set(json::array({{{"path", "/api/v2/companion/api/me"}, {"drop", true}}}));
  EXPECT_EQ(service.call("GET", service.base() + "/api/me", nullptr, key).status, 0);  // no answer at all

  set(json::array({{{"path", "/api/v2/companion/api/orchestrate"}, {"cutAfter", 3}}}));
  auto cut = ask(json{{"kind", "prose"}, {"transcript", "What is a hash map?"}});
  EXPECT_LE(cut.events.size(), 3u);
  // The emptiness check comes first because back() on an empty list is undefined.
  EXPECT_TRUE(cut.events.empty() || cut.events.back().data != "[DONE]");

  set(json::array({{{"path", "/api/v2/companion/api/models"}, {"delayMs", 300}}}));
  // A steady clock is not moved by changes to the system time. Only a lower bound is checked, so a
  // slow machine cannot fail the test.
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(service.call("GET", service.base() + "/api/models", nullptr, key).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
}

TEST(NoFaults, TheFaultEndpointDoesNotExistByDefault) {
  ServiceProcess service;
  // The call matches the one Faults makes; only the missing setting turns it into a 404.
  EXPECT_EQ(service.call("POST", service.origin() + "/__test/faults", json{{"rules", json::array()}}).status, 404);
}

TEST(Updates, ANewerSignedPackageIsOfferedOthersGet204) {
  // With no updates directory set there is nothing to offer, which is 204 and not an error.
  ServiceProcess without;
  EXPECT_EQ(without.call("GET", without.origin() + "/api/update/linux/x86_64/0.1.7").status, 204);

  // Declared before the service that reads it, so the directory is removed only after that service
  // is gone.
  quillora::testing::TempDir updates;
  // The unnamed stream closes at the end of the statement, so both files are complete before the
  // service starts.
  std::ofstream(updates.path() / "quillora-0.2.0") << "new program";
  std::ofstream(updates.path() / "update.json") << json{
      {"version", "0.2.0"}, {"notes", "Faster answers"}, {"package", "quillora-0.2.0"}, {"signature", "c2lnbmF0dXJl"}};
  ServiceProcess service(ServiceProcess::Settings{{"QUILLORA_SERVICE_UPDATES", updates.path().string()}});
  auto offered = service.call("GET", service.origin() + "/api/update/linux/x86_64/0.1.7");
  ASSERT_EQ(offered.status, 200);
  auto offer = offered.json_body();
  EXPECT_EQ(offer["version"], "0.2.0");
  EXPECT_EQ(offer["notes"], "Faster answers");
  EXPECT_EQ(offer["signature"], "c2lnbmF0dXJl");
  EXPECT_TRUE(offer["pub_date"].is_string());
  // The offered address is used exactly as given and needs no key.
  EXPECT_EQ(service.call("GET", offer["url"]).body, "new program");
  // A client already at 0.2.0 gets nothing, since only a higher version counts as an update. The
  // manifest next to the package is not handed out either.
  EXPECT_EQ(service.call("GET", service.origin() + "/api/update/linux/x86_64/0.2.0").status, 204);
  EXPECT_EQ(service.call("GET", service.origin() + "/updates/update.json").status, 404);
}

}  // namespace
}  // namespace quillora::service::testing
