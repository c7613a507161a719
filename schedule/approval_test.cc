/*
 * Checks the two approval walks and the answer writer against small handwritten schedule files.
 * The fixture builds the source entry in memory only and writes one file per participant, so each
 * test picks the stored states directly, without going through a real add. The walk tests compare
 * the result and the collected users. The writer test runs the store's open, read, save and close
 * steps itself and compares the file's text afterwards.
 */
#include "schedule/approval.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/codes.h"
#include "schedule/schedule_test_support.h"
#include "store/codes.h"
#include "store/data_object_list.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using schedule_test::Snapshot;

// Keeps the list's order, so the comparisons also check that users are collected in participant
// order.
std::vector<int> ids(const DataObjectList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->id());
  return out;
}

// Participants are given as pairs of user and state.
class ApprovalTest : public schedule_test::ScheduleTest {
 protected:
  // The source entry of user 7, registered by 7; a participant's copy is
  // record 1 of his file in the given state ("" for no copy).
  std::unique_ptr<UserScheduleEntry> source(const std::vector<std::pair<const char*, const char*>>& participants) {
    auto holder = std::make_unique<UserScheduleEntry>();
    UserScheduleEntry& e = *holder;
    // Owner and registrant are both 7, so the entry does not count as entered by another and the
    // walks depend on the participants alone.
    e.set_owner("7");
    e.entry.set("7");
    e.approvreq.set("1");
    for (const auto& [user, state] : participants) {
      e.set_field("otherto", user);
      // The copy id is 1 even for a participant without a file. His copy is therefore missing
      // because the open finds no record, not because the id is 0.
      e.set_field("otherscheduleid", "1");
      if (*state != '\0') {
        // Reminder and tag are stored in each copy so that the writer test can see whether an
        // answer drops or keeps them.
        put_lines(std::string("user/") + user + "/schedule",
                  std::string("object 1\nstartdate=20240110\nevent=meet\napprovreq=1\napprovsts=") + state +
                      "\nentry=7\nsrcsid=3\ntagcolor=2\ntagid=4\nalarm=1\nalarmtime=30\nalarmcnt=1\nend\n");
      }
    }
    return holder;
  }
};

// The registrant's case gives user 7 a copy in state "0"; if he were not skipped, the result would
// be false.
TEST_F(ApprovalTest, WhoIsPendingAndWhoRefused) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> participants;
    bool all_approved;
    std::vector<int> refused;
  } const cases[] = {
      {"no participants", {}, true, {}},
      {"all approved", {{"8", "1"}, {"9", "1"}}, true, {}},
      {"one pending", {{"8", "1"}, {"9", "0"}}, false, {}},
      {"one refused", {{"8", "1"}, {"9", "2"}}, true, {9}},
      {"a participant removed while pending", {{"8", "1"}, {"9", ""}}, true, {9}},
      {"the registrant never counts", {{"7", "0"}, {"8", "1"}}, true, {}},
      {"re-approval after a change of times", {{"8", "0"}, {"9", "0"}}, false, {}},
  };
  for (const Case& c : cases) {
    auto e = source(c.participants);
    int error = 0;
    // Each case runs without and with a list, because without one the walk stops at the first
    // pending copy. The result must be the same both ways.
    EXPECT_EQ(sched_all_approved(nullptr, e.get(), error, nullptr), c.all_approved) << c.what;
    IdList refused;
    EXPECT_EQ(sched_all_approved(nullptr, e.get(), error, &refused), c.all_approved) << c.what;
    EXPECT_EQ(ids(refused), c.refused) << c.what;
    EXPECT_EQ(error, 0) << c.what;
    // Files left behind would leak into the next case: user 9's refused copy would still be found
    // in the case where his copy is meant to be gone.
    for (const auto& [user, state] : c.participants) std::filesystem::remove(data(std::string("user/") + user + "/schedule"));
  }
  int error = 0;
  EXPECT_FALSE(sched_all_approved(nullptr, nullptr, error, nullptr));
  EXPECT_EQ(error, kMissingArgument);
}

// User 9 has no copy and is collected beside user 8, who refused. A single approval is enough to
// turn the result to false.
TEST_F(ApprovalTest, EverybodyRefusedOnlyWhenNobodyPendsOrApproves) {
  auto e = source({{"8", "2"}, {"9", ""}});
  IdList refused;
  EXPECT_TRUE(sched_approval_walk(*e, &refused));
  EXPECT_EQ(ids(refused), (std::vector<int>{8, 9}));
  auto some = source({{"8", "2"}, {"9", "1"}});
  EXPECT_FALSE(sched_approval_walk(*some, nullptr));
  auto unasked = source({{"8", "2"}});
  // Without a request the walk answers false before it looks at any copy, although the only
  // participant has refused.
  unasked->approvreq.reset();
  EXPECT_FALSE(sched_approval_walk(*unasked, nullptr));
}

TEST_F(ApprovalTest, TheAnswerWriterChangesOnlyTheAnswerOfTheParticipantsOwnCopy) {
  // Called only for the file it writes for user 8; the returned entry is dropped.
  source({{"8", "0"}});
  const std::string stored = get("user/8/schedule");
  struct Case {
    const char* what;
    int answering;
    const char* state;
    int rc;
    bool keeps_reminder;
  } const cases[] = {
      {"approved", 8, "1", 0, true},
      {"refused", 8, "2", 0, false},
      {"another user answering", 9, "1", kAccessRefused, true},
  };
  for (const Case& c : cases) {
    put_lines("user/8/schedule", "");
    // Puts back the exact bytes before each case, so a refusal in one case cannot affect the next.
    // The unnamed stream closes at the end of the statement, before the store opens the file.
    std::ofstream(data("user/8/schedule"), std::ios::binary) << stored;
    ApprovalScheduleEntry copy;
    copy.set_owner("8");
    copy.set_load_details(true);
    // Set apart from the owner, which stays 8, so that the third case can have user 9 answer on
    // user 8's copy.
    copy.set_answering_user(c.answering);
    DataStore store;
    ASSERT_EQ(store.open_update_record(copy, 1), 0);
    ASSERT_EQ(store.read_current(copy), 0);
    ASSERT_EQ(copy.approvsts.set(c.state), 0);
    const int rc = store.save_record(copy, 1, &copy);
    EXPECT_EQ(rc, c.rc) << c.what;
    // A failed save must be reported to the store before closing; the close still returns 0 and
    // the file keeps its old text.
    if (rc != 0) store.mark_failed();
    EXPECT_EQ(store.close_all_files(), 0);
    const std::string now = get("user/8/schedule");
    if (c.rc != 0) {
      EXPECT_EQ(now, stored) << c.what;
      continue;
    }
    EXPECT_NE(now.find(std::string("approvsts=") + c.state + "\r\n"), std::string::npos) << c.what << now;
    // The reminder and the tag share one expectation because a refusal drops both and an approval
    // keeps both.
    EXPECT_EQ(now.find("alarm=1\r\n") != std::string::npos, c.keeps_reminder) << c.what << now;
    EXPECT_EQ(now.find("tagid=4\r\n") != std::string::npos, c.keeps_reminder) << c.what << now;
    // The rest of the copy stays as it was.
    for (const char* kept : {"startdate=20240110\r\n", "event=meet\r\n", "srcsid=3\r\n", "entry=7\r\n"}) {
      EXPECT_NE(now.find(kept), std::string::npos) << c.what << " " << kept;
    }
  }
}

}  // namespace
}  // namespace tlv
