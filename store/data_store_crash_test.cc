// Processes that die in the middle of a store operation: the next open of
// each file finds it as it was before the operation or as the operation
// left it, and no backup outlives that open.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

std::string rec(const std::string& id, const std::string& name) {
  return "object " + id + "\r\nname=" + name + "\r\nend\r\n";
}

// Every data file's bytes (the backup directory left out).
using Files = std::map<std::string, std::string>;

class CrashTest : public StoreTest {
 protected:
  Files snapshot() const {
    Files out;
    std::string root = base_ + "/data";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::string rel = fs::relative(it->path(), root).string();
      if (rel == "tmp" || rel.rfind("tmp/", 0) == 0) continue;
      out[rel] = it->is_directory() ? "<dir>" : get(rel);
    }
    return out;
  }
  void lay_out(const Files& files) {
    fs::remove_all(base_ + "/data");
    for (const auto& [rel, bytes] : files) {
      if (bytes == "<dir>") {
        fs::create_directories(data(rel));
      } else {
        put(rel, bytes);
      }
    }
  }
  // The next open of each file, as any later request would make it.
  void open_each(const std::vector<std::string>& files) {
    for (const std::string& rel : files) {
      DataStore store;
      store.set_tries(1);
      TestRecord r(rel);
      int rc = store.load_first(r);
      EXPECT_TRUE(rc == 0 || rc == -110) << rel << ": " << rc;
    }
  }
  // Runs the helper; its exit status, and what it said.
  int helper(const std::vector<std::string>& args, std::string* said = nullptr) {
    std::vector<std::string> full = args;
    full.insert(full.begin(), base_);
    HelperProcess h(full, "data_store_crash_helper");
    EXPECT_TRUE(h.started());
    std::string out = h.read_rest();
    if (said != nullptr) *said = out;
    return h.wait();
  }
};

struct CrashCase {
  const char* op;
  Files before;
  std::vector<std::string> files;  // the files the operation touches
};

const std::string kThree = rec("1", "one") + rec("2", "two") + rec("3", "three");

class EveryCallTest : public CrashTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(EveryCallTest, DeathAtAnyCallLeavesEachFileBeforeOrAfter) {
  const CrashCase& c = GetParam();
  lay_out(c.before);
  const Files before = snapshot();
  std::string said;
  ASSERT_EQ(helper({c.op, "0"}, &said), 0);
  ASSERT_EQ(said.rfind("calls ", 0), 0u) << said;
  const int total = std::atoi(said.c_str() + 6);
  const Files after = snapshot();
  ASSERT_NE(before, after);
  ASSERT_GT(total, 0);
  for (int n = 1; n <= total; ++n) {
    lay_out(before);
    ASSERT_EQ(helper({c.op, std::to_string(n)}), 3) << "call " << n;
    open_each(c.files);
    Files now = snapshot();
    // Each file is one store entry of its own: before or after, each alone.
    for (const Files* side : std::initializer_list<const Files*>{&before, &after, &now}) {
      for (const auto& [rel, bytes] : *side) {
        auto state = [&](const Files& f) -> std::optional<std::string> {
          auto it = f.find(rel);
          return it == f.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_TRUE(state(now) == state(before) || state(now) == state(after))
            << rel << ": " << c.op << " died at call " << n << " of " << total;
      }
    }
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << c.op << " died at call " << n;
    remove_backups();
  }
}

const std::string kIndex = "object 1\r\n_lastid=2\r\n_item=1\r\n_item=2\r\nend\r\n";

INSTANTIATE_TEST_SUITE_P(
    Ops, EveryCallTest,
    ::testing::Values(CrashCase{"update", {{"recs/data", kThree}}, {"recs/data"}},
                      CrashCase{"create", {{"recs", "<dir>"}}, {"recs/new/sub/data"}},
                      CrashCase{"remove", {{"recs/data", kThree}}, {"recs/data"}},
                      CrashCase{"move", {{"recs/data", kThree}}, {"recs/data"}},
                      CrashCase{"append", {{"recs/data", kThree}}, {"recs/data"}},
                      CrashCase{"remove-dir",
                                {{"idx/index", kIndex},
                                 {"idx/1/info", rec("1", "i1")},
                                 {"idx/2/info", rec("2", "i2")}},
                                {"idx/index", "idx/2/info"}},
                      CrashCase{"remove-create", {{"recs/data", kThree}}, {"recs/data"}}),
    [](const auto& info) {
      std::string name = info.param.op;
      std::erase(name, '-');
      return name;
    });

// A file of several MB updated again and again, killed at random moments.
TEST_F(CrashTest, KilledAtRandomMomentsTheFileIsWholeAfterTheNextOpen) {
  std::string head, tail;
  for (int i = 1; i <= 20000; ++i) tail += rec(std::to_string(i + 2), std::string(90, 'a' + i % 26));
  head = rec("1", "first");
  const std::string long_state = head + rec("2", std::string(3000, 'L')) + tail;
  const std::string short_state = head + rec("2", "short") + tail;
  const std::string start = head + rec("2", "start") + tail;
  std::mt19937 random(20240607);
  int kills = 0;
  for (int round = 0; round < 200; ++round) {
    put("recs/big", round % 2 == 0 ? start : long_state);
    HelperProcess h({base_, "loop", "recs/big"}, "data_store_crash_helper");
    ASSERT_TRUE(h.wait_ready());
    ::usleep(static_cast<useconds_t>(random() % 25000));
    h.kill_hard();
    if (h.wait() == -1) ++kills;
    open_each({"recs/big"});
    std::string now = get("recs/big");
    bool whole = now == long_state || now == short_state || now == start;
    EXPECT_TRUE(whole) << "round " << round << ": " << now.size() << " bytes";
    EXPECT_EQ(backups_left(), std::vector<std::string>{}) << "round " << round;
    remove_backups();
    if (!whole) break;
  }
  EXPECT_EQ(kills, 200);
}

// ---- Removal between processes ------------------------------------------------------

TEST_F(CrashTest, RolledBackRemovalNeverOverwritesAnotherStoresFile) {
  put("status", kThree);
  DataStore a;
  TestRecord removed("status");
  ASSERT_EQ(a.remove_file(removed), 0);
  // Another process finds the file held while the removal is not committed...
  {
    DataStore b;
    b.set_tries(2);
    TestRecord r("status");
    r.name.set("b's record");
    EXPECT_EQ(b.insert(r), -114);
    EXPECT_EQ(b.load_first(r), -114);
  }
  a.mark_failed();
  EXPECT_EQ(a.close_all_files(), 0);
  EXPECT_EQ(get("status"), kThree);
  // ... and once it is committed, finds it missing and may create it.
  ASSERT_EQ(a.remove_file(removed), 0);
  a.commit();
  EXPECT_EQ(a.close_all_files(), 0);
  DataStore b;
  TestRecord r("status");
  r.name.set("b's record");
  EXPECT_EQ(b.insert(r), 0);
}

}  // namespace
}  // namespace tlv::store_test
