#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "meeting_fixture.h"

namespace quillora::service::testing {
namespace {

// A real PDF, written the way a PDF writer lays one out: one page per text (an
// empty text gives a page with nothing on it); `inflated` pages carry a
// compressed content stream that inflates to that many bytes of shown text.
std::string pdf_of(const std::vector<std::string>& pages, std::size_t inflated = 0) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto page = 4 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(page + 1) + " 0 R >>");
    std::string content = pages[i].empty() ? "" : "BT /F1 12 Tf 72 720 Td (" + pages[i] + ") Tj ET";
    if (inflated == 0) {
      objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
      continue;
    }
    std::string shown = "BT /F1 12 Tf 72 720 Td ";
    while (shown.size() < inflated) shown += "(AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA) Tj T* ";
    shown += "ET";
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
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  auto xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct Part {
  std::string name;
  std::string value;
  std::string filename;  // a file part when set
};

std::string multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& part : parts) {
    body += "--quillora-boundary\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.filename.empty())
      body += "; filename=\"" + part.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + part.value + "\r\n";
  }
  return body + "--quillora-boundary--\r\n";
}

class Profiles : public TwoAccounts {
 protected:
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

  SoupAnswer upload(const std::string& id, const std::string& filename, const std::string& bytes, std::int64_t revision,
                    const std::string& role = "about_me", const std::string& consent = "true") {
    return soup_post(service.base() + "/api/profiles/" + id + "/documents",
                     "multipart/form-data; boundary=quillora-boundary",
                     multipart({{"expectedRevision", std::to_string(revision), ""},
                                {"role", role, ""},
                                {"consent", consent, ""},
                                {"file", bytes, filename}}),
                     key);
  }

  json listed() { return get("/api/profiles").json_body(); }
};

TEST_F(Profiles, AreKeptPerAccountAndChangedOnlyFromTheirLatestRevision) {
  auto profile = create();
  std::string id = profile["id"];
  EXPECT_EQ(profile["editRevision"], 1);
  EXPECT_EQ(profile["documents"], json::array());
  EXPECT_EQ(listed()["profiles"][0]["documents"], 0);
  EXPECT_EQ(listed()["activeId"], nullptr);

  auto edited = update(id, json{{"brief", "Staff Go role"}, {"expectedRevision", 1}, {"consent", true}});
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(edited.json_body()["profile"]["editRevision"], 2);
  EXPECT_EQ(edited.json_body()["profile"]["brief"], "Staff Go role");

  // Another window still holding revision 1, a client that sends none, and another account.
  auto stale = update(id, json{{"brief", "Lost edit"}, {"expectedRevision", 1}, {"consent", true}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json_body()["code"], "profile_conflict");
  auto unversioned = update(id, json{{"brief", "Lost edit"}, {"consent", true}});
  EXPECT_EQ(unversioned.status, 428);
  EXPECT_EQ(unversioned.json_body()["code"], "profile_upgrade_required");
  EXPECT_EQ(service.call("GET", service.base() + "/api/profiles/" + id, nullptr, other_key).status, 404);
  EXPECT_EQ(
      service.call("DELETE", service.base() + "/api/profiles/" + id + "?expectedRevision=2", nullptr, other_key).status,
      404);
  EXPECT_EQ(get("/api/profiles/" + id).json_body()["profile"]["brief"], "Staff Go role");

  EXPECT_EQ(call("DELETE", "/api/profiles/" + id + "?expectedRevision=1").status, 409);
  EXPECT_EQ(call("DELETE", "/api/profiles/" + id + "?expectedRevision=2").json_body()["deleted"], true);
  EXPECT_EQ(listed()["profiles"], json::array());
}

TEST_F(Profiles, RefuseWhatTheyCannotKeep) {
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
  EXPECT_EQ(activate(first, 7).status, 409);
  auto active = activate(first, 1);
  ASSERT_EQ(active.status, 200) << active.body;
  EXPECT_EQ(active.json_body()["mode"], "sales");
  EXPECT_EQ(active.json_body()["context"], (json{{"cv", 17}, {"jd", 6}, {"knowledge", 14}}));
  EXPECT_GT(active.json_body()["promptShare"].get<double>(), 0.0);
  EXPECT_EQ(listed()["activeId"], first["id"]);

  ASSERT_EQ(activate(second, 1).status, 200);
  auto profiles = listed()["profiles"];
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
  EXPECT_GT(answer["document"]["chars"].get<int>(), 40);
  EXPECT_EQ(answer["profile"]["editRevision"], 2);

  auto notes = upload(id, "notes.md", "# Notes\nI like queues.", 2, "material");
  ASSERT_EQ(notes.status, 201u) << notes.body;
  EXPECT_EQ(json::parse(notes.body)["document"]["pages"], nullptr);
  EXPECT_EQ(listed()["profiles"][0]["documents"], 2);

  std::string document = answer["document"]["id"];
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
    auto refused = upload(id, c.filename, c.bytes, 1);
    EXPECT_EQ(refused.status, c.status) << c.why << ": " << refused.body;
    EXPECT_EQ(json::parse(refused.body, nullptr, false).value("code", ""), c.code) << c.why;
  }
  EXPECT_EQ(upload(id, "cv.txt", "I write Go.", 1, "about_me", "false").status, 400u);
  EXPECT_EQ(upload(id, "cv.txt", "I write Go.", 1, "owner").status, 400u);
  // Nothing of the refused ones was kept.
  EXPECT_EQ(get("/api/profiles/" + id).json_body()["profile"]["editRevision"], 1);

  for (int i = 0; i < 5; ++i) ASSERT_EQ(upload(id, "note.txt", "I write Go.", 1 + i).status, 201u) << i;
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
  ASSERT_EQ(upload(id, "cv.txt", "My main language is Go.", 1).status, 201u);

  auto drawn = post("/api/context/facts/extract").json_body();
  ASSERT_EQ(drawn["facts"].size(), 2u) << drawn;
  EXPECT_EQ(drawn["facts"][0]["statement"], "I led the payments team at Acme from 2019 to 2022");
  EXPECT_EQ(drawn["facts"][0]["period"], "2019");
  EXPECT_EQ(drawn["facts"][0]["status"], "extracted");
  EXPECT_EQ(drawn["stale"], false);

  auto facts = drawn["facts"];
  facts[0]["status"] = "confirmed";
  facts[1]["status"] = "rejected";
  ASSERT_EQ(call("PUT", "/api/context/facts", json{{"facts", facts}}).status, 200);
  EXPECT_EQ(call("PUT", "/api/context/facts", json{{"facts", {{{"statement", "x"}, {"status", "maybe"}}}}}).status,
            400);

  update(id, json{{"brief", "Payments"}, {"expectedRevision", 2}, {"consent", true}});
  EXPECT_EQ(get("/api/context/facts").json_body()["stale"], true);
  auto again = post("/api/context/facts/extract").json_body();
  ASSERT_EQ(again["facts"].size(), 2u) << again;
  EXPECT_EQ(again["facts"][0]["status"], "confirmed");
  EXPECT_EQ(again["facts"][1]["status"], "rejected");
  EXPECT_EQ(again["stale"], false);

  ASSERT_EQ(post("/api/account/delete-data").status, 200);
  EXPECT_EQ(listed()["profiles"], json::array());
  EXPECT_EQ(get("/api/context/facts").json_body()["facts"], json::array());
}

}  // namespace
}  // namespace quillora::service::testing
