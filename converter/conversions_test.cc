#include "converter/codes.h"
#include "converter/conversions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "converter/conversion_run.h"
#include "converter/conversion_status.h"
#include "converter/converter_test_support.h"
#include "platform/platform.h"
#include "records/codes.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using converter_test::ConverterTest;
using converter_test::record;
using converter_test::Tree;
namespace fs = std::filesystem;

class ConversionsTest : public ConverterTest {
 protected:
  // The files a step added or changed.
  static Tree changes(const Tree& before, const Tree& after) {
    Tree out;
    for (const auto& [rel, bytes] : after) {
      auto it = before.find(rel);
      if (it == before.end() || it->second != bytes) out[rel] = bytes;
    }
    return out;
  }
  void add_user(const std::string& id) { put("user/" + id + "/info", record(id, {"Name=u" + id})); }

  Converter conv;
};

const std::string kTopMenuDefaults =
    record("1", {"info=5", "mail=5", "memo=5", "circle=5", "flow=5", "koubai=5", "forum=5", "todo=5",
                 "memp=5", "cab=5", "report=5", "enq=5", "iconmenu=0", "sch=1", "schgrp=1"});
const std::string kPortal3Defaults =
    record("1", {"_item=10", "_item=5", "_item=9", "_item=11", "_item=-13", "_item=-4", "_item=-1"});
const std::string kPortal4Defaults = record("1", {"_item=7", "_item=-10", "_item=-11", "_item=-8"});

TEST_F(ConversionsTest, MenuSettingsWithoutAnyOldSettingWriteNothing) {
  EXPECT_EQ(conv.convert_menu_settings(), 0);
  EXPECT_EQ(tree(), Tree{});
}

TEST_F(ConversionsTest, MenuSettingsFromOnlyUserSettingTakeItsNochgitem) {
  put("user/setting", record("1", {"row=50", "save=12", "nochgitem=menucolor", "nodispitem=tcard"}));
  EXPECT_EQ(conv.convert_menu_settings(), 0);
  EXPECT_EQ(get("module/setting"),
            "object 1\r\nmenurefresh=0\r\nhelplocale=0\r\nrow=100\r\nsave=24\r\nmaillink=1\r\n"
            "imageuse=1\r\nmenusts=1\r\nmenucolor=1\r\njavascript=1\r\ntagtarget=1\r\n"
            "nochgitem=menucolor\r\nportalsetting=2\r\nobject hideicon\r\n_item=10\r\nend\r\nend\r\n");
}

TEST_F(ConversionsTest, MenuSettingsRefusedByThePortalChecksWriteNothing) {
  struct Case {
    std::string old_record;
    int code;
  };
  const Case cases[] = {
      {record("1", {"helplocale=1", "menurefresh=1", "refreshtime=0"}), kNoHelpAddress},
      {record("1", {"menurefresh=1", "refreshtime=0"}), kNoRefreshTime},
  };
  for (const Case& c : cases) {
    put("module/setting", c.old_record);
    EXPECT_EQ(conv.convert_menu_settings(), c.code);
    EXPECT_EQ(get("module/setting"), c.old_record);
  }
}

