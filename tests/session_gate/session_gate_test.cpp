/*
 * Checks the commands that read, save and remove the stored session values, with an in-memory
 * keychain behind them. A save may name the session generation and licence key it is based on, and
 * is refused as stale_session when either no longer matches. SESSION is shared by the tests in
 * this process, so they compare against a generation they have just read or begun, not fixed
 * numbers. The helpers run each command on the runtime and block until its result is there.
 */
#include "session_gate/session_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "run_task.h"
#include "secure_store/keychain_memory.h"
#include "shell/sim/main_loop_sim.h"
#include "shell/sim/tray_sim.h"
#include "shell/sim/window_sim.h"
#include "temp_dir.h"

namespace quillora::session_gate {
namespace {

using testing::run_task;

class SessionGateTest : public ::testing::Test {
 protected:
  SessionGateTest() : app(loop, windows, desktop, tray, runtime) {
    auto owned = std::make_unique<secure_store::MemoryKeychain>();
    keychain = owned.get();
    app.states().emplace<secure_store::SecureStore>(std::move(owned), dir.path());
  }

  Result<json> get() { return run_task(runtime, secure_storage_get(app)); }
  Result<void> save(std::vector<StorageItem> items, std::optional<std::uint64_t> generation = std::nullopt,
                    std::optional<std::string> expected_license = std::nullopt,
                    std::optional<json> account = std::nullopt) {
    return run_task(runtime, secure_storage_save(app, std::move(items), generation, std::move(expected_license),
                                                 std::move(account)));
  }
  Result<void> remove(std::vector<std::string> keys, std::optional<std::uint64_t> generation = std::nullopt) {
    return run_task(runtime, secure_storage_remove(app, std::move(keys), generation, std::nullopt));
  }
  std::string stored() { return keychain->text.value_or(""); }

