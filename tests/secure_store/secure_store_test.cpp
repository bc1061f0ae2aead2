/*
 * Checks a store that keeps one record in the keychain and treats a JSON file as a fallback to
 * read from. Loading prefers the keychain copy, and a record found only in the file is moved into
 * the keychain; persisting writes the keychain and clears the file. The tests set up both places
 * by hand, then look at what a load or persist left in each.
 */
#include "secure_store/secure_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "secure_store/keychain_memory.h"
#include "temp_dir.h"

namespace quillora::secure_store {
namespace {

class SecureStoreTest : public ::testing::Test {
 protected:
  SecureStoreTest() {
    auto owned = std::make_unique<MemoryKeychain>();
    // The store takes ownership, so this plain pointer is kept to inspect and steer the keychain;
    // it is valid as long as the store lives.
    keychain = owned.get();
    store = std::make_unique<SecureStore>(std::move(owned), directory());
  }

  std::filesystem::path directory() const { return dir.path() / "data" / "ai.quillora.app"; }
  std::filesystem::path file() const { return directory() / "secure_storage.json"; }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(directory());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the store reads it.
    std::ofstream(file()) << text;
  }

  testing::TempDir dir;
  MemoryKeychain* keychain;
  std::unique_ptr<SecureStore> store;
};

constexpr const char* kRecord =
    R"({"license_key":"key-1","account":{"id":"a1"},"instance_id":"inst","selected_quillora_model":"fast"})";

TEST(StoredForm, AllFourMembersInOrderAbsentOnesNullOthersIgnored) {
  auto parsed = parse_stored_text(R"({"instance_id":"inst","extra":1,"account":null})");
  ASSERT_TRUE(parsed);
  // A missing member and a null one read the same, yet a value of the wrong type fails the whole
  // parse below.
  EXPECT_FALSE(parsed->license_key);
  EXPECT_FALSE(parsed->account);
  EXPECT_EQ(*to_stored_text(*parsed),
            R"({"license_key":null,"account":null,"instance_id":"inst","selected_quillora_model":null})");
  EXPECT_FALSE(parse_stored_text(R"({"license_key":5})"));
  EXPECT_FALSE(parse_stored_text("[]"));
}

TEST_F(SecureStoreTest, ACleanMachineHasNoRecordAndOnlyTheDirectory) {
  auto loaded = store->load();
  ASSERT_TRUE(loaded);
  // Two layers: the outer result says that loading worked, the inner optional that there is a
  // record.
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(std::filesystem::is_directory(directory()));
  EXPECT_TRUE(std::filesystem::is_empty(directory()));
  EXPECT_FALSE(keychain->text);
}

TEST_F(SecureStoreTest, AFallbackFileMovesIntoTheKeychain) {
  write_file(kRecord);
  auto loaded = store->load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->license_key, "key-1");
  EXPECT_EQ(keychain->text, kRecord);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SecureStoreTest, AWhitespaceFileIsNoRecordAndACorruptOneStays) {
  write_file(" \n\t\n");
  EXPECT_FALSE(*store->load());
  write_file("{not json");
  auto loaded = store->load();
  // Text that cannot be parsed is an error, not an absent record, and the file is kept so its
  // content is not lost.
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to parse storage file: "));
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(SecureStoreTest, TheKeychainCopyWinsAndTheStaleFileGoes) {
  keychain->text = kRecord;
  write_file(R"({"license_key":"old"})");
  EXPECT_EQ((*store->load())->license_key, "key-1");
  EXPECT_FALSE(std::filesystem::exists(file()));

  keychain->text = "garbage";
  auto loaded = store->load();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to parse keychain storage: "));
}

TEST_F(SecureStoreTest, WithoutAKeychainNothingIsWrittenAnywhere) {
  keychain->available = false;
  auto persisted = store->persist({.license_key = "key-2"});
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error(), "Keychain write failed: no keyring");
  EXPECT_TRUE(std::filesystem::is_empty(directory()));
  EXPECT_FALSE(*store->load());

  write_file(kRecord);  // a file from an earlier time is still read, and stays
  EXPECT_EQ((*store->load())->instance_id, "inst");
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(SecureStoreTest, AFailedWriteRemovesTheOldKeychainCopy) {
  keychain->text = kRecord;
  keychain->refuse_writes = true;
  ASSERT_FALSE(store->persist({}));  // a sign-out that could not be written
  // Were the old copy left, the next load would bring the signed-out licence back.
  EXPECT_FALSE(keychain->text);
  EXPECT_FALSE(*store->load());
}

TEST_F(SecureStoreTest, PersistWritesTheWholeRecordAndClearsAStaleFile) {
  write_file(R"({"license_key":"old"})");
  ASSERT_TRUE(store->persist({.license_key = "key-3", .account = json{{"id", "a3"}}}));
  // Members not given are written as null rather than left out.
  EXPECT_EQ(keychain->text,
            R"({"license_key":"key-3","account":{"id":"a3"},"instance_id":null,"selected_quillora_model":null})");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace quillora::secure_store
