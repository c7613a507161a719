#include "schedule/schedule_notice.h"

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "records/user_record.h"
#include "alarm/alarm_spool.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/date_values.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<const char*, const char*>>;
using Moments = std::set<std::string>;

class ScheduleNoticeTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    set_today(2024, 1, 2);
    owner_.set_id(7);
  }
  std::unique_ptr<UserScheduleEntry> entry(const Fields& fields) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("7");
    e->store_tries = 1;
    e->store_wait_seconds = 0;
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key << "=" << text;
    return e;
  }
  int add(const Fields& fields) { return entry(fields)->add(owner_, nullptr, &owner_, nullptr, true, nullptr); }
  int modify(const Fields& fields) {
    return entry(fields)->modify(1, owner_, 0, &owner_, "", "", nullptr, true, nullptr);
  }
  int remove() { return entry({})->remove(1, owner_, nullptr, &owner_, nullptr, nullptr, 0, nullptr); }

  // The moments of every entry in the spool files, walked on disk.
  Moments spool_moments(std::string* texts = nullptr) {
    Moments out;
    const fs::path root = data("scheduler/alarm");
    if (!fs::exists(root)) return out;
    for (const auto& f : fs::recursive_directory_iterator(root)) {
      if (f.path().filename() != "2") continue;
      const std::string rel = fs::relative(f.path(), data("")).string();
      const std::string bytes = get(rel);
      const std::string minute = fs::relative(f.path().parent_path(), root).string();  // YYYY/MMDD/hh/mm
      std::string moment;
      for (char c : minute) {
        if (c != '/') moment += c;
      }
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t eol = bytes.find('\n', at);
        const std::string line = bytes.substr(at, eol - at);
        at = eol == std::string::npos ? bytes.size() : eol + 1;
        if (line.empty() || line[0] == '\t') continue;
        EXPECT_NE(line.find("\t1\t7\tsid=1&id=7&seldate=\t7\t"), std::string::npos) << line;
        out.insert(moment + "00");
      }
      if (texts != nullptr) *texts += bytes;
    }
    return out;
  }
  // The moments the user's alarm index lists for the entry.
  Moments index_moments() {
    Moments out;
    const std::string bytes = get("user/7/alarm/index");
    for (std::size_t at = 0; (at = bytes.find("_item=", at)) != std::string::npos; at += 6) {
      const std::string key = bytes.substr(at + 6, bytes.find('\r', at) - at - 6);
      EXPECT_NE(key.find("_2_"), std::string::npos) << key;
      EXPECT_EQ(key.substr(key.size() - 22), "_1_sid=1&id=7&seldate=") << key;
      out.insert(key.substr(0, 14));
    }
    return out;
  }
  void expect_filed(const Moments& wanted, const char* step) {
    EXPECT_EQ(spool_moments(), wanted) << step;
    EXPECT_EQ(index_moments(), wanted) << step;
  }

  UserRecord owner_;
};

const Fields kEntry = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "0900"},
                       {"endtime", "1000"},       {"event", "Meet\tA"},    {"detail", "plan"},
                       {"place", "Room\r\n2"},    {"alarm", "1"},          {"alarmtime", "30"},
                       {"alarmcnt", "2"}};

Fields with(Fields base, const Fields& changes) {
  for (const auto& [key, text] : changes) {
    bool found = false;
    for (auto& kv : base) {
      if (std::string(kv.first) == key) {
        kv.second = text;
        found = true;
      }
    }
    if (!found) base.emplace_back(key, text);
  }
  return base;
}

TEST_F(ScheduleNoticeTest, AddMoveLeadTimeAndRemoveKeepSpoolAndIndexInStep) {
  ASSERT_EQ(add(kEntry), 0);
  std::string texts;
  EXPECT_EQ(spool_moments(&texts), (Moments{"20240110083000", "20240111083000"}));
  EXPECT_EQ(index_moments(), (Moments{"20240110083000", "20240111083000"}));
  // Titles and places are one line of the reminder.
  EXPECT_NE(texts.find("Meet A/plan"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Room  2"), std::string::npos) << texts;

  const Fields moved = with(kEntry, {{"startdate", "20240112"}, {"enddate", "20240112"}, {"starttime", "1400"},
                                     {"endtime", "1500"}});
  ASSERT_EQ(modify(moved), 0);
  expect_filed({"20240112133000", "20240113133000"}, "moved");

  ASSERT_EQ(modify(with(moved, {{"alarmtime", "60"}})), 0);
  expect_filed({"20240112130000", "20240113130000"}, "lead time");

  ASSERT_EQ(modify(with(moved, {{"alarm", "0"}})), 0);
  expect_filed({}, "switched off");
  ASSERT_EQ(modify(moved), 0);
  expect_filed({"20240112133000", "20240113133000"}, "switched on");

  ASSERT_EQ(remove(), 0);
  expect_filed({}, "removed");
}

TEST_F(ScheduleNoticeTest, NextReminderDates) {
  struct Case {
    const char* what;
    Fields fields;
    int answer;
    const char* date;
  } const cases[] = {
      {"a past one-off entry keeps its start date", {{"startdate", "20231201"}, {"enddate", "20231201"}}, 0,
       "20231201"},
      {"every 2 weeks from the past, a deleted day skipped",
       {{"startdate", "20231220"}, {"enddate", "20241231"}, {"repeat", "5"}, {"intervalkind", "w"},
        {"interval", "2"}, {"deldates", "20240103"}, {"alarm", "1"}, {"alarmtime", "30"}},
       0, "20240117"},
      {"an interval series that ended", {{"startdate", "20231201"}, {"enddate", "20231215"}, {"repeat", "5"},
        {"repeatlimit", "2"}, {"intervalkind", "d"}, {"interval", "3"}}, 1, nullptr},
      {"explicit dates all past", {{"startdate", "20231201"}, {"repeat", "4"}, {"dates", "20231201"},
        {"dates", "20231205"}}, 1, nullptr},
      {"explicit dates, the first ahead", {{"startdate", "20231201"}, {"repeat", "4"}, {"dates", "20231201"},
        {"dates", "20240105"}}, 0, "20240105"},
  };
  for (const Case& c : cases) {
    auto e = entry(c.fields);
    DateValue date;
    EXPECT_EQ(e->next_notice_date(date), c.answer) << c.what;
    if (c.date != nullptr) {
      EXPECT_STREQ(date.c_str(), c.date) << c.what;
    }
  }
}

TEST_F(ScheduleNoticeTest, EveryFaultLeavesEntrySpoolAndIndexesAsTheyWere) {
  // The user's first entry: the schedule index is created too.
  inject_every_fault([&] { return add(with(kEntry, {{"alarm", "0"}})); }, [&] { expect_filed({}, "add"); });
  inject_every_fault([&] { return add(kEntry); }, [&] { expect_filed({"20240110083000", "20240111083000"}, "add"); });
  ASSERT_EQ(add(kEntry), 0);
  const Fields moved = with(kEntry, {{"startdate", "20240112"}, {"enddate", "20240112"}});
  inject_every_fault([&] { return modify(moved); },
                     [&] { expect_filed({"20240112083000", "20240113083000"}, "move"); });
  inject_every_fault([&] { return remove(); }, [&] { expect_filed({}, "remove"); });
}

}  // namespace
}  // namespace tlv