TEST_F(ConversionsTest, WeekHolidaysFromTimecardSetting) {
  struct Case {
    std::string timecard;
    int code;
    std::string written;  // empty: no file
  };
  const Case cases[] = {
      {"", 0, ""},
      {record("1", {"timeunit=10"}), 0, record("1", {"weekholiday=0000011"})},
      {record("1", {"weekrest=0000001"}), 0, record("1", {"weekholiday=0000001"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timecard);
    fs::remove_all(data(""));
    if (!c.timecard.empty()) put("timecard/setting", c.timecard);
    EXPECT_EQ(conv.convert_week_holidays(), c.code);
    EXPECT_EQ(there("schedule/holiday/weekholiday"), !c.written.empty());
    if (!c.written.empty()) {
      EXPECT_EQ(get("schedule/holiday/weekholiday"), c.written);
    }
  }
}

TEST_F(ConversionsTest, WeekHolidayFailureLeavesTheHolidayFileAsItWas) {
  std::string old = record("1", {"weekholiday=1000001"});
  put("schedule/holiday/weekholiday", old);
  put("timecard/setting", record("1", {"weekrest=0000001"}));
  platform::testing::fail_nth(platform::testing::Op::Write, 1);
  EXPECT_NE(conv.convert_week_holidays(), 0);
  platform::testing::reset_faults();
  EXPECT_EQ(get("schedule/holiday/weekholiday"), old);
}

TEST_F(ConversionsTest, UsersWithoutIndexFailWithoutNamingAUser) {
  ConversionStatus status;
  EXPECT_EQ(conv.convert_users(&status), kMissing);
  EXPECT_TRUE(status.msg().is_empty());
  EXPECT_EQ(conv.convert_users(nullptr), kMissingArgument);
}

TEST_F(ConversionsTest, EachUserGetsWhatTheirOldFilesCallFor) {
  put("user/index", record("1", {"_lastid=4", "_item=1", "_item=2", "_item=3", "_item=4"}));
  for (const char* id : {"1", "2", "3", "4"}) add_user(id);
  std::string module_setting = record("1", {"row=30", "maillink=2", "menucolor=3"});
  put("module/setting", module_setting);
  std::string old_setting = record("1", {"row=20", "menucolor=4"});
  put("user/1/setting", old_setting);                                      // old settings only
  put("user/2/topmenu/portalindex4", record("1", {"_item=7", "_item=-8"}));  // old portal 4 only
  put("user/4/topmenu/setting", kTopMenuDefaults);                         // converted already
  put("user/4/topmenu/portalindex3", kPortal3Defaults);
  Tree before = tree();
  ConversionStatus status;
  ASSERT_EQ(conv.convert_users(&status), 0);
  Tree expected{
      {"user/1/topmenu/setting", kTopMenuDefaults},
      {"user/1/topmenu/portalindex3", kPortal3Defaults},
      {"user/1/topmenu/portalindex4", kPortal4Defaults},
      {"user/2/topmenu/setting", kTopMenuDefaults},
      {"user/2/topmenu/portalindex3", kPortal3Defaults},
      {"user/4/topmenu/portalindex4", kPortal4Defaults},
  };
  Tree got = changes(before, tree());
  ASSERT_TRUE(got.count("user/2/setting"));
  // User 2's settings are the system's as they stand.
  EXPECT_NE(got["user/2/setting"].find("maillink=2\r\n"), std::string::npos);
  EXPECT_NE(got["user/2/setting"].find("menucolor=3\r\n"), std::string::npos);
  EXPECT_EQ(got["user/2/setting"].find("save="), std::string::npos);
  got.erase("user/2/setting");
  EXPECT_EQ(got, expected);
  EXPECT_EQ(get("user/1/setting"), old_setting);
  EXPECT_TRUE(status.msg().is_empty());
}

// Users without records of their own all get copies of the same system
// records, read once for the whole run however many users there are.
TEST_F(ConversionsTest, SystemRecordsAreReadOnceForAllUsers) {
  const std::string topmenu = record("1", {"info=2", "mail=3"});
  const std::string portal3 = record("1", {"_item=5", "_item=10", "_item=9"});
  put("topmenu/setting", topmenu);
  put("topmenu/portalindex3", portal3);
  put("user/index", record("1", {"_lastid=3", "_item=1", "_item=2", "_item=3"}));
  for (const char* id : {"1", "2", "3"}) {
    add_user(id);
    put(std::string("user/") + id + "/setting", record("1", {"row=20"}));
  }
  std::map<std::string, int> opens;
  platform::testing::set_open_hook([&](const std::string& path) { ++opens[path]; });
  ConversionStatus status;
  ASSERT_EQ(conv.convert_users(&status), 0);
  platform::testing::set_open_hook(nullptr);
  EXPECT_EQ(opens[data("topmenu/setting")], 1);
  EXPECT_EQ(opens[data("topmenu/portalindex3")], 1);
  for (const char* id : {"1", "2", "3"}) {
    SCOPED_TRACE(id);
    const std::string dir = std::string("user/") + id + "/";
    EXPECT_EQ(opens[data(dir + "info")], 1);
    EXPECT_NE(get(dir + "topmenu/setting").find("info=2\r\nmail=3\r\n"), std::string::npos);
    // The system's short list topped up from the defaults.
    EXPECT_EQ(get(dir + "topmenu/portalindex3"),
              record("1", {"_item=5", "_item=10", "_item=9", "_item=11", "_item=-13", "_item=-4", "_item=-1"}));
    EXPECT_EQ(get(dir + "topmenu/portalindex4"), kPortal4Defaults);
  }
}

// What converting one user more costs in system calls, counted over a run
// of 4 users and one of 12 others: no read of the backup directory's events
// while nothing changes it, one mode change (its mark cleared) for each file
// and directory the user gets, and no more than three stats an open (its
// own, its check that the path names the file still, one more look).
TEST_F(ConversionsTest, EachUserCostsNoWatchReadOneModeChangeACreationAndFewStats) {
  put("topmenu/setting", record("1", {"info=2", "mail=3"}));
  put("topmenu/portalindex3", record("1", {"_item=5", "_item=10", "_item=9"}));
  struct Cost {
    int watch_reads, mode_changes, stats, opens;
  };
  const auto run_over = [&](int first, int count) {
    std::string index = "_lastid=" + std::to_string(first + count - 1);
    for (int n = first; n < first + count; ++n) {
      const std::string id = std::to_string(n);
      index += "\r\n_item=" + id;
      add_user(id);
      put("user/" + id + "/setting", record("1", {"row=30", "menucolor=2"}));
    }
    put("user/index", record("1", {index}));
    int opens = 0;
    platform::testing::set_open_hook([&](const std::string&) { ++opens; });
    platform::testing::reset_faults();
    ConversionStatus status;
    Converter converter;
    EXPECT_EQ(converter.convert_users(&status), 0);
    platform::testing::set_open_hook(nullptr);
    using platform::testing::Sys;
    return Cost{platform::testing::system_calls(Sys::WatchRead), platform::testing::system_calls(Sys::ModeChange),
                platform::testing::system_calls(Sys::Stat), opens};
  };
  const Cost four = run_over(1, 4);
  const Cost twelve = run_over(5, 12);
  ASSERT_TRUE(fs::exists(data("user/16/topmenu/portalindex4")));
  const int more = 8;
  EXPECT_EQ(twelve.watch_reads - four.watch_reads, 0);
  // topmenu/setting, portalindex3 and portalindex4, and their directory.
  EXPECT_EQ(twelve.mode_changes - four.mode_changes, 4 * more);
  const int opens = twelve.opens - four.opens;
  EXPECT_EQ(opens, 5 * more);  // info and setting read, three files created
  // At most three an open, and for each created file one look at whether a
  // dead store left its directory marked.
  EXPECT_LE(twelve.stats - four.stats, 3 * opens + 3 * more);
}

// Each user's record is read before any user is converted: one that cannot
// be read stops the kind with every user as they were.
TEST_F(ConversionsTest, UnreadableUserRecordStopsTheKindBeforeAnyUserIsConverted) {
  put("user/index", record("1", {"_lastid=2", "_item=1", "_item=2"}));
  for (const char* id : {"1", "2"}) {
    add_user(id);
    put(std::string("user/") + id + "/setting", record("1", {"row=20"}));
  }
  Tree before = tree();
  platform::File held;
  ASSERT_EQ(platform::open_file(data("user/2/info"), platform::Share::U, platform::Disposition::OpenExisting, held),
            platform::Err::None);
  ConversionStatus status;
  EXPECT_EQ(conv.convert_users(&status), kBusy);
  held.close();
  EXPECT_EQ(tree(), before);
  EXPECT_TRUE(status.msg().is_empty());
}

TEST_F(ConversionsTest, EntriesThatAreNoUserNumberAreSkippedAndNamed) {
  put("user/index",
      record("1", {"_lastid=3", "_item=0", "_item=abc", "_item=../../x", "_item=-5", "_item=007", "_item=3"}));
  for (const char* id : {"0", "-5", "3", "7"}) add_user(id);
  put("module/setting", record("1", {"row=30"}));
  put("user/setting", record("1", {"row=20"}));
  put("user/3/setting", record("1", {"row=20"}));
  put("user/7/setting", record("1", {"row=20"}));
  Tree before = tree();
  ConversionStatus status;
  ASSERT_EQ(conv.convert_users(&status), 0);
  for (const auto& [rel, bytes] : changes(before, tree()))
    EXPECT_TRUE(rel.rfind("user/3/", 0) == 0 || rel.rfind("user/7/", 0) == 0) << rel;
  EXPECT_TRUE(fs::exists(data("user/3/topmenu/setting")));
  EXPECT_FALSE(fs::exists(data("user/0/topmenu")));
  EXPECT_FALSE(fs::exists(data("user/-5/topmenu")));
  EXPECT_FALSE(fs::exists(data("module/topmenu")));
  EXPECT_TRUE(fs::exists(data("user/7/topmenu/setting")));  // "007" names user 7
  EXPECT_EQ(std::string(status.msg().c_str()), "対象外のユーザーID[0][abc][../../x][-5]");
}

TEST_F(ConversionsTest, DirectoryInPlaceOfAUsersFileIsNoFileAndNamesTheUser) {
  put("user/index", record("1", {"_lastid=2", "_item=2"}));
  add_user("2");
  fs::create_directories(data("user/2/topmenu/setting"));
  ConversionStatus status;
  EXPECT_EQ(conv.convert_users(&status), kStoreNotAFile);
  EXPECT_EQ(std::string(status.msg().c_str()), "ユーザーID[2]");
}

// The sample installation: old-version data, and the tree one run leaves.
class SampleUpgradeTest : public ConversionsTest {
 protected:
  void SetUp() override {
    ConversionsTest::SetUp();
    std::string dir = std::string(TLV_ROOT_BIN_DIR) + "/installation";
    if (!fs::exists(dir + "/expected/data")) GTEST_SKIP() << "sample installation not built";
    fs::copy(dir + "/data", data(""), fs::copy_options::recursive);
    original_ = tree();
    expected_ = tree_of(dir + "/expected/data");
  }
  Tree original_;
  Tree expected_;
};

TEST_F(SampleUpgradeTest, FullUpgradeGivesTheExpectedTreeAndASecondRunChangesNothing) {
  ASSERT_EQ(conv.run_conversions(), 0);
  Tree after = tree();
  for (const auto& [rel, bytes] : expected_) {
    auto it = after.find(rel);
    ASSERT_NE(it, after.end()) << rel;
    EXPECT_EQ(it->second, bytes) << rel;
  }
  for (const auto& [rel, bytes] : after) EXPECT_TRUE(expected_.count(rel)) << "extra file " << rel;
  EXPECT_EQ(backups_left(), std::vector<std::string>{});
  ASSERT_EQ(conv.run_conversions(), 0);
  EXPECT_EQ(tree(), after);
}

// Where each step writes in the sample installation.
const std::map<ConversionKind, std::string> kWrittenUnder = {
    {ConversionKind::MenuSettings, "module/"},
    {ConversionKind::WeekHolidays, "schedule/"},
    {ConversionKind::Users, "user/"},
};

// Whether a step after `failed` in the run writes the file `rel`.
bool written_after(const ConversionStep& failed, const std::string& rel) {
  bool after = false;
  for (const ConversionStep& step : kConversionSteps) {
    if (after && rel.rfind(kWrittenUnder.at(step.kind), 0) == 0) return true;
    after = after || &step == &failed;
  }
  return false;
}

TEST(SampleUpgradeSteps, EveryStepSaysWhereItWrites) {
  for (const ConversionStep& step : kConversionSteps) EXPECT_TRUE(kWrittenUnder.count(step.kind)) << step.name;
}

// Every fault of one kind of platform call, one run each: every data file is
// either as it was or as converted, and the status file names the failure
// (or, when the fault kept it from being written, the run says so).
TEST_F(SampleUpgradeTest, InjectedFaultsLeaveEachFileOldOrConverted) {
  const platform::testing::Op ops[] = {platform::testing::Op::Open, platform::testing::Op::Write,
                                       platform::testing::Op::Copy, platform::testing::Op::Truncate,
                                       platform::testing::Op::Remove};
  for (platform::testing::Op op : ops) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << nth);
      fs::remove_all(data(""));
      fs::copy(std::string(TLV_ROOT_BIN_DIR) + "/installation/data", data(""), fs::copy_options::recursive);
      platform::testing::reset_faults();
      platform::testing::fail_nth(op, nth);
      int rc = conv.run_conversions();
      bool hit = platform::testing::calls(op) >= nth;
      platform::testing::reset_faults();
      Tree after = tree();
      for (const auto& [rel, bytes] : after) {
        if (rel == kConversionStatusPath) continue;
        bool old = original_.count(rel) && original_.at(rel) == bytes;
        bool converted = expected_.count(rel) && expected_.at(rel) == bytes;
        EXPECT_TRUE(old || converted) << rel;
      }
      if (rc == 0 && hit && after.count(kConversionStatusPath)) {
        ConversionStatusList list;
        ASSERT_EQ(list.load(), 0);
        ASSERT_EQ(list.count(), 1);
        EXPECT_TRUE(list.status_at(0)->status().as_int() < 0 ||
                    after.at(kConversionStatusPath) == expected_.at(kConversionStatusPath));
        // Success is recorded only when everything was converted; a failure
        // names one of the steps.
        if (list.status_at(0)->status().as_int() == kConversionDone) {
          EXPECT_EQ(after, expected_);
        } else {
          const ConversionStep* failed = conversion_step_of(list.status_at(0)->id());
          ASSERT_NE(failed, nullptr) << list.status_at(0)->id();
          // The run stopped there: the later steps' files are as they were.
          for (const auto& [rel, bytes] : after) {
            if (written_after(*failed, rel)) {
              EXPECT_TRUE(original_.count(rel) && original_.at(rel) == bytes) << rel;
            }
          }
        }
      }
      // A failed removal of a backup is the one way a backup may stay.
      if (op != platform::testing::Op::Remove) {
        EXPECT_EQ(backups_left(), std::vector<std::string>{});
      }
      remove_backups();
      if (!hit || nth > 400) break;
    }
  }
}