  testing::TempDir dir;
  shell::sim::SimMainLoop loop;
  shell::sim::SimDesktop desktop;
  shell::sim::SimWindowBackend windows{desktop};
  shell::sim::SimTrayBackend tray;
  shell::Runtime runtime{2};
  // Members are built in declaration order, so app must stay below the loop, desktop, windows,
  // tray and runtime it is constructed from.
  shell::App app;
  secure_store::MemoryKeychain* keychain;
};

TEST_F(SessionGateTest, ACleanMachineReadsAsAllNullAtTheCurrentGeneration) {
  auto record = get();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->dump(), R"({"license_key":null,"instance_id":null,"selected_quillora_model":null,"account":null,)"
                            R"("generation":)" +
                                std::to_string(SESSION.generation()) + "}");
}

TEST_F(SessionGateTest, GenerationsAreConsecutive) {
  auto first = SESSION.begin();
  EXPECT_EQ(SESSION.begin(), first + 1);
  EXPECT_EQ(*secure_session_generation(), first + 1);
}

TEST_F(SessionGateTest, AWriteBasedOnAnOldGenerationOrKeyIsRefused) {
  auto generation = SESSION.begin();
  ASSERT_TRUE(save({{"quillora_license_key", "k1"}}, generation, std::nullopt, json{{"id", "a"}}));
  ASSERT_TRUE(save({{"quillora_instance_id", "i1"}}, generation, "k1"));
  // The generation is still current here, so the key alone causes the refusal; in the next line it
  // is the generation alone.
  EXPECT_EQ(save({{"quillora_instance_id", "i2"}}, generation, "other").error(), "stale_session");
  EXPECT_EQ(save({{"quillora_instance_id", "i3"}}, generation - 1).error(), "stale_session");
  auto record = *get();
  EXPECT_EQ(record["instance_id"], "i1");
  EXPECT_EQ(record["account"]["id"], "a");
}

TEST_F(SessionGateTest, StoringTheKeyWithoutAGenerationBeginsOneAndDropsTheOldAccount) {
  auto generation = SESSION.begin();
  ASSERT_TRUE(save({{"quillora_license_key", "k1"}}, generation, std::nullopt, json{{"id", "a"}}));
  ASSERT_TRUE(save({{"quillora_license_key", "k2"}}));
  // A new key without a generation counts as a new session, so the account of k1 goes; an account
  // given along with the key, as for k3, is kept.
  EXPECT_EQ(SESSION.generation(), generation + 1);
  EXPECT_TRUE((*get())["account"].is_null());
  ASSERT_TRUE(save({{"quillora_license_key", "k3"}}, std::nullopt, std::nullopt, json{{"id", "b"}}));
  EXPECT_EQ((*get())["account"]["id"], "b");
}

TEST_F(SessionGateTest, AnUnknownKeyStoresNothing) {
  // The capital Q makes the second key unknown, and that refuses the valid first item as well: the
  // batch is stored whole or not at all.
  EXPECT_EQ(save({{"quillora_license_key", "k1"}, {"Quillora_instance_id", "x"}}).error(), "invalid_storage_key");
  EXPECT_EQ(remove({"license"}).error(), "invalid_storage_key");
  EXPECT_TRUE((*get())["license_key"].is_null());
}

TEST_F(SessionGateTest, RemovingTheKeyTakesTheAccountAndLeavesTheRest) {
  ASSERT_TRUE(save({{"quillora_license_key", "k1"}, {"quillora_instance_id", "i"}, {"selected_quillora_model", "m"}},
                   std::nullopt, std::nullopt, json{{"id", "a"}}));
  ASSERT_TRUE(remove({"quillora_license_key"}));
  auto record = *get();
  EXPECT_TRUE(record["license_key"].is_null());
  EXPECT_TRUE(record["account"].is_null());
  EXPECT_EQ(record["instance_id"], "i");
  EXPECT_EQ(record["selected_quillora_model"], "m");
}

TEST_F(SessionGateTest, ASessionBegunDuringTheWriteRollsItBack) {
  auto generation = SESSION.begin();
  ASSERT_TRUE(save({{"quillora_license_key", "before"}}, generation));
  keychain->during_write = [&] {
    // Clears itself first, so that it acts on one write; the write that puts the old value back
    // must not begin yet another session.
    keychain->during_write = nullptr;
    SESSION.begin();
  };
  EXPECT_EQ(save({{"quillora_license_key", "during"}}, generation).error(), "stale_session");
  EXPECT_THAT(stored(), ::testing::HasSubstr(R"("license_key":"before")"));
}

TEST_F(SessionGateTest, AnUnreadableStoreCanBeReplacedButNotRemovedFrom) {
  keychain->text = "garbage";
  // Removing has to keep the other values and so must read them first, while a save may start from
  // an empty record.
  EXPECT_TRUE(remove({"quillora_instance_id"}).error().starts_with("Failed to parse keychain storage"));
  ASSERT_TRUE(save({{"quillora_instance_id", "fresh"}}));
  EXPECT_EQ((*get())["instance_id"], "fresh");
}

TEST_F(SessionGateTest, UnderConcurrentSessionsNoStaleWriteSurvives) {
  std::mutex mutex;
  std::set<std::string> accepted, refused;
  std::atomic<bool> stop{false};
  std::thread sessions([&] {
    while (!stop) {
      SESSION.begin();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        // Unique per writer and round, such as k2-13, so the key left in the store at the end can
        // be traced to one save.
        std::string key = "k" + std::to_string(w) + "-" + std::to_string(i);
        auto saved = save({{"quillora_license_key", key}}, SESSION.generation());
        std::lock_guard lock(mutex);
        (saved ? accepted : refused).insert(key);
        if (!saved) {
          EXPECT_EQ(saved.error(), "stale_session");
        }
      }
    });
  }
  // The writers are joined before stop is set, so new sessions keep beginning as long as any write
  // is running.
  for (auto& writer : writers) writer.join();
  stop = true;
  sessions.join();
  std::string license = (*get())["license_key"].is_null() ? "" : (*get())["license_key"].get<std::string>();
  // A refused key found in the store would mean that its write was not rolled back. The store may
  // also hold no key, if no save was accepted.
  EXPECT_FALSE(refused.contains(license));
  if (!license.empty()) {
    EXPECT_TRUE(accepted.contains(license));
  }
  // 4 writers with 25 saves each: every save ends in exactly one of the sets.
  EXPECT_EQ(accepted.size() + refused.size(), 100u);
}

}  // namespace
}  // namespace quillora::session_gate
