#include "converter/conversion_run.h"

#include <gtest/gtest.h>

#include "converter/conversion_status.h"
#include "converter/converter_test_support.h"

namespace tlv {
namespace {

using converter_test::ConverterTest;
using converter_test::record;
using converter_test::StatusHolder;
using converter_test::Tree;

// A converter whose conversions answer set codes and count their calls.
class ScriptedConverter : public Converter {
 public:
  int convert_menu_settings() override {
    ++calls;
    return menu;
  }
  int convert_week_holidays() override {
    ++calls;
    return week;
  }
  int convert_users(ConversionStatus* status) override {
    ++calls;
    if (users != 0 && !user_msg.empty()) status->msg().set(user_msg.c_str());
    return users;
  }
  int menu = 0;
  int week = 0;
  int users = 0;
  std::string user_msg;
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

class ConversionRunTest : public ConverterTest {};

const std::string kOldOutcome = record("1", {"status=1", "pid=0"}) + record("2", {"status=-5", "pid=0"});

TEST_F(ConversionRunTest, SuccessLeavesOneRecordNumberOneWithStatusOne) {
  ScriptedConverter conv;
  EXPECT_EQ(conv.run_conversions(), 0);
  EXPECT_EQ(conv.calls, 3);
  EXPECT_EQ(get("cvv41status"), record("1", {"status=1", "pid=0"}));
}

TEST_F(ConversionRunTest, OutcomeOfEachFailingKindReplacesTheOldFile) {
  struct Case {
    int menu, week, users;
    std::string msg;
    std::string expected;
    int calls;
  };
  const Case cases[] = {
      {-1073, 0, 0, "", record("1", {"status=-1073", "pid=0"}), 1},
      {0, -10007, 0, "", record("2", {"status=-10007", "pid=0"}), 2},
      {0, 0, -114, "ユーザーID[12]", record("3", {"status=-114", "pid=0", "msg=ユーザーID[12]"}), 3},
      {0, 0, -110, "", record("3", {"status=-110", "pid=0"}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    put("cvv41status", kOldOutcome);
    ScriptedConverter conv;
    conv.menu = c.menu;
    conv.week = c.week;
    conv.users = c.users;
    conv.user_msg = c.msg;
    EXPECT_EQ(conv.run_conversions(), 0);
    EXPECT_EQ(conv.calls, c.calls);
    EXPECT_EQ(get("cvv41status"), c.expected);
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
  conv.code = -114;
  EXPECT_EQ(conv.run_conversions(), 0);
  EXPECT_EQ(get("cvv41status"), record("3", {"status=-114", "pid=0", "msg=ユーザーID[12]"}));
  EXPECT_TRUE(there("user/11/topmenu/portalindex3"));
  // Users after the failing one are not converted.
  EXPECT_FALSE(there("user/13/topmenu/portalindex3"));
}

TEST_F(ConversionRunTest, RunFoundInProgressChangesNothingAndAnswersAtOnce) {
  put("cvv41status", kOldOutcome);
  StatusHolder holder(base_);
  ASSERT_TRUE(holder.wait_ready());
  Tree before = tree();
  ScriptedConverter conv;
  double start = converter_test::monotonic_seconds();
  EXPECT_EQ(conv.run_conversions(), 0);
  EXPECT_LT(converter_test::monotonic_seconds() - start, 0.5);
  EXPECT_EQ(conv.calls, 0);
  EXPECT_TRUE(sleeps_.empty());
  holder.release();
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
    put("cvv41status", kOldOutcome);
    ScriptedConverter conv;
    platform::testing::reset_faults();
    platform::testing::fail_nth(c.op, c.nth);
    int rc = conv.run_conversions();
    platform::testing::reset_faults();
    EXPECT_LT(rc, 0);
    EXPECT_EQ(get("cvv41status"), kOldOutcome);
  }
}

}  // namespace
}  // namespace tlv
