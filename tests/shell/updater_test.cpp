/*
 * Tests the stages of an update: comparing versions, verifying a signed package, asking the
 * endpoint and downloading, and putting the new program in place. Signatures come from the
 * minisign command, run through the shell in a temporary directory, and are fed to
 * HttpUpdater::verify together with the package bytes. The network part talks to a loopback server
 * whose next answer is set before each request. The replacement part works on real files and also
 * kills a child process in the middle of an install.
 */
#include "shell/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "loopback_http.h"
#include "temp_dir.h"

namespace quillora::shell {
namespace {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The encoded length from sodium counts the closing NUL, so the buffer is one longer than the text
// and is cut at the first NUL. Three bytes, for example, give a buffer of 5 and a text of 4
// characters.
std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.find('\0'));
  return text;
}

// Keys and signatures made by Debian's minisign for each test run.
class Signer {
 public:
  // -W leaves the secret key without a password, so neither this command nor the later signing has
  // to ask for one.
  explicit Signer(std::filesystem::path dir) : dir_(std::move(dir)) { run("minisign -G -W -p key.pub -s key.sec"); }
  std::string public_key() const { return base64(read_file(dir_ / "key.pub")); }
  // The .minisig text of `package` with this trusted comment.
  std::string sign(const std::string& package, const std::string& trusted, bool legacy = false) const {
    // The file names are fixed, so a second call overwrites the package and signature of the
    // first; the result is returned as text for that reason. The trusted comment is put between
    // single quotes in the command and must not contain one.
    write_file(dir_ / "package", package);
    run("minisign -S -s key.sec -m package -t '" + trusted + "'" + (legacy ? " -l" : ""));
    return read_file(dir_ / "package.minisig");
  }

 private:
  void run(const std::string& command) const {
    // With its input from /dev/null a prompt ends at once instead of hanging the test run.
    std::string line = "cd '" + dir_.string() + "' && " + command + " </dev/null >/dev/null 2>&1";
    // A fatal assertion returns from run() only, which is why run() is void. The caller carries
    // on, and the test is marked as failed.
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  std::filesystem::path dir_;
};

class UpdateVerification : public ::testing::Test {
 protected:
  UpdateVerification() : signer(dir.path()), other(make_other()) {}
  // The second key pair needs a directory of its own, because Signer uses the same file names
  // everywhere. It is called from the initializer list, which works because dir is already built
  // by then.
  Signer make_other() {
    std::filesystem::create_directories(dir.path() / "other");
    return Signer(dir.path() / "other");
  }
  // An empty key stands for the signer's own public key. The whole .minisig text is encoded once
  // more in base64, the form in which UpdateInfo carries it. The url is filler, since the package
  // is passed in directly.
  Result<void> verify(const std::string& announced, const std::string& package, const std::string& signature_file,
                      std::string key = "") {
    HttpUpdater updater({.public_key = key.empty() ? signer.public_key() : key, .current_version = "0.1.7"});
    return updater.verify(UpdateInfo{.version = announced, .url = "u", .signature = base64(signature_file)}, package);
  }

  // The order of these members matters: both signers write their keys below dir while they are
  // constructed, so dir must be declared before them.
  testing::TempDir dir;
  Signer signer;
  Signer other;
  const std::string package = std::string(100000, 'p') + "end";
};

TEST(Versions, DottedNumbersCompareNumerically) {
  // As text "0.1.10" sorts before "0.1.9"; as numbers, 10 is greater than 9.
  EXPECT_TRUE(is_newer_version("0.1.10", "0.1.9"));
  EXPECT_TRUE(is_newer_version("1.0", "0.9.9"));
  EXPECT_FALSE(is_newer_version("0.1.7", "0.1.7"));
  EXPECT_FALSE(is_newer_version("0.1.6", "0.1.7"));
  // A suffix makes the version count as not newer, although 8 is greater than 7.
  EXPECT_FALSE(is_newer_version("0.1.8-beta", "0.1.7"));
  EXPECT_FALSE(is_newer_version("", "0.1.7"));
}

TEST_F(UpdateVerification, AGoodSignatureOfANewerVersionPasses) {
  EXPECT_TRUE(verify("0.1.8", package, signer.sign(package, "version:0.1.8")));
  // The version field is found between other fields of the trusted comment too.
  EXPECT_TRUE(verify("0.2.0", package, signer.sign(package, "timestamp:1765000000 version:0.2.0 file:quillora")));
}

// Every row spoils one thing and names part of the expected error, so a row passes only if the
// intended check did the refusing.
TEST_F(UpdateVerification, EveryTamperedInputIsRefused) {
  auto good = signer.sign(package, "version:0.1.8");
  std::string changed_package = package;
  changed_package[500] = 'q';
  std::string changed_comment = good;
  // 13 is the length of "version:0.1.8". The row below announces 0.1.9 as well, so the edited
  // comment agrees with it and just the comment's own signature can object.
  changed_comment.replace(changed_comment.find("version:0.1.8"), 13, "version:0.1.9");
  std::string short_signature = good;
  auto second_line = short_signature.find('\n') + 1;
  // The second line of a .minisig file is the signature in base64. Four characters stand for three
  // bytes, so the line keeps a valid length and decodes to 71 bytes instead of 74.
  short_signature.erase(second_line + 10, 4);
  struct Case {
    const char* what;
    std::string announced;
    std::string package;
    std::string signature;
    std::string key;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"package byte", "0.1.8", changed_package, good, "", "the package signature does not verify"},
           {"trusted comment", "0.1.9", package, changed_comment, "", "the trusted comment signature does not verify"},
           {"another key", "0.1.8", package, other.sign(package, "version:0.1.8"), "", "signed with another key"},
           {"legacy Ed", "0.1.8", package, signer.sign(package, "version:0.1.8", true), "", "only prehashed"},
           {"short signature", "0.1.8", package, short_signature, "", "malformed"},
           {"short key", "0.1.8", package, good, signer.public_key().substr(0, 100), "key"},
           {"same version", "0.1.7", package, signer.sign(package, "version:0.1.7"), "", "is not newer"},
           {"older version", "0.1.6", package, signer.sign(package, "version:0.1.6"), "", "is not newer"},
           {"announced differs", "0.1.9", package, good, "", "is not the announced version"},
       }) {
    auto verified = verify(c.announced, c.package, c.signature, c.key);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_THAT(verified.error(), ::testing::HasSubstr(c.error)) << c.what;
  }
  // Without a configured public key even the good signature is refused.
  HttpUpdater keyless({.current_version = "0.1.7"});
  EXPECT_FALSE(keyless.verify({.version = "0.1.8", .signature = base64(good)}, package));
}