// What a power cut may leave of a file whose bytes had not reached the disk.
enum class Cut { Missing, Empty, Zeros, CutShort, Torn };

std::string cut_bytes(const std::string& bytes, Cut cut) {
  switch (cut) {
    case Cut::Missing:
    case Cut::Empty: return {};
    case Cut::Zeros: return std::string(bytes.size(), '\0');
    case Cut::CutShort: return bytes.substr(0, bytes.size() / 2);
    case Cut::Torn: return bytes.substr(0, 16) + std::string(bytes.size() - 16, '\0');
  }
  return bytes;
}

// A run cut off anywhere leaves the users' new files in one of the states
// below (the settings a user gets reach the disk before any other new file
// of theirs). The next run completes the tree whatever they hold; a file is
// never taken for converted because it is there. Settings that are there
// beside the user's other new files are written again too, whatever order
// the disk took them in; only settings missing beside them cannot be told
// from a user who never had any.
TEST_F(SampleUpgradeTest, RunAfterACutCompletesEveryUserWhateverTheirNewFilesHold) {
  // The users' new files; a user's own new settings apart.
  std::map<std::string, std::vector<std::string>> created;  // user directory -> files
  std::vector<std::string> new_settings;
  for (const auto& [rel, bytes] : expected_) {
    if (rel.rfind("user/", 0) != 0 || original_.count(rel)) continue;
    const std::string user = rel.substr(0, rel.find('/', 5) + 1);
    if (rel == user + "setting") {
      new_settings.push_back(rel);
    } else {
      created[user].push_back(rel);
    }
  }
  ASSERT_EQ(new_settings.size(), 2u);  // users 2 and 7
  // Each case: the files damaged, and those left missing.
  struct Case {
    std::vector<std::string> damaged, missing;
    bool damage_may_remove = true;
  };
  std::vector<Case> cases;
  std::vector<std::string> all;
  for (const auto& [user, files] : created) {
    for (const std::string& f : files) {
      cases.push_back({{f}, {}});
      all.push_back(f);
    }
  }
  cases.push_back({all, {}});
  for (const std::string& settings : new_settings) {
    const std::string user = settings.substr(0, settings.size() - std::string("setting").size());
    cases.push_back({{settings}, created[user]});
    cases.push_back({{settings}, {}, false});
  }
  for (Cut cut : {Cut::Missing, Cut::Empty, Cut::Zeros, Cut::CutShort, Cut::Torn}) {
    for (const Case& c : cases) {
      if (cut == Cut::Missing && !c.damage_may_remove) continue;
      SCOPED_TRACE(::testing::Message() << "cut " << static_cast<int>(cut) << " of " << c.damaged.front()
                                        << (c.damaged.size() > 1 ? " and the others" : ""));
      fs::remove_all(data(""));
      Tree left = expected_;
      left.erase(kConversionStatusPath);
      for (const std::string& rel : c.missing) left.erase(rel);
      for (const std::string& rel : c.damaged) {
        if (cut == Cut::Missing) {
          left.erase(rel);
        } else {
          left[rel] = cut_bytes(expected_.at(rel), cut);
        }
      }
      put_all(left);
      fs::create_directories(data("tmp"));
      ASSERT_EQ(conv.run_conversions(), 0);
      EXPECT_EQ(get(kConversionStatusPath), expected_.at(kConversionStatusPath));
      const Tree after = tree();
      for (const auto& [rel, bytes] : expected_) {
        EXPECT_EQ(after.count(rel) ? after.at(rel) : "(missing)", bytes) << rel;
      }
      EXPECT_EQ(after.size(), expected_.size());
      EXPECT_EQ(backups_left(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace tlv
