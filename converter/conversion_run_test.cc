#include "converter/codes.h"
#include "converter/conversion_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "converter/conversion_status.h"
#include "platform/platform.h"
#include "converter/converter_test_support.h"
#include "records/app_config.h"
#include "records/catalog.h"
#include "records/codes.h"
#include "store/crash_point_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using converter_test::ConverterTest;
using converter_test::place_in_run;
using converter_test::record;
using converter_test::StatusHolder;
using converter_test::Tree;
namespace fs = std::filesystem;

// A converter whose steps answer set codes and count their calls; a step
// that fails gives the status record `msg` when there is one.
class ScriptedConverter : public Converter {
 public:
  int run_step(const ConversionStep& step, ConversionStatus& status) override {
    ++calls;
    auto it = codes.find(step.kind);
    const int code = it == codes.end() ? 0 : it->second;
    if (code != 0 && !msg.empty()) status.msg().set(msg.c_str());
    return code;
  }
  std::map<ConversionKind, int> codes;
  std::string msg;
  int calls = 0;
};

// The real user conversion, with one user's portal conversion failing.
class FailingUserConverter : public Converter {
 public:
  int convert_user_portal(const char* user_id) override {
    if (std::string(user_id) == failing) return code;
    return Converter::convert_user_portal(user_id);
  }
  std::string failing;
  int code = 0;
};

class ConversionRunTest : public ConverterTest {
 protected:
  // What a request holds when it starts the run: the common catalog and the
  // configuration.
  void load_request_globals() {
    std::filesystem::create_directories(base_ + "/local.jp");
    std::ofstream(base_ + "/local.jp/com", std::ios::binary) << "COMXMENU menu\r\n";
    ASSERT_EQ(msg_load_catalog("com"), 0);
    ASSERT_NE(msg_text("COMXMENU"), nullptr);
    ASSERT_EQ(app_load_config(), 0);
    ASSERT_NE(app_config(), nullptr);
  }
  static bool request_globals_released() {
    return message_catalog().size() == 0 && msg_text("COMXMENU") == nullptr && app_config() == nullptr;
  }
};

const std::string kOldRunOutcome = record("1", {"status=1", "pid=0"}) + record("2", {"status=-5", "pid=0"});

TEST_F(ConversionRunTest, SuccessLeavesOneRecordNumberOneWithStatusOne) {
  ScriptedConverter conv;
  EXPECT_EQ(conv.run_conversions(), 0);
  EXPECT_EQ(conv.calls, static_cast<int>(std::size(kConversionSteps)));
  EXPECT_EQ(get("cvv41status"), record("1", {"status=1", "pid=0"}));
}

