#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/codes.h"
#include "schedule/schedule_consistency_test_support.h"
#include "schedule/schedule_crash_test_support.h"
#include "schedule/schedule_test_support.h"
#include "store/codes.h"

namespace tlv {
namespace {

using store_test::HelperProcess;

class ScheduleStorageProcessTest : public schedule_test::ScheduleTest {
 protected:
  struct Outcome {
    int rc = -1;
    int id = 0;
    long ms = 0;
  };
  // Adds started together, one per argument list of the race helper
  // (owner, day, start, end, participants), a second of the store's sleeps
  // lasting second_ms; what each said.
  std::vector<Outcome> add_together(const std::vector<std::vector<std::string>>& adds, int second_ms) {
    std::vector<std::unique_ptr<HelperProcess>> helpers;
    for (const auto& a : adds) {
      std::vector<std::string> args = {base_};
      args.insert(args.end(), a.begin(), a.end());
      args.push_back(std::to_string(second_ms));
      helpers.push_back(std::make_unique<HelperProcess>(args, "schedule_race_helper"));
      EXPECT_TRUE(helpers.back()->started());
    }
    for (auto& h : helpers) h->release();
    std::vector<Outcome> out;
    for (auto& h : helpers) {
      const std::string said = h->read_rest();
      h->wait();
      Outcome o;
      EXPECT_EQ(std::sscanf(said.c_str(), "add %d %d %ld", &o.rc, &o.id, &o.ms), 3) << said;
      out.push_back(o);
    }
    return out;
  }
  void lay_out_users() {
    for (const auto& [rel, lines] : schedule_crash::base_files()) put_lines(rel, lines);
  }
};

// Two users add entries naming each other at the same moment: their adds
// take the same files in opposite order. Neither waits for the other in a
// circle: both succeed. A wait in a circle lasts the other's whole retry
// budget and ends in a refusal, whatever the machine's speed. The store's
// real seconds: a budget of ten of them outlasts any stall of a loaded
// machine, while a legitimate wait costs one.
TEST_F(ScheduleStorageProcessTest, TwoUsersNamingEachOtherBothSucceedInTheirNormalTime) {
  lay_out_users();
  const schedule_test::Snapshot empty = snapshot();
  for (int run = 0; run < 4; ++run) {
    restore(empty);
    const auto out =
        add_together({{"7", "20240110", "1000", "1100", "8"}, {"8", "20240110", "1400", "1500", "7"}}, 1000);
    ASSERT_EQ(out.size(), 2u);
    for (const Outcome& o : out) {
      EXPECT_EQ(o.rc, 0) << "run " << run << ", after " << o.ms << " ms";
    }
    schedule_test::expect_consistent(snapshot(), "run " + std::to_string(run));
    if (HasFailure()) break;
  }
}

// Twenty adds naming overlapping sets of users in the same hour: each
// commits whole or is refused as a double booking, and nothing is lost.
TEST_F(ScheduleStorageProcessTest, TwentyAddsNamingOverlappingUsersCommitWholeOrAreRefusedAsDoubleBookings) {
  lay_out_users();
  std::vector<std::vector<std::string>> adds;
  for (int w = 0; w < 20; ++w) {
    const int owner = 7 + w % 4;
    const std::string day = std::to_string(20240110 + w % 5);
    const std::string others = std::to_string(7 + (w + 1) % 4) + "," + std::to_string(7 + (w + 2) % 4);
    adds.push_back({std::to_string(owner), day, "1000", "1100", others});
  }
  // Twenty in a queue for one file may outwait their tries on a loaded
  // machine: a busy refusal changes nothing either, which is what is judged.
  const auto out = add_together(adds, 250);
  int committed = 0;
  for (const Outcome& o : out) {
    EXPECT_TRUE(o.rc == 0 || o.rc == kEntryOverlaps || o.rc == kCopyOverlaps || o.rc == kBusy) << o.rc;
    committed += o.rc == 0 ? 1 : 0;
  }
  EXPECT_GT(committed, 0);
  const schedule_test::Snapshot now = snapshot();
  schedule_test::expect_consistent(now, "after the adds");
  // Every committed add is one source entry with both its copies.
  int sources = 0;
  int copies = 0;
  for (const char* u : {"7", "8", "9", "10"}) {
    const std::string rel = std::string("data/user/") + u + "/schedule";
    if (now.count(rel) == 0) continue;
    for (const auto& [id, rec] : schedule_test::parse_records(now.at(rel))) {
      (schedule_test::field(rec, "srctype").empty() ? sources : copies) += 1;
    }
  }
  EXPECT_EQ(sources, committed);
  EXPECT_EQ(copies, 2 * committed);
}

TEST_F(ScheduleStorageProcessTest, TwentyProcessesAddingGetDistinctIds) {
  constexpr int kWorkers = 20;
  put_lines("user/7/sch/schindex", "object 1\n_lastid=100\nend\n");
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (int w = 0; w < kWorkers; ++w) {
    helpers.push_back(std::make_unique<HelperProcess>(std::vector<std::string>{base_, std::to_string(w)},
                                                      "schedule_add_helper"));
    ASSERT_TRUE(helpers.back()->started());
  }
  for (auto& h : helpers) h->release();
  for (int w = 0; w < kWorkers; ++w) {
    const std::string out = helpers[static_cast<std::size_t>(w)]->read_rest();
    EXPECT_EQ(helpers[static_cast<std::size_t>(w)]->wait(), 0) << "worker " << w << ":\n" << out;
  }
  const std::string file = get("user/7/schedule");
  std::set<int> ids;
  std::set<std::string> events;
  std::size_t pos = 0;
  while (pos < file.size()) {
    const std::size_t end = file.find("\r\n", pos);
    const std::string line = file.substr(pos, end - pos);
    if (line.rfind("object ", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[7]))) {
      EXPECT_TRUE(ids.insert(std::stoi(line.substr(7))).second) << line;
    }
    if (line.rfind("event=", 0) == 0) events.insert(line);
    pos = end + 2;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kWorkers));
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kWorkers));
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(*ids.begin(), 101);
  const std::string index = get("user/7/sch/schindex");
  const std::size_t at = index.find("_lastid=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::stoi(index.substr(at + 8)), *ids.rbegin());
  expect_canonical("user/7/schedule");
}

}  // namespace
}  // namespace tlv