TEST(UpdateService, ChecksTheEndpointAndDownloadsWithProgress) {
  testing::HttpTestServer server;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  HttpUpdater updater({.endpoint = base + "/api/update/{{target}}/{{arch}}/{{current_version}}",
                       .current_version = "0.1.7",
                       .release = false});
  EXPECT_THAT(updater.check_url(), ::testing::MatchesRegex(".*/api/update/linux/[a-z0-9_]+/0\\.1\\.7"));

  server.answer(204, "");
  auto none = updater.check();
  ASSERT_TRUE(none);
  // A 204 is a successful check that found no update: the result holds a value, and that value is
  // an empty optional.
  EXPECT_FALSE(*none);
  EXPECT_THAT(server.last_request(), ::testing::StartsWith("GET /api/update/linux/"));

  server.answer(
      200, R"({"version":"0.1.8","notes":"n","pub_date":"2026-12-15","url":")" + base + R"(/pkg","signature":"c2ln"})");
  auto found = updater.check();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.1.8");
  EXPECT_EQ((*found)->notes, "n");

  server.answer(500, "");
  EXPECT_EQ(updater.check().error(), "update server answered 500");

  server.answer(200, std::string(300000, 'x'));
  std::size_t received = 0;
  std::optional<std::uint64_t> total;
  // The callback gets the size of each chunk, not a running sum, so the test adds them up; the
  // length is that of the whole body.
  auto package = updater.download(**found, [&](std::size_t chunk, std::optional<std::uint64_t> length) {
    received += chunk;
    total = length;
  });
  ASSERT_TRUE(package);
  EXPECT_EQ(package->size(), 300000u);
  EXPECT_EQ(received, 300000u);
  EXPECT_EQ(total, 300000u);

  // The release setting is left at its default here, and the plain http address that worked above
  // is now refused.
  HttpUpdater release({.endpoint = base + "/api/update/{{target}}/{{arch}}/{{current_version}}"});
  EXPECT_THAT(release.check().error(), ::testing::StartsWith("the update endpoint must be an https URL"));
}

class ProgramReplacement : public ::testing::Test {
 protected:
  ProgramReplacement() {
    write_file(program, "old program");
    chmod(program.c_str(), 0755);
  }
  testing::TempDir dir;
  std::filesystem::path program = dir.path() / "quillora";
};

TEST_F(ProgramReplacement, TheNewProgramTakesThePlaceAndTheOldOneIsKept) {
  // A leftover temporary file must be gone after the next install, which the directory listing
  // below confirms.
  write_file(dir.path() / ".quillora.update-left", "from an install that was cut short");
  ASSERT_TRUE(replace_executable(program, "new program"));
  EXPECT_EQ(read_file(program), "new program");
  EXPECT_EQ(read_file(dir.path() / "quillora.previous"), "old program");
  struct stat info {};
  stat(program.c_str(), &info);
  // The mask drops the file type bits. The new program must have the mode 0755 that the fixture
  // gave the old one, or it could not be started.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("quillora", "quillora.previous"));

  EXPECT_FALSE(replace_executable(dir.path() / "missing" / "quillora", "x"));
}

TEST_F(ProgramReplacement, AnInstallKilledAtAnyMomentLeavesAWholeProgram) {
  // 64 MiB, so that writing it takes long enough for some of the delays to end in the middle of
  // it.
  const std::string big(64u << 20, 'n');
  for (int delay_ms : {0, 2, 10, 40, 150}) {
    write_file(program, "old program");
    pid_t child = fork();
    if (child == 0) {
      (void)replace_executable(program, big);
      // Leaves the child without running the exit handlers and flushing the output buffers copied
      // from the parent.
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(child, SIGKILL);
    // Once the child is reaped it can no longer write, so the file read next is final.
    waitpid(child, nullptr, 0);
    auto content = read_file(program);
    EXPECT_TRUE(content == "old program" || content == big) << "killed after " << delay_ms << " ms";
  }
}

}  // namespace
}  // namespace quillora::shell