// The run stops at the step that fails: it was the last one called.
TEST_F(ConversionRunTest, OutcomeOfEachFailingKindReplacesTheOldFile) {
  struct Case {
    ConversionKind failing;
    int code;
    std::string msg;
    std::string expected;
  };
  const Case cases[] = {
      {ConversionKind::MenuSettings, kNoRefreshTime, "", record("1", {"status=-1073", "pid=0"})},
      {ConversionKind::WeekHolidays, kNotAllowed, "", record("2", {"status=-10007", "pid=0"})},
      {ConversionKind::Users, kBusy, "ユーザーID[12]", record("3", {"status=-114", "pid=0", "msg=ユーザーID[12]"})},
      {ConversionKind::Users, kMissing, "", record("3", {"status=-110", "pid=0"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    put("cvv41status", kOldRunOutcome);
    ScriptedConverter conv;
    conv.codes[c.failing] = c.code;
    conv.msg = c.msg;
    EXPECT_EQ(conv.run_conversions(), 0);
    EXPECT_EQ(conv.calls, place_in_run(c.failing) + 1);
    EXPECT_EQ(get("cvv41status"), c.expected);
  }
  // Every step of the run, its failure recorded under its own number.
  for (const ConversionStep& step : kConversionSteps) {
    SCOPED_TRACE(step.name);
    put("cvv41status", kOldRunOutcome);
    ScriptedConverter conv;
    conv.codes[step.kind] = kWriteFailed;
    EXPECT_EQ(conv.run_conversions(), 0);
    EXPECT_EQ(conv.calls, place_in_run(step.kind) + 1);
    EXPECT_EQ(get("cvv41status"), record(std::to_string(record_number(step.kind)), {"status=-104", "pid=0"}));
  }
}

TEST_F(ConversionRunTest, UserFailureNamesTheUserThatFailed) {
  put("user/index", record("1", {"_lastid=12", "_item=11", "_item=12", "_item=13"}));
  for (const char* id : {"11", "12", "13"}) {
    put(std::string("user/") + id + "/info", record(id, {"Name=u"}));
    put(std::string("user/") + id + "/topmenu/setting", record("1", {"info=5"}));
  }
  FailingUserConverter conv;
  conv.failing = "12";
  conv.code = kBusy;
  EXPECT_EQ(conv.run_conversions(), 0);
  EXPECT_EQ(get("cvv41status"), record("3", {"status=-114", "pid=0", "msg=ユーザーID[12]"}));
  EXPECT_TRUE(there("user/11/topmenu/portalindex3"));
  // Users after the failing one are not converted.
  EXPECT_FALSE(there("user/13/topmenu/portalindex3"));
}

// The run writes every user's files and proves itself by its outcome: its
// syncs are one sync of the file system before the outcome, however many
// users there are, not a few for each user's store.
TEST_F(ConversionRunTest, SyncsAsOftenForNineUsersAsForThree) {
  std::vector<int> syncs;
  for (int users : {3, 9}) {
    std::string index = "object 1\r\n_lastid=" + std::to_string(10 + users) + "\r\n";
    for (int i = 1; i <= users; ++i) {
      const std::string id = std::to_string(10 + i);
      index += "_item=" + id + "\r\n";
      put("user/" + id + "/info", record(id, {"Name=u"}));
      put("user/" + id + "/topmenu/setting", record("1", {"info=5"}));
    }
    put("user/index", index + "end\r\n");
    put("cvv41status", kOldRunOutcome);
    Converter conv;
    platform::testing::reset_faults();
    EXPECT_EQ(conv.run_conversions(), 0);
    syncs.push_back(platform::testing::calls(platform::testing::Op::Sync));
    EXPECT_EQ(get("cvv41status"), record("1", {"status=1", "pid=0"}));
    EXPECT_TRUE(there("user/" + std::to_string(10 + users) + "/topmenu/portalindex3"));
  }
  EXPECT_GT(syncs[0], 0);
  EXPECT_EQ(syncs[1], syncs[0]);
}

// The sync before the outcome failing: the outcome says so as the run's own
// failure, which no conversion kind caused, and the next run is made again.
TEST_F(ConversionRunTest, AFailedSyncBeforeTheOutcomeIsTheRunsOwnFailure) {
  converter_test::SyncFailingFromUsers<ScriptedConverter> conv;
  EXPECT_EQ(conv.run_conversions(), 0);
  platform::testing::reset_faults();
  EXPECT_EQ(get("cvv41status"), record("4", {"status=-100006", "pid=0"}));
}

// The sync that makes the users' new settings durable before their other
// new files failing: nothing of those files is written, and the outcome is
// the run's own failure.
TEST_F(ConversionRunTest, AFailedSyncOfTheUsersSettingsStopsBeforeTheirOtherFiles) {
  put("user/index", record("1", {"_lastid=1", "_item=1"}));
  put("user/1/info", record("1", {"Name=u"}));
  put("user/1/topmenu/portalindex3", record("1", {"_item=9"}));
  converter_test::SyncFailingFromUsers<Converter> conv;
  EXPECT_EQ(conv.run_conversions(), 0);
  platform::testing::reset_faults();
  EXPECT_EQ(get("cvv41status"), record("4", {"status=-100006", "pid=0"}));
  EXPECT_TRUE(there("user/1/setting"));
  EXPECT_FALSE(there("user/1/topmenu/setting"));
  EXPECT_FALSE(there("user/1/topmenu/portalindex4"));
}

// The outcome of a run that answered is on the disk: a power cut right
// after it, under any drop pattern, leaves the recorded outcome for the
// next read. The run removed the old status file and made it again: after
// a failed conversion no sync of the file system follows, and the status
// file's own directory sync alone makes its new name durable.
TEST_F(ConversionRunTest, AnsweredOutcomeOutlivesAPowerCut) {
  struct Case {
    const char* name;
    std::map<ConversionKind, int> codes;
    std::string outcome;
  };
  const Case cases[] = {
      {"done", {}, record("1", {"status=1", "pid=0"})},
      {"menu settings failed", {{ConversionKind::MenuSettings, kNoRefreshTime}}, record("1", {"status=-1073", "pid=0"})},
      {"users failed", {{ConversionKind::Users, kBusy}}, record("3", {"status=-114", "pid=0"})},
  };
  for (const Case& c : cases) {
    for (unsigned pattern = 0; pattern < store_test::kPowerCutPatterns; ++pattern) {
      SCOPED_TRACE(std::string(c.name) + ", drop pattern " + std::to_string(pattern));
      put("cvv41status", kOldRunOutcome);
      ScriptedConverter conv;
      conv.codes = c.codes;
      platform::testing::start_power_log();
      const int rc = conv.run_conversions();
      platform::testing::cut_power(pattern);
      ASSERT_EQ(rc, 0);
      ConversionStatusList outcome;
      EXPECT_EQ(outcome.load(), 0);
      EXPECT_EQ(get("cvv41status"), c.outcome);
      EXPECT_EQ(backups_left(), std::vector<std::string>{});
    }
  }
}

TEST_F(ConversionRunTest, RunFoundInProgressChangesNothingAndAnswersAtOnce) {
  put("cvv41status", kOldRunOutcome);
  StatusHolder holder(base_);
  ASSERT_TRUE(holder.wait_ready());
  EXPECT_TRUE(ConversionStatus().is_locked());
  Tree before = tree();
  ScriptedConverter conv;
  converter_test::MillisecondSleeps waits;
  EXPECT_EQ(conv.run_conversions(), 0);
  // No wait: a blocked hold would sleep between its tries.
  EXPECT_EQ(conv.calls, 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(waits.slept.empty());
  holder.release();
  // The tree is walked once the holder has removed its backup, not while.
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(tree(), before);
}

// Faults in taking the lock or in recording: the run answers the code and
// the old outcome stays as it was.
TEST_F(ConversionRunTest, UnrecordableOutcomeAnswersItsCodeAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    platform::testing::Op op;
    int nth;
  };
  const Case cases[] = {
      {"hold", platform::testing::Op::Open, 3},
      {"recording", platform::testing::Op::Write, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("cvv41status", kOldRunOutcome);
    ScriptedConverter conv;
    platform::testing::reset_faults();
    platform::testing::fail_nth(c.op, c.nth);
    int rc = conv.run_conversions();
    platform::testing::reset_faults();
    EXPECT_LT(rc, 0);
    EXPECT_EQ(get("cvv41status"), kOldRunOutcome);
  }
}


// Whether the outcome was recorded decides whether the request's catalog and
// configuration are released: recorded outcomes and a run found in progress
// release both, an outcome that could not be written keeps them.
TEST_F(ConversionRunTest, RunReleasesCatalogAndConfigurationOnceTheOutcomeIsSettled) {
  enum class Start { Free, HeldByOther, HoldFails };
  struct Case {
    const char* name;
    Start start;
    int week;
    bool released;
  };
  const Case cases[] = {
      {"success", Start::Free, 0, true},
      {"recorded failure", Start::Free, kNotAllowed, true},
      {"run in progress", Start::HeldByOther, 0, true},
      {"unrecordable", Start::HoldFails, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("cvv41status", kOldRunOutcome);
    load_request_globals();
    ScriptedConverter conv;
    if (c.week != 0) conv.codes[ConversionKind::WeekHolidays] = c.week;
    int rc = 0;
    if (c.start == Start::HeldByOther) {
      StatusHolder holder(base_);
      ASSERT_TRUE(holder.wait_ready());
      rc = conv.run_conversions();
    } else {
      platform::testing::reset_faults();
      // Every open after the lock test fails: the run can neither hold nor record.
      if (c.start == Start::HoldFails) {
        for (int nth = 2; nth <= 8; ++nth) platform::testing::fail_nth(platform::testing::Op::Open, nth);
      }
      rc = conv.run_conversions();
      platform::testing::reset_faults();
    }
    EXPECT_EQ(rc == 0, c.released);
    EXPECT_EQ(request_globals_released(), c.released);
    app_unload_config();
    message_catalog_reset();
    remove_backups();
  }
}

// The run's first steps by hand, with the nth call of op failing (0: none):
// the lock test, the status file's removal and its hold. The code of the
// step that failed; `after_removal` gets the calls of op made until then.
int remove_and_hold(platform::testing::Op op, int nth, int& after_removal) {
  platform::testing::reset_faults();
  if (nth > 0) platform::testing::fail_nth(op, nth);
  DataStore store;
  ConversionStatus status;
  int rc = status.is_locked() ? kBusy : store.remove_file(status);
  after_removal = platform::testing::calls(op);
  if (rc == 0) {
    store.commit();
    rc = status.open_for_update(store);
  }
  // Leaves the old file as a failed run does.
  store.mark_failed();
  return rc;
}

// A removal or hold that fails answers that operation's own code, not the
// code of the recording that can then not be made.
TEST_F(ConversionRunTest, FailedRemovalOrHoldAnswersItsOwnCode) {
  using platform::testing::Op;
  struct Case {
    const char* name;
    Op op;
    bool at_hold;  // the hold's open, else the removal's last removal call
  };
  const Case cases[] = {
      {"removal", Op::Remove, false},
      {"hold", Op::Open, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("cvv41status", kOldRunOutcome);
    int after_removal = 0;
    ASSERT_EQ(remove_and_hold(c.op, 0, after_removal), 0);
    int nth = c.at_hold ? after_removal + 1 : after_removal;
    remove_backups();
    put("cvv41status", kOldRunOutcome);
    int expected = remove_and_hold(c.op, nth, after_removal);
    platform::testing::reset_faults();
    ASSERT_LT(expected, 0);
    remove_backups();

    put("cvv41status", kOldRunOutcome);
    ScriptedConverter conv;
    platform::testing::fail_nth(c.op, nth);
    EXPECT_EQ(conv.run_conversions(), expected);
    platform::testing::reset_faults();
    EXPECT_EQ(conv.calls, 0);
    EXPECT_EQ(get("cvv41status"), kOldRunOutcome);
    remove_backups();
  }
}

// The real conversions, with one platform fault armed for the span of one
// step only; `hit` tells whether that call was reached.
class FaultInKindConverter : public Converter {
 public:
  int run_step(const ConversionStep& step, ConversionStatus& status) override {
    if (step.kind != kind) return Converter::run_step(step, status);
    platform::testing::reset_faults();
    platform::testing::fail_nth(op, nth);
    int rc = Converter::run_step(step, status);
    hit = platform::testing::calls(op) >= nth;
    platform::testing::reset_faults();
    return rc;
  }
  ConversionKind kind = ConversionKind::MenuSettings;
  platform::testing::Op op = platform::testing::Op::Write;
  int nth = 1;
  bool hit = false;
};

// Each fault inside kind 1 or kind 2 leaves the file that kind writes as it
// was, and the status file records the failure under that kind's number.
TEST_F(ConversionRunTest, FaultInMenuOrHolidayKindLeavesItsFileAndIsRecorded) {
  using platform::testing::Op;
  const std::string old_module = record("1", {"menurefresh=1", "refreshtime=5", "row=30", "topmessage=hi"});
  const std::string old_holidays = record("1", {"weekholiday=1000001"});
  struct Case {
    ConversionKind kind;
    const char* file;
    const std::string& bytes;
  };
  const Case cases[] = {
      {ConversionKind::MenuSettings, "module/setting", old_module},
      {ConversionKind::WeekHolidays, "schedule/holiday/weekholiday", old_holidays},
  };
  for (const Case& c : cases) {
    for (Op op : {Op::Open, Op::Read, Op::Write, Op::Copy, Op::Truncate, Op::Rename, Op::Remove}) {
      for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(::testing::Message() << "kind " << record_number(c.kind) << " op " << static_cast<int>(op) << " call " << nth);
        fs::remove_all(data(""));
        put("module/setting", old_module);
        put("user/setting", record("1", {"nochgitem=menucolor"}));
        put("timecard/setting", record("1", {"weekrest=0000001"}));
        put("schedule/holiday/weekholiday", old_holidays);
        put("user/index", record("1", {"_lastid=0"}));
        FaultInKindConverter conv;
        conv.kind = c.kind;
        conv.op = op;
        conv.nth = nth;
        ASSERT_EQ(conv.run_conversions(), 0);
        if (!conv.hit) break;
        ConversionStatusList list;
        ASSERT_EQ(list.load(), 0);
        ASSERT_EQ(list.count(), 1);
        if (list.status_at(0)->status().as_int() == kConversionDone) {
          // A fault the store rode out (a retried open, a backup left over):
          // the kind's file is then fully converted.
          EXPECT_NE(get(c.file), c.bytes);
        } else {
          EXPECT_EQ(list.status_at(0)->id(), record_number(c.kind));
          EXPECT_LT(list.status_at(0)->status().as_int(), 0);
          EXPECT_EQ(get(c.file), c.bytes);
        }
        remove_backups();
      }
    }
  }
}

}  // namespace
}  // namespace tlv
