/*
 * Drives a running service over HTTP to check how an account's profiles, their uploaded documents
 * and the facts drawn from them are kept, changed and refused. Edits and uploads name the revision
 * they start from, and an accepted one raises it by one, so the tests pass numbers that depend on
 * the calls made before. PDF files are built in memory and sent as multipart forms. The later
 * tests put a shell script in place of the service's PDF reader and steer it through files in a
 * temporary directory, which lets them hold, count and time the reader's runs.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "eventually.h"
#include "meeting_fixture.h"

namespace quillora::service::testing {
namespace {

// A real PDF, written the way a PDF writer lays one out: one page per text (an
// empty text gives a page with nothing on it); `inflated` pages carry a
// compressed content stream that inflates to that many bytes of shown text.
std::string pdf_of(const std::vector<std::string>& pages, std::size_t inflated = 0) {
  // Object numbers are the index plus one. The second slot, the page tree, stays empty until the
  // loop has gathered the page references it must list.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Objects 1 to 3 are the catalog, the page tree and the font, and each page then takes two:
    // the first page is object 4 with its content in 5, the second 6 and 7.
    auto page = 4 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(page + 1) + " 0 R >>");
    // The text goes into a PDF string without escaping, so callers must not pass backslashes or
    // unbalanced parentheses.
    std::string content = pages[i].empty() ? "" : "BT /F1 12 Tf 72 720 Td (" + pages[i] + ") Tj ET";
    if (inflated == 0) {
      objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
      continue;
    }
    // For an inflated page the caller's text is not used; the same line is repeated until the
    // stream reaches the wanted size.
    std::string shown = "BT /F1 12 Tf 72 720 Td ";
    while (shown.size() < inflated) shown += "(AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA) Tj T* ";
    shown += "ET";
    // The buffer starts at zlib's upper bound, compress2 stores the real length in packed_size,
    // and the resize cuts off the unused tail. Such repetitive text packs so well that the file
    // stays small.
    std::string packed(compressBound(shown.size()), '\0');
    auto packed_size = static_cast<uLongf>(packed.size());
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(shown.data()),
              shown.size(), 9);
    packed.resize(packed_size);
    objects.push_back("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
                      "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The cross-reference table needs the byte position of each object, so it is noted just before
    // the object is appended.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  auto xref = pdf.size();
  // The count is one above the number of objects because the table begins with the reserved entry
  // for object 0.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char line[32];
    // A table entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, a space and the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// One field of an upload form; without a filename it is sent as a plain value.
struct Part {
  std::string name;
  std::string value;
  std::string filename;  // a file part when set
};

// The boundary must be the one upload() names in its content type, and it must not occur inside a
// value.
std::string multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& part : parts) {
    body += "--quillora-boundary\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.filename.empty())
      body += "; filename=\"" + part.filename + "\"\r\nContent-Type: application/octet-stream";
    // The empty line ends the part's headers; the line break after the value belongs to the next
    // boundary and not to the value.
    body += "\r\n\r\n" + part.value + "\r\n";
  }
  return body + "--quillora-boundary--\r\n";
}

// Short ways to make, edit and upload to profiles. create() insists on success, while update() and
// upload() return the raw answer so that refusals can be checked.
class Profiles : public TwoAccounts {
 protected:
  explicit Profiles(ServiceProcess::Settings settings = {}) : TwoAccounts(std::move(settings)) {}

  // The given fields replace the defaults one by one, so a test names only what matters to it. A
  // new profile starts at revision 1.
  json create(const json& fields = json::object()) {
    json body{{"name", "Backend interview"}, {"mode", "coding"}, {"brief", "Senior Go role"}, {"consent", true}};
    body.update(fields);
    auto made = post("/api/profiles", body);
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json_body()["profile"];
  }

  ServiceProcess::Answer update(const std::string& id, const json& body) {
    return call("PUT", "/api/profiles/" + id, body);
  }

  // The revision must be the profile's current one, and an accepted upload raises it. An empty
  // `as` sends the file from the fixture's own account.
  SoupAnswer upload(const std::string& id, const std::string& filename, const std::string& bytes, std::int64_t revision,
                    const std::string& role = "about_me", const std::string& consent = "true",
                    const std::string& as = "") {
    return soup_post(service.base() + "/api/profiles/" + id + "/documents",
                     "multipart/form-data; boundary=quillora-boundary",
                     multipart({{"expectedRevision", std::to_string(revision), ""},
                                {"role", role, ""},
                                {"consent", consent, ""},
                                {"file", bytes, filename}}),
                     as.empty() ? key : as);
  }

  json listed() { return get("/api/profiles").json_body(); }
};

TEST_F(Profiles, AreKeptPerAccountAndChangedOnlyFromTheirLatestRevision) {
  auto profile = create();
  std::string id = profile["id"];
  EXPECT_EQ(profile["editRevision"], 1);
  EXPECT_EQ(profile["documents"], json::array());
  // The list gives only the number of documents, while a single profile carries them as an array.
  EXPECT_EQ(listed()["profiles"][0]["documents"], 0);
  EXPECT_EQ(listed()["activeId"], nullptr);

  auto edited = update(id, json{{"brief", "Staff Go role"}, {"expectedRevision", 1}, {"consent", true}});
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(edited.json_body()["profile"]["editRevision"], 2);
  EXPECT_EQ(edited.json_body()["profile"]["brief"], "Staff Go role");

  // Another window still holding revision 1, a client that sends none, and another account.
  auto stale = update(id, json{{"brief", "Lost edit"}, {"expectedRevision", 1}, {"consent", true}});
  // An outdated revision is a conflict, whereas a missing one gets its own status and code, so a
  // client that sends none can be told to upgrade.
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json_body()["code"], "profile_conflict");
  auto unversioned = update(id, json{{"brief", "Lost edit"}, {"consent", true}});
  EXPECT_EQ(unversioned.status, 428);
  EXPECT_EQ(unversioned.json_body()["code"], "profile_upgrade_required");
  // Another account gets 404, as for a profile that does not exist. The delete below names the
  // right revision, so only ownership can be what stops it.
  EXPECT_EQ(service.call("GET", service.base() + "/api/profiles/" + id, nullptr, other_key).status, 404);
  EXPECT_EQ(
      service.call("DELETE", service.base() + "/api/profiles/" + id + "?expectedRevision=2", nullptr, other_key).status,
      404);
  // Shows that none of the refused calls changed the text.
  EXPECT_EQ(get("/api/profiles/" + id).json_body()["profile"]["brief"], "Staff Go role");

  // Deleting follows the same rule as editing: revision 1 is out of date after the edit, and 2 is
  // current.
  EXPECT_EQ(call("DELETE", "/api/profiles/" + id + "?expectedRevision=1").status, 409);
  EXPECT_EQ(call("DELETE", "/api/profiles/" + id + "?expectedRevision=2").json_body()["deleted"], true);
  EXPECT_EQ(listed()["profiles"], json::array());
}

TEST_F(Profiles, RefuseWhatTheyCannotKeep) {
  // The lengths are one above the limit, so that a limit off by one would show.
  const std::pair<const char*, json> refused[] = {
      {"no consent", {{"consent", false}}},
      {"a name over 80 characters", {{"name", std::string(81, 'n')}}},
      {"a blank name", {{"name", "   "}}},
      {"an unknown mode", {{"mode", "poker"}}},
      {"a brief over 4,000 characters", {{"brief", std::string(4001, 'b')}}},
  };
  for (const auto& [why, fields] : refused) {
    json body{{"name", "Backend interview"}, {"consent", true}};
    body.update(fields);
    EXPECT_EQ(post("/api/profiles", body).status, 400) << why;
  }
  // All ten must succeed, which also shows that the refused profiles above took up no places.
  for (int i = 0; i < 10; ++i) create(json{{"name", "Profile " + std::to_string(i)}});
  auto eleventh = post("/api/profiles", json{{"name", "One more"}, {"consent", true}});
  EXPECT_EQ(eleventh.status, 409);
  EXPECT_EQ(eleventh.json_body()["code"], "profile_limit");
}

TEST_F(Profiles, OneIsActiveAndItsModeAndContextAreAnswered) {
  auto first = create(json{{"mode", "sales"}, {"about", "I sell databases."}, {"them", "A bank"}});
  auto second = create();
  auto activate = [&](const json& profile, std::int64_t revision) {
    return post("/api/profiles/" + profile["id"].get<std::string>() + "/activate",
                json{{"expectedRevision", revision}});
  };
  // The profile is at revision 1, so 7 is refused even though it is higher: the revision must
  // match, not merely be recent enough.
  EXPECT_EQ(activate(first, 7).status, 409);
  auto active = activate(first, 1);
  ASSERT_EQ(active.status, 200) << active.body;
  EXPECT_EQ(active.json_body()["mode"], "sales");
  EXPECT_EQ(active.json_body()["context"], (json{{"cv", 17}, {"jd", 6}, {"knowledge", 14}}));
  EXPECT_GT(active.json_body()["promptShare"].get<double>(), 0.0);
  EXPECT_EQ(listed()["activeId"], first["id"]);

  ASSERT_EQ(activate(second, 1).status, 200);
  auto profiles = listed()["profiles"];
  // Activating the second profile also switches the first one off.
  EXPECT_EQ(profiles[0]["active"], false);
  EXPECT_EQ(profiles[1]["active"], true);
  EXPECT_TRUE(profiles[1]["lastUsedAt"].is_string());
  EXPECT_EQ(profiles[1]["editRevision"], 1);  // activating is not an edit
}

TEST_F(Profiles, KeepTheTextOfUploadedDocuments) {
  auto profile = create();
  std::string id = profile["id"];
  auto uploaded = upload(id, "Resume.PDF", pdf_of({"Go developer since 2015", "Led the payments team"}), 1);
  ASSERT_EQ(uploaded.status, 201u) << uploaded.body;
  auto answer = json::parse(uploaded.body);
  EXPECT_EQ(answer["document"]["filename"], "Resume.PDF");
  EXPECT_EQ(answer["document"]["role"], "about_me");
  EXPECT_EQ(answer["document"]["status"], "ready");
  EXPECT_EQ(answer["document"]["pages"], 2);
  // The two pages hold 23 and 21 characters, so more than 40 is reached only when the text of both
  // was read.
  EXPECT_GT(answer["document"]["chars"].get<int>(), 40);
  EXPECT_EQ(answer["profile"]["editRevision"], 2);

  auto notes = upload(id, "notes.md", "# Notes\nI like queues.", 2, "material");
  ASSERT_EQ(notes.status, 201u) << notes.body;
  // Plain text has no pages, so the count is null and not 0 or 1.
  EXPECT_EQ(json::parse(notes.body)["document"]["pages"], nullptr);
  EXPECT_EQ(listed()["profiles"][0]["documents"], 2);

  std::string document = answer["document"]["id"];
  // The two uploads brought the revision from 1 to 3, so 2 is refused and the same call with 3
  // goes through.
  EXPECT_EQ(call("DELETE", "/api/profiles/" + id + "/documents/" + document + "?expectedRevision=2").status, 409);
  auto removed = call("DELETE", "/api/profiles/" + id + "/documents/" + document + "?expectedRevision=3");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.json_body()["profile"]["documents"].size(), 1u);
}

TEST_F(Profiles, RefuseDocumentsTheyCannotRead) {
  std::string id = create()["id"];
  struct Case {
    const char* why;
    std::string filename, bytes;
    unsigned status;
    const char* code;
  };
  // Status 413 is for an upload too big to take in, while 422 means the file arrived but its
  // content could not be used. The PDF with 64 MiB of text is small as a file, so it has to be
  // caught while it is read. An unsupported file type is a bad request.
  const Case cases[] = {
      {"over 20 MiB", "big.txt", std::string(20 * 1024 * 1024 + 1, 'a'), 413, "too_large"},
      {"a program named .pdf", "cv.pdf", "MZ\x90\x00\x03 this is not a PDF", 422, "unreadable"},
      {"a broken PDF", "cv.pdf", "%PDF-1.4\nnothing else", 422, "unreadable"},
      {"a PDF without text", "scan.pdf", pdf_of({""}), 422, "no_text"},
      {"a PDF that inflates into gigabytes of text", "bomb.pdf", pdf_of({"x"}, 64 * 1024 * 1024), 422, "too_large"},
      {"a program", "setup.exe", "MZ", 400, "invalid_request"},
      {"text that is not UTF-8", "notes.txt", "\xff\xfe\xfa", 422, "unreadable"},
  };
  for (const auto& c : cases) {
    // Revision 1 stays right for each case because a refused upload does not raise it.
    auto refused = upload(id, c.filename, c.bytes, 1);
    EXPECT_EQ(refused.status, c.status) << c.why << ": " << refused.body;
    EXPECT_EQ(json::parse(refused.body, nullptr, false).value("code", ""), c.code) << c.why;
  }
  // The file itself is fine in both calls; first the missing consent and then the unknown role is
  // the cause.
  EXPECT_EQ(upload(id, "cv.txt", "I write Go.", 1, "about_me", "false").status, 400u);
  EXPECT_EQ(upload(id, "cv.txt", "I write Go.", 1, "owner").status, 400u);
  // Nothing of the refused ones was kept.
  EXPECT_EQ(get("/api/profiles/" + id).json_body()["profile"]["editRevision"], 1);

  // Each accepted file moves the revision on by one, so the five uploads go from 1 to 5 and leave
  // the profile at 6.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(upload(id, "note.txt", "I write Go.", 1 + i).status, 201u) << i;
  // Names the current revision, so the 409 comes from the limit of five documents and not from an
  // outdated edit; the code tells the two apart.
  auto sixth = upload(id, "note.txt", "I write Go.", 6);
  EXPECT_EQ(sixth.status, 409u);
  EXPECT_EQ(json::parse(sixth.body)["code"], "profile_limit");
  // The refused file left the revision where it was: the next edit from it still goes through.
  EXPECT_EQ(get("/api/profiles/" + id).json_body()["profile"]["editRevision"], 6);
}

TEST_F(Profiles, FactsAreDrawnFromTheActiveProfileAndKeepTheUsersVerdicts) {
  EXPECT_EQ(post("/api/context/facts/extract").status, 400);  // no active profile yet
  auto profile = create(json{{"about", "I led the payments team at Acme from 2019 to 2022. The office had plants."}});
  std::string id = profile["id"];
  ASSERT_EQ(post("/api/profiles/" + id + "/activate", json{{"expectedRevision", 1}}).status, 200);
  // Revision 1 is still current because activating did not raise it; this upload makes it 2, which
  // the later edit relies on.
  ASSERT_EQ(upload(id, "cv.txt", "My main language is Go.", 1).status, 201u);

  auto drawn = post("/api/context/facts/extract").json_body();
  // The profile and its document offer three sentences, but only two become facts.
  ASSERT_EQ(drawn["facts"].size(), 2u) << drawn;
  EXPECT_EQ(drawn["facts"][0]["statement"], "I led the payments team at Acme from 2019 to 2022");
  // The statement names two years, and the period is the first of them.
  EXPECT_EQ(drawn["facts"][0]["period"], "2019");
  EXPECT_EQ(drawn["facts"][0]["status"], "extracted");
  EXPECT_EQ(drawn["stale"], false);

  auto facts = drawn["facts"];
  facts[0]["status"] = "confirmed";
  facts[1]["status"] = "rejected";
  ASSERT_EQ(call("PUT", "/api/context/facts", json{{"facts", facts}}).status, 200);
  // A verdict the service does not know is refused with 400.
  EXPECT_EQ(call("PUT", "/api/context/facts", json{{"facts", {{{"statement", "x"}, {"status", "maybe"}}}}}).status,
            400);

  // Any new text in the profile could change the facts, so after this edit they are reported as
  // stale until they are drawn again.
  update(id, json{{"brief", "Payments"}, {"expectedRevision", 2}, {"consent", true}});
  EXPECT_EQ(get("/api/context/facts").json_body()["stale"], true);
  auto again = post("/api/context/facts/extract").json_body();
  ASSERT_EQ(again["facts"].size(), 2u) << again;
  // Drawing again finds the same statements and must not set the user's verdicts back to
  // "extracted".
  EXPECT_EQ(again["facts"][0]["status"], "confirmed");
  EXPECT_EQ(again["facts"][1]["status"], "rejected");
  EXPECT_EQ(again["stale"], false);

  ASSERT_EQ(post("/api/account/delete-data").status, 200);
  EXPECT_EQ(listed()["profiles"], json::array());
  EXPECT_EQ(get("/api/context/facts").json_body()["facts"], json::array());
}

// The service's pdftotext, stood in for by a script first on its PATH: each run
// notes its process id, then does what the test asks: write a page of text,
// wait for the test's word first (10 s at most), or never finish.
class StandInReader {
 protected:
  StandInReader() {
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    // The script reads this file on each run, so it has to exist before the first one.
    set_reader_mode("text");
    std::ofstream script(bin / "pdftotext");
    // The output path is the last argument, which the eval line picks out. With "hang", exec makes
    // the sleep take over the shell's own process id, so the id noted in the runs file is that of
    // the process the service has to kill. With "wait", 1000 steps of 0.01 s make the limit of 10
    // s.
    script << "#!/bin/sh\n"
           << "echo $$ >> '" << (dir_.path() / "runs").string() << "'\n"
           << "eval output=\\${$#}\n"
           << "case $(cat '" << (dir_.path() / "mode").string() << "') in\n"
           << "  hang) exec sleep 30 ;;\n"
           << "  wait) for i in $(seq 1000); do [ -e '" << (dir_.path() / "go").string()
           << "' ] && break; sleep 0.01; done ;;\n"
           << "esac\n"
           << "printf 'Stand-in page\\f' > \"$output\"\n";
    // Flushes the script to disk before it is made executable; a file still open for writing could
    // not be run.
    script.close();
    std::filesystem::permissions(bin / "pdftotext", std::filesystem::perms::owner_all);
  }

  // The script's directory comes first and so hides the real reader, while the rest of PATH is
  // kept for the tools the script calls. One reader and one queue place mean that a third file at
  // the same time finds no room.
  ServiceProcess::Settings reader_settings(const std::string& read_ms) const {
    const char* path = std::getenv("PATH");
    return {{"PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
            {"QUILLORA_DOCUMENT_READERS", "1"},
            {"QUILLORA_DOCUMENT_QUEUE", "1"},
            {"QUILLORA_DOCUMENT_READ_MS", read_ms}};
  }

  // The temporary stream is closed at the end of the statement, so the mode is on disk before the
  // next upload can start a reader.
  void set_reader_mode(const std::string& mode) const { std::ofstream(dir_.path() / "mode") << mode; }
  void release_reader() const { std::ofstream(dir_.path() / "go") << "go"; }

  // The process ids of the reader's runs so far.
  std::vector<pid_t> reader_runs() const {
    // Before the first run there is no file, so the loop reads nothing and the list is empty.
    std::vector<pid_t> runs;
    std::ifstream log(dir_.path() / "runs");
    for (pid_t pid = 0; log >> pid;) runs.push_back(pid);
    return runs;
  }

 private:
  quillora::testing::TempDir dir_;
};

// The order of the bases matters: the script must exist before the Profiles base starts a service
// with it on its PATH, and the directory is removed only after that service is gone.
class DocumentReading : protected StandInReader, public Profiles {
 protected:
  // The default limit of 30 s is longer than the script's 10 s wait, so a held reader does not run
  // into it.
  explicit DocumentReading(const std::string& read_ms = "30000") : Profiles(reader_settings(read_ms)) {}

  const std::string pdf = pdf_of({"Go developer since 2015"});
};

TEST_F(DocumentReading, StartsOnlyForTheOwnersProfileWithRoomForTheFile) {
  std::string id = create()["id"];
  ASSERT_EQ(upload(id, "cv.pdf", pdf, 1).status, 201u);
  // The baseline for the end of the test, where the count must still be 1: refused uploads and
  // text files start no reader.
  ASSERT_EQ(reader_runs().size(), 1u);

  struct Case {
    const char* why;
    std::string as;
    std::int64_t revision;
    unsigned status;
    const char* code;
  };
  // Each case has one fault: the foreign upload names the current revision 2, and the owner's
  // upload names the old revision 1.
  const Case refused[] = {
      {"another account's upload", other_key, 2, 404, "not_found"},
      {"an upload from a revision that moved on", key, 1, 409, "profile_conflict"},
  };
  for (const auto& c : refused) {
    auto answer = upload(id, "cv.pdf", pdf, c.revision, "about_me", "true", c.as);
    EXPECT_EQ(answer.status, c.status) << c.why << ": " << answer.body;
    EXPECT_EQ(json::parse(answer.body, nullptr, false).value("code", ""), c.code) << c.why;
  }
  // With the PDF from above these four make five documents and bring the revision to 6, so the
  // next upload can fail only on the limit.
  for (int revision = 2; revision <= 5; ++revision) ASSERT_EQ(upload(id, "note.txt", "Go.", revision).status, 201u);
  auto sixth = upload(id, "cv.pdf", pdf, 6);
  EXPECT_EQ(sixth.status, 409u);
  EXPECT_EQ(json::parse(sixth.body)["code"], "profile_limit");

  // The refusals came before any reading, so a file that cannot be kept costs no reader.
  EXPECT_EQ(reader_runs().size(), 1u);
}

TEST_F(DocumentReading, AReadBeyondTheQueueIsRefusedAtOnce) {
  set_reader_mode("wait");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(create(json{{"name", "Profile " + std::to_string(i)}})["id"]);
  // The id is copied into the task because it runs on another thread, perhaps after the caller's
  // reference has gone.
  auto send = [&](const std::string& id) {
    return std::async(std::launch::async, [this, id] { return upload(id, "cv.pdf", pdf, 1); });
  };
  auto reading = send(ids[0]);
  // The first file must hold the reader before the others are sent; otherwise any of the three
  // could be the one refused.
  ASSERT_TRUE(quillora::testing::eventually([&] { return reader_runs().size() == 1; }));
  // With the one reader held, one of these two waits in the queue and the other finds no room.
  std::future<SoupAnswer> more[] = {send(ids[1]), send(ids[2])};
  // A wait of zero seconds only looks whether an answer is there and leaves it in its future to be
  // fetched later.
  auto answered = [&] {
    return std::ranges::find_if(
        more, [](auto& answer) { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  };
  bool refused_while_held = quillora::testing::eventually([&] { return answered() != std::end(more); });
  // Noted before the release, because afterwards both uploads will be answered and the refused one
  // could no longer be told by being first.
  auto first_answered = answered();
  // Comes before the checks, so that a failing one does not leave the uploads held: the futures
  // wait for their tasks when they are destroyed.
  release_reader();

  EXPECT_TRUE(refused_while_held);
  ASSERT_NE(first_answered, std::end(more));
  auto refused = first_answered->get();
  EXPECT_EQ(refused.status, 503u) << refused.body;
  EXPECT_EQ(json::parse(refused.body, nullptr, false).value("code", ""), "busy");
  EXPECT_EQ(reading.get().status, 201u);
  // Picks the other of the two, which waited in the queue and was read once the reader was free.
  EXPECT_EQ(more[first_answered == std::begin(more) ? 1 : 0].get().status, 201u);
  // Three files were sent but only two runs were noted, so the refused one never reached a reader.
  EXPECT_EQ(reader_runs().size(), 2u);
}

// Sets the time limit to 1 s, far below the 30 s the hanging script sleeps, so that the limit and
// not the script ends the read.
class HungDocumentReading : public DocumentReading {
 protected:
  HungDocumentReading() : DocumentReading("1000") {}
};

TEST_F(HungDocumentReading, EndsPastTheTimeLimitWithTheReaderKilled) {
  set_reader_mode("hang");
  std::string id = create()["id"];
  auto slow = upload(id, "cv.pdf", pdf, 1);
  EXPECT_EQ(slow.status, 422u) << slow.body;
  EXPECT_EQ(json::parse(slow.body, nullptr, false).value("code", ""), "too_slow");
  auto runs = reader_runs();
  ASSERT_EQ(runs.size(), 1u);
  // Signal 0 only asks whether the process exists. A killed child that nobody has waited for still
  // counts as existing, so -1 shows that the service also collected it.
  EXPECT_EQ(kill(runs[0], 0), -1) << "the reader still runs";
  // Its place is free for the next file.
  EXPECT_EQ(upload(id, "notes.txt", "I write Go.", 1).status, 201u);
}

}  // namespace
}  // namespace quillora::service::testing
