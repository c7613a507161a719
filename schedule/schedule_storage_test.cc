/*
 * Runs adds, edits, removals and participant copies of schedule entries against files in a test
 * data tree and judges them mainly by what those files hold afterwards. A typical test seeds user
 * 7's schedule file and id index, performs one operation through the fixture's helpers, then
 * splits the file into records or loads entries afresh, so it sees what was written and not what
 * an object still holds in memory. Repeating series are compared as sets of days, which makes a
 * split series comparable with the one it came from. A test that passes its own store opens it
 * before the operation and commits it before reading the files.
 */
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "schedule/schedule_index.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;
using Dates = std::set<int>;

// Window within which series are expanded into days. The series defined below all end inside it,
// so no day of theirs is cut off when sets are compared.
constexpr int kFrom = 20240101;
constexpr int kTo = 20241231;

// A user's schedule file as the tests see it: record texts by id.
std::map<int, std::string> records_of(const std::string& bytes) {
  // Scans for top-level records and keeps the exact bytes of each, including its closing "end"
  // line, so that two versions of a file can be compared record by record. Lines must end in CRLF.
  std::map<int, std::string> out;
  std::size_t at = 0;
  while ((at = bytes.find("object ", at)) != std::string::npos) {
    // The word may also occur inside a value; it opens a record only at the start of the file or
    // right after a line feed.
    if (at != 0 && bytes[at - 1] != '\n') {
      ++at;
      continue;
    }
    const std::size_t eol = bytes.find('\r', at);
    const std::string id = bytes.substr(at + 7, eol - at - 7);
    // A record ends at the "end" line that closes its own level.
    int depth = 0;
    // Nested lists such as "object dates" have an "end" of their own. For "object 1", "object
    // dates", "end", "end" the depth goes 1, 2, 1, 0, and only the last line closes the record.
    std::size_t pos = at;
    // Stays at the end of the file if no closing line is found, so an unclosed record takes all
    // the remaining bytes.
    std::size_t stop = bytes.size();
    while (pos < bytes.size()) {
      const std::size_t line_end = bytes.find("\r\n", pos);
      const std::string line = bytes.substr(pos, line_end - pos);
      if (line.rfind("object ", 0) == 0) ++depth;
      // The order of the operands matters: the depth drops only when the line is "end".
      if (line == "end" && --depth == 0) {
        stop = line_end + 2;
        break;
      }
      pos = line_end + 2;
    }
    // Top-level objects whose id does not start with a digit are passed over. Should an id occur
    // twice, the later record replaces the earlier one.
    if (std::isdigit(static_cast<unsigned char>(id[0]))) out[std::stoi(id)] = bytes.substr(at, stop - at);
    // Resumes behind the whole record, so its nested objects are never taken for records.
    at = stop;
  }
  return out;
}

// Fixture in which user 7 is both the owner of the schedule and the one acting on it. Its helpers
// build entries, store them and read them back; expectations inside the helpers do not stop a
// test, so a failed load still returns an entry.
class ScheduleStorageTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    // 2 January 2024, 00:00 local time: every tested day is still ahead.
    std::tm t{};
    // Years count from 1900 and months from 0, so 124 and 0 mean January 2024. The -1 for daylight
    // saving lets mktime work it out for the local zone.
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_isdst = -1;
    platform::testing::set_clock(std::mktime(&t));
    owner_.set_id(7);
    actor_.set_id(7);
  }

  // Fields are set in the given order, and a key may be given more than once, as the "dates" of a
  // date series are. A single try without waiting makes a busy file show up as an error at once.
  std::unique_ptr<UserScheduleEntry> entry(const Fields& fields) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("7");
    e->store_retry = {.tries = 1, .wait_seconds = 0};
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key << "=" << text;
    return e;
  }
  // Returns the new id, or the error code if the add failed, so a test checks both by comparing
  // with the id it expects. The fifth argument is true here; the tests of double booking call the
  // entry's add themselves with false.
  int add(const Fields& fields) {
    auto e = entry(fields);
    const int rc = e->add(owner_, nullptr, &actor_, nullptr, true, nullptr);
    return rc != 0 ? rc : e->id();
  }
  // Reads through a store of its own, opened after the operation under test, so the result comes
  // from the committed file.
  std::unique_ptr<UserScheduleEntry> load(int id) {
    auto e = entry({});
    e->set_load_details(true);
    DataStore store;
    EXPECT_EQ(store.load_by_id(*e, id), 0) << "entry " << id;
    return e;
  }
  // The ids come out ascending whatever the order of the records in the file, because the map
  // sorts them; back() is therefore the highest.
  std::vector<int> ids() const {
    std::vector<int> out;
    for (const auto& [id, text] : records_of(get("user/7/schedule"))) out.push_back(id);
    return out;
  }
  // Goes through the summary, the form from which the occurrences are computed, and clips to the
  // window above. Returning a set hides a day reported twice.
  Dates occurrences(const ScheduleEntry& e) {
    EntrySummary s;
    EXPECT_EQ(e.make_summary(s), 0);
    std::vector<int> days;
    EXPECT_EQ(sched_occurrences(s, kFrom, kTo, days), 0);
    return Dates(days.begin(), days.end());
  }
  // Every occurrence of every entry of the file, with the entry it belongs to.
  std::map<int, Dates> all_occurrences() {
    std::map<int, Dates> out;
    for (int id : ids()) out[id] = occurrences(*load(id));
    return out;
  }
  // Merging forgets which entry a day belongs to. A day held by two entries looks the same as a
  // day held by one, so tests of splits must check for shared days separately.
  static Dates united(const std::map<int, Dates>& by_entry) {
    Dates out;
    for (const auto& [id, days] : by_entry) out.insert(days.begin(), days.end());
    return out;
  }
  // Gives -1 if the index is absent or has no such line, which no stored id equals. The 8 is the
  // length of "_lastid=", and stoi stops at the end of the line.
  int lastid() const {
    const std::string index = get("user/7/sch/schindex");
    const std::size_t at = index.find("_lastid=");
    return at == std::string::npos ? -1 : std::stoi(index.substr(at + 8));
  }

  UserRecord owner_;
  UserRecord actor_;
};

// ---- Indexes ---------------------------------------------------------------------------

TEST_F(ScheduleStorageTest, IndexesLiveBesideTheirOwnersFiles) {
  ScheduleIndex user;
  GroupScheduleIndex group;
  SyncGroupScheduleIndex sync;
  FacilityScheduleIndex facility;
  UserGroupScheduleIndex personal;
  std::string out;
  // Without an owner there is no directory to build a path from, so each index must refuse before
  // the owner is set.
  for (LastIdIndex* index : std::initializer_list<LastIdIndex*>{&user, &group, &sync, &facility, &personal}) {
    EXPECT_EQ(index->path(out), kNoOwner);
    index->set_owner("-7");
  }
  EXPECT_EQ(personal.path(out), kNoOwner) << "a personal group needs its user";
  // The second key supplies the user directory of a personal group's path. The owner then names
  // the group, and its minus sign is dropped: "-7" with user "12" gives "user/12/group/7", while
  // the other four paths keep "-7".
  EXPECT_EQ(personal.index_set_second_key("12"), 0);
  const std::pair<LastIdIndex*, const char*> cases[] = {{&user, "user/-7/sch/schindex"},
                                                        {&group, "group/-7/sch/schindex"},
                                                        {&sync, "gsync/group/-7/sch/schindex"},
                                                        {&facility, "setubi/plant/-7/sch/schindex"},
                                                        {&personal, "user/12/group/7/sch/schindex"}};
  for (const auto& [index, want] : cases) {
    ASSERT_EQ(index->path(out), 0);
    EXPECT_EQ(out, want);
  }
}

// The period is counted in months: with the clock at 11 August 2004 and a period of 24, the oldest
// date kept is 11 August 2002.
TEST_F(ScheduleStorageTest, AttachingSettingsAppliesTheirCutoffOnce) {
  std::tm t{};
  t.tm_year = 104;
  t.tm_mon = 7;
  t.tm_mday = 11;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  platform::testing::set_clock(std::mktime(&t));
  CalendarSettings settings;
  settings.keep_period().set_int(24);
  UserScheduleEntry first;
  UserScheduleEntry second;
  ASSERT_EQ(first.attach_settings(&settings), 0);
  EXPECT_EQ(first.today, "20040811");
  EXPECT_EQ(first.oldest_date, 20020811);
  EXPECT_EQ(first.settings, &settings);
  ASSERT_EQ(second.attach_settings(&settings), 0);
  // The first attachment used up the cutoff, so the same settings give the second entry none. A
  // test that needs another purge must set the period again before its next add.
  EXPECT_EQ(second.oldest_date, 0);
}

// ---- Add ---------------------------------------------------------------------------------

TEST_F(ScheduleStorageTest, AddWithoutIndexTakesHighestIdAndCreatesTheIndex) {
  // The file holds id 4 and no index exists, so the first add has to derive its id from the
  // records: 4 + 1 = 5. The second add then continues from the index that the first one left
  // behind.
  put_lines("user/7/schedule", "object 4\nstartdate=20240105\nenddate=20240105\nentry=7\nend\n");
  EXPECT_EQ(add({{"startdate", "20240110"}, {"enddate", "20240110"}}), 5);
  EXPECT_EQ(lastid(), 5);
  EXPECT_EQ(add({{"startdate", "20240111"}, {"enddate", "20240111"}}), 6);
  EXPECT_EQ(lastid(), 6);
  expect_canonical("user/7/schedule");
}

TEST_F(ScheduleStorageTest, AddTakesIdsFromTheIndexAndOwnerFromTheActor) {
  // With no schedule file present, the 41 can only come from the index.
  put_lines("user/7/sch/schindex", "object 1\n_lastid=40\nend\n");
  auto e = entry({{"startdate", "20240110"}, {"enddate", "20240110"}});
  // Values already present in the entry must not survive the add: both fields are stored as "7",
  // the id of the user acting.
  e->entry.set("99");
  e->creuser.set("98");
  ASSERT_EQ(e->add(owner_, nullptr, &actor_, nullptr, true, nullptr), 0);
  EXPECT_EQ(e->id(), 41);
  EXPECT_EQ(lastid(), 41);
  auto stored = load(41);
  EXPECT_STREQ(stored->entry.c_str(), "7");
  EXPECT_STREQ(stored->creuser.c_str(), "7");
}

TEST_F(ScheduleStorageTest, DoubleBookingRefusesTheAddAndLeavesFilesAlone) {
  ASSERT_EQ(add({{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "0900"}, {"endtime", "1000"}}), 1);
  // The snapshot is compared whole, so a refused add may not use up an id in the index either. The
  // two entries share the half hour from 0930 to 1000.
  const auto before = snapshot();
  auto e = entry({{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "0930"}, {"endtime", "1030"}});
  EXPECT_EQ(e->add(owner_, nullptr, &actor_, nullptr, false, nullptr), kEntryOverlaps);
  EXPECT_EQ(snapshot(), before);
}

// The double-booking check of an add looks at the one-off entries of the
// file without parsing them: however many the file holds, the add leaves
// the same records parsed (the repeating ones it reads, and its own).
TEST_F(ScheduleStorageTest, DoubleBookingCheckParsesNoOneOffAsTheFileGrows) {
  // Running both sizes against the same expected count shows that the number of parsed records
  // does not grow with the file.
  for (const int n : {50, 2000}) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
      char date[16];
      // Days stay within 1 to 28, so each date is valid in its month. None is 10 January: that
      // needs i % 12 == 0 and i % 28 == 9, which leave different remainders by 4.
      std::snprintf(date, sizeof date, "2024%02d%02d", 1 + i % 12, 1 + i % 28);
      text += "object " + std::to_string(i) + "\nstartdate=" + date + "\nenddate=" + date +
              "\nstarttime=0900\nendtime=1000\nevent=meeting\nentry=7\ncreuser=7\nobject dates\nend\n"
              "object otherto\nend\nend\n";
    }
    // Two weekly series, on weekdays 1 and 2. The new entry falls on a Wednesday, weekday 3, and
    // at another hour, so neither clashes, but their rules have to be read to know that.
    for (int i = 1; i <= 2; ++i) {
      text += "object " + std::to_string(n + i) + "\nstartdate=20240101\nrepeat=2\neveryweek=0\neveryweekday=" +
              std::to_string(i) + "\nstarttime=0900\nendtime=1000\nentry=7\nend\n";
    }
    put_lines("user/7/schedule", text);
    put_lines("user/7/sch/schindex", "object 1\n_lastid=" + std::to_string(n + 2) + "\nend\n");
    auto e = entry({{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1200"}, {"endtime", "1300"}});
    // The store is opened here and not by the add, so the operation has to be set on the entry
    // beforehand.
    e->operation = EntryOperation::Add;
    DataStore store;
    ASSERT_EQ(store.open_update_or_create(*e), 0);
    ASSERT_EQ(e->add(owner_, nullptr, &actor_, nullptr, false, &store), 0) << n << " entries";
    DataFile* file = nullptr;
    ASSERT_GE(store.file_of(*e, file), 0);
    int parsed = 0;
    // A record that is still waiting has not been parsed. The expected 3 are the two weekly series
    // and the entry being added.
    for (const DataRecord& record : file->records()) parsed += record.waiting() ? 0 : 1;
    EXPECT_EQ(parsed, 3) << n << " entries";
    EXPECT_EQ(store.commit_all(), 0);
    // The index started at n + 2, so the new entry has the highest id, n + 3. The commit has to
    // come first because this reads the file.
    EXPECT_EQ(ids().back(), n + 3);
  }
}

// An add checked for double booking, to a file opened for it alone, holds
// only the records it may conflict with: the one-offs on other days are
// passed over unread. It answers as a check over the whole file does, and
// appends to the file without rewriting it.
TEST_F(ScheduleStorageTest, ACheckedAddHoldsOnlyTheEntriesItMayConflictWith) {
  // 40 one-offs on other days around what each case adds (10 January, 12:00-13:00).
  std::string others;
  // Months run from 2 to 11, so none of these falls in January, although all share the hour of the
  // entry being added. They can be left out of memory without changing the answer.
  for (int i = 1; i <= 40; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "2024%02d%02d", 2 + i % 10, 1 + i % 28);
    others += "object " + std::to_string(i) + "\r\nstartdate=" + date + "\r\nenddate=" + date +
              "\r\nstarttime=1200\r\nendtime=1300\r\nevent=e\r\nentry=7\r\nobject dates\r\nend\r\nend\r\n";
  }
  // Writes CRLF line ends; the case with LF line ends therefore spells out its whole record.
  const auto one = [](const std::string& lines) { return "object 41\r\n" + lines + "end\r\n"; };
  struct Case {
    const char* label;
    std::string last;  // record 41, after the others
    int rc;
    std::size_t held;  // records the check holds: record 41 and the one added
  };
  // The last number is 1 where record 41 can be ruled out by its date alone. It is 2 where the
  // record had to be held to decide, even if it turns out not to clash, as with the series on
  // weekday 4 or the refused reservation. 10 January 2024 is a Wednesday, weekday 3.
  const Case cases[] = {
      {"one-off on another day", one("startdate=20240111\r\nenddate=20240111\r\nstarttime=1200\r\nendtime=1300\r\n"),
       0, 1},
      {"one-off at the same time",
       one("startdate=20240110\r\nenddate=20240110\r\nstarttime=1230\r\nendtime=1330\r\n"), kEntryOverlaps, 2},
      {"one-off earlier that day",
       one("startdate=20240110\r\nenddate=20240110\r\nstarttime=0900\r\nendtime=1000\r\n"), 0, 2},
      {"one-off over several days",
       one("startdate=20240108\r\nenddate=20240112\r\nstarttime=0900\r\nendtime=1800\r\n"), kEntryOverlaps, 2},
      {"weekly on that weekday",
       one("startdate=20240103\r\nrepeat=2\r\neveryweek=0\r\neveryweekday=3\r\nstarttime=1200\r\nendtime=1300\r\n"),
       kEntryOverlaps, 2},
      {"weekly on another weekday",
       one("startdate=20240103\r\nrepeat=2\r\neveryweek=0\r\neveryweekday=4\r\nstarttime=1200\r\nendtime=1300\r\n"),
       0, 2},
      {"refused reservation",
       one("startdate=20240110\r\nenddate=20240110\r\nstarttime=1200\r\nendtime=1300\r\napprovsts=2\r\n"), 0, 2},
      {"blanks before its lines",
       one("  startdate=20240110\r\n  enddate=20240110\r\n  starttime=1200\r\n  endtime=1300\r\n"),
       kEntryOverlaps, 2},
      {"LF line ends", "object 41\nstartdate=20240110\nenddate=20240110\nstarttime=1200\nendtime=1300\nend\n",
       kEntryOverlaps, 2},
  };
  const Fields mine = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1200"}, {"endtime", "1300"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string before = others + c.last;
    int whole_rc = 0;  // what the check answers over the file read whole
    // The pass over the whole file must come first, since its answer is what the second pass is
    // compared with. Both passes start from the same bytes and the same index.
    for (const bool peeked : {false, true}) {
      SCOPED_TRACE(peeked ? "opened for the add" : "read whole");
      put("user/7/schedule", before);
      put_lines("user/7/sch/schindex", "object 1\n_lastid=41\nend\n");
      auto e = entry(mine);
      e->operation = EntryOperation::Add;
      DataStore store;
      ASSERT_EQ(peeked ? store.open_for_append(*e) : store.open_update_or_create(*e), 0);
      const int rc = e->add(owner_, nullptr, &actor_, nullptr, false, &store);
      if (!peeked) {
        whole_rc = rc;
        (void)store.commit_all();
        continue;
      }
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(rc, whole_rc);
      DataFile* file = nullptr;
      ASSERT_GE(store.file_of(*e, file), 0);
      // Counted on the open store before the commit. The new entry is included in the count even
      // when the add was refused.
      EXPECT_EQ(file->records().size(), c.held);
      ASSERT_EQ(store.commit_all(), 0);
      if (rc != 0) continue;
      const std::string after = get("user/7/schedule");
      // The old content must be an unchanged prefix, and the next line requires the new record to
      // begin exactly where it ended. Together they rule out a rewrite, also for the record with
      // LF line ends.
      EXPECT_EQ(after.compare(0, before.size(), before), 0);
      EXPECT_EQ(after.find("object 42\r\n", before.size()), before.size());
    }
    if (c.rc != 0) {
      // Here the refused add has been committed too, and the commit must have had nothing to
      // write.
      EXPECT_EQ(get("user/7/schedule"), before);
    }
  }
  // No file yet: the check finds nothing, and the add makes the file.
  std::filesystem::remove(data("user/7/schedule"));
  auto e = entry(mine);
  e->operation = EntryOperation::Add;
  DataStore store;
  ASSERT_EQ(store.open_for_append(*e), 0);
  ASSERT_EQ(e->add(owner_, nullptr, &actor_, nullptr, false, &store), 0);
  ASSERT_EQ(store.commit_all(), 0);
  // The id is 42 and not 1 because the index written for the last case still stands at 41; that
  // case was refused and used no id.
  EXPECT_EQ(ids(), std::vector<int>{42});
}

TEST_F(ScheduleStorageTest, RegistrationListNeedsAnActingUser) {
  DataObjectList registrations;
  auto e = entry({{"startdate", "20240110"}, {"enddate", "20240110"}});
  EXPECT_EQ(e->add(owner_, &registrations, nullptr, nullptr, true, nullptr), kMissingArgument);
  // The missing argument has to be noticed before the file is created.
  EXPECT_FALSE(std::filesystem::exists(data("user/7/schedule")));
}

// ---- Scoped edits ---------------------------------------------------------------------

const Fields kDaily = {{"startdate", "20240108"}, {"repeat", "1"}, {"repeatlimit", "2"}, {"enddate", "20240131"}};
// Wednesdays from 3 January to 27 March 2024, 13 in all. A day such as 18 January, a Thursday, is
// outside the series.
const Fields kWeekly = {{"startdate", "20240103"}, {"repeat", "2"},       {"everyweek", "0"},
                        {"everyweekday", "3"},     {"repeatlimit", "2"}, {"enddate", "20240327"}};
// The 15th of each month, 12 days in 2024.
const Fields kMonthly = {{"startdate", "20240115"}, {"repeat", "3"},     {"everymonth", "15"},
                         {"repeatlimit", "2"},      {"enddate", "20241231"}};
// A series made of listed days and no rule; each "dates" pair adds one day.
const Fields kDates = {{"repeat", "4"},         {"dates", "20240105"}, {"dates", "20240112"},
                       {"dates", "20240120"},   {"dates", "20240201"}, {"startdate", "20240105"}};

// One edit of a series. Scope "1" means the named day, "2" that day and the later ones, "3" the
// whole series.
struct ScopedCase {
  const char* name;
  const Fields* series;
  const char* scope;
  int day;
  bool split;  // the stored series keeps occurrences and the edit is a new entry
};

// Scope "2" from the first day leaves nothing for the old series to keep, so those cases change
// the entry in place and do not split it, just like scope "3".
const ScopedCase kScopedCases[] = {
    {"daily this day", &kDaily, "1", 20240110, true},
    {"daily this day and later", &kDaily, "2", 20240110, true},
    {"daily later from its first day", &kDaily, "2", 20240108, false},
    {"daily all days", &kDaily, "3", 20240110, false},
    {"weekly this day", &kWeekly, "1", 20240117, true},
    {"weekly this day and later", &kWeekly, "2", 20240221, true},
    {"weekly all days", &kWeekly, "3", 20240117, false},
    {"monthly this day", &kMonthly, "1", 20240315, true},
    {"monthly this day and later", &kMonthly, "2", 20240615, true},
    {"dates this day", &kDates, "1", 20240112, true},
    {"dates this day and later", &kDates, "2", 20240120, true},
    {"dates later from the first", &kDates, "2", 20240105, false},
};

TEST_F(ScheduleStorageTest, ScopedModifyKeepsTheUnionOfOccurrences) {
  for (const ScopedCase& c : kScopedCases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty tree, so the series gets id 1 and a split-off entry id 2.
    restore({});
    Fields series = *c.series;
    // 24 January occurs in the daily and weekly series only. It is missing from the days taken
    // before the edit, so an edit that lost the exclusion would bring it back and fail the
    // comparison.
    series.emplace_back("deldates", "20240124");  // an excluded day of some series
    ASSERT_EQ(add(series), 1);
    const Dates before = occurrences(*load(1));
    // The edit repeats the series' own rule and changes only the event, so the days covered must
    // stay the same however the entry is split.
    auto edit = entry(series);
    edit->set_field("event", "changed");
    const std::string day = std::to_string(c.day);
    ASSERT_EQ(edit->modify(1, owner_, 0, &actor_, c.scope, day.c_str(), nullptr, true, nullptr), 0);
    const auto after = all_occurrences();
    EXPECT_EQ(united(after), before);
    ASSERT_EQ(after.size(), c.split ? 2u : 1u);
    const Dates stored = after.at(1);
    const Dates edited = after.at(c.split ? 2 : 1);
    if (c.split) {
      EXPECT_EQ(lastid(), 2);
      EXPECT_STREQ(load(2)->event.c_str(), "changed");
      EXPECT_STREQ(load(1)->event.c_str(), "--");
      // The union would not reveal a day that both entries claim, so the two sets are also checked
      // to be disjoint.
      for (int d : edited) EXPECT_EQ(stored.count(d), 0u) << d << " in both";
    } else {
      EXPECT_STREQ(load(1)->event.c_str(), "changed");
    }
    if (std::string(c.scope) == "1") {
      EXPECT_EQ(edited, Dates{c.day});
    }
    if (std::string(c.scope) == "2" && c.split) {
      // For the weekly series cut at 21 February, the old entry ends with 14 February and the new
      // one starts on the 21st.
      EXPECT_EQ(*edited.begin(), c.day);
      for (int d : stored) EXPECT_LT(d, c.day);
    }
    expect_canonical("user/7/schedule");
  }
}

TEST_F(ScheduleStorageTest, ScopedRemoveDropsExactlyTheNamedDays) {
  for (const ScopedCase& c : kScopedCases) {
    if (std::string(c.scope) == "3") continue;
    SCOPED_TRACE(c.name);
    restore({});
    ASSERT_EQ(add(*c.series), 1);
    const Dates before = occurrences(*load(1));
    auto gone = entry({});
    const std::string day = std::to_string(c.day);
    ASSERT_EQ(gone->remove(1, owner_, nullptr, &actor_, c.scope, day.c_str(), 0, nullptr), 0);
    Dates want;
    for (int d : before) {
      // Scope "1" takes out a single day; scope "2" keeps only the days before the named one.
      if (std::string(c.scope) == "1" ? d != c.day : d < c.day) want.insert(d);
    }
    EXPECT_EQ(united(all_occurrences()), want);
    // When no day is left, the record itself must go, as when the daily series is removed from 8
    // January, its first day, onwards.
    EXPECT_EQ(ids().size(), want.empty() ? 0u : 1u);
  }
}

TEST_F(ScheduleStorageTest, AllDaysKeepsExcludedDaysOnlyWhileTheRuleIsUnchanged) {
  Fields series = kWeekly;
  series.emplace_back("deldates", "20240117");
  // Weekday 3 repeats the stored rule, so the exclusion of 17 January still makes sense; weekday 4
  // moves the series to other days, and the exclusion is dropped.
  for (const auto& [weekday, kept] : {std::pair{"3", true}, {"4", false}}) {
    restore({});
    ASSERT_EQ(add(series), 1);
    Fields changed = kWeekly;
    changed.emplace_back("everyweekday", weekday);
    auto edit = entry(changed);
    ASSERT_EQ(edit->modify(1, owner_, 0, &actor_, "3", "20240124", nullptr, true, nullptr), 0);
    EXPECT_EQ(load(1)->deldates.count(), kept ? 1 : 0) << weekday;
  }
}

TEST_F(ScheduleStorageTest, ScopedEditsRefuseDaysOutsideTheSeries) {
  ASSERT_EQ(add(kWeekly), 1);
  const auto before = snapshot();
  // 18 January is a real day on which the series does not occur, and 30 February is no day at all;
  // both get the same refusal.
  for (const auto& [scope, day, code] : {std::tuple{"1", "20240118", kEntryNotOccurrence},
                                         {"2", "20240118", kEntryNotOccurrence},
                                         {"1", "20240230", kEntryNotOccurrence}}) {
    auto edit = entry(kWeekly);
    EXPECT_EQ(edit->modify(1, owner_, 0, &actor_, scope, day, nullptr, true, nullptr), code) << scope << day;
    EXPECT_EQ(snapshot(), before);
  }
  auto edit = entry(kWeekly);
  // An unknown id is reported as missing, with no scope or day involved.
  EXPECT_EQ(edit->modify(9, owner_, 0, &actor_, "", "", nullptr, true, nullptr), kMissing);
}

TEST_F(ScheduleStorageTest, RemoveDeletesTheAttachmentDirectoryAfterCommit) {
  ASSERT_EQ(add({{"startdate", "20240110"}, {"enddate", "20240110"}}), 1);
  const std::string dir = base_ + "/file/user/7/schedule/1";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement. The file makes the directory
  // non-empty, so removing it must include its contents.
  std::ofstream(dir + "/attach00001.txt") << "x";
  auto gone = entry({});
  ASSERT_EQ(gone->remove(1, owner_, nullptr, &actor_, "", "", 0, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(ids().empty());
}

TEST_F(ScheduleStorageTest, PurgedEntriesLoseTheirDirectoriesOnlyWhenTheAddCommits) {
  put_lines("user/7/schedule", "object 1\nstartdate=20200105\nenddate=20200105\nentry=7\nend\n");
  const std::string dir = base_ + "/file/user/7/schedule/1";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/attach00001.txt") << "x";
  CalendarSettings settings;
  // Twelve months back from 2 January 2024 is 2 January 2023, so the entry of 2020 is due for
  // purging.
  settings.keep_period().set_int(12);
  // A failed add purges nothing.
  auto clash = entry({{"startdate", "20240110"}, {"enddate", "20231231"}});
  EXPECT_NE(clash->add(owner_, nullptr, &actor_, &settings, true, nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(dir));
  // Set again because the failed add may already have used up the cutoff.
  settings.keep_period().set_int(12);
  auto e = entry({{"startdate", "20240110"}, {"enddate", "20240110"}});
  ASSERT_EQ(e->add(owner_, nullptr, &actor_, &settings, true, nullptr), 0);
  // The purged entry's id is not handed out again: the new entry gets 2 although 1 is gone from
  // the file.
  EXPECT_EQ(ids(), std::vector<int>{2});
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// ---- Large files and faults ---------------------------------------------------------------

TEST_F(ScheduleStorageTest, ChangesLeaveEveryOtherEntryOfALargeFileByteIdentical) {
  std::string lines;
  for (int i = 1; i <= 2000; ++i) {
    // Adds 0 to 27 to 1 January, so the date stays within that month.
    const std::string day = std::to_string(20240101 + (i % 28));
    lines += "object " + std::to_string(i) + "\nstartdate=" + day + "\nenddate=" + day +
             "\nlevel=0\nevent=e" + std::to_string(i) + "\nentry=7\ncreuser=7\nflag=0\ndaycolor=#6464ff\n" +
             "object dates\nend\nobject deldates\nend\nobject otherto\nend\nobject otherscheduleid\nend\n"
             "object gids\nend\nobject gsids\nend\nobject pids\nend\nobject psids\nend\nend\n";
  }
  lines += "object 2001\nstartdate=20240103\nenddate=20240327\nevent=--\nrepeat=2\neveryweek=0\neveryweekday=3\n"
           "repeatlimit=2\nentry=7\nend\n";
  put_lines("user/7/sch/schindex", "object 1\n_lastid=2001\nend\n");
  put_lines("user/7/schedule", lines);
  const auto original = records_of(get("user/7/schedule"));
  // Compares the original records byte for byte, leaving out the ids an operation was meant to
  // change. Newly added ids are not looked at, and the set of touched ids grows from step to step
  // because the changes accumulate in one file.
  const auto check = [&](std::set<int> touched, const char* what) {
    const auto now = records_of(get("user/7/schedule"));
    int differing = 0;
    for (const auto& [id, text] : original) {
      if (touched.count(id) != 0) continue;
      if (now.count(id) == 0 || now.at(id) != text) ++differing;
    }
    EXPECT_EQ(differing, 0) << what;
  };
  auto added = entry({{"startdate", "20240201"}, {"enddate", "20240201"}});
  ASSERT_EQ(added->add(owner_, nullptr, &actor_, nullptr, true, nullptr), 0);
  check({}, "add");
  auto changed = entry({{"startdate", "20240202"}, {"enddate", "20240202"}, {"event", "moved"}});
  ASSERT_EQ(changed->modify(500, owner_, 0, &actor_, "", "", nullptr, true, nullptr), 0);
  check({500}, "modify");
  auto gone = entry({});
  ASSERT_EQ(gone->remove(900, owner_, nullptr, &actor_, "", "", 0, nullptr), 0);
  check({500, 900}, "remove");
  Fields weekly = kWeekly;
  weekly.emplace_back("event", "one day");
  auto scoped = entry(weekly);
  // Splits 17 January off the weekly series, which changes record 2001 and adds one more record.
  ASSERT_EQ(scoped->modify(2001, owner_, 0, &actor_, "1", "20240117", nullptr, true, nullptr), 0);
  check({500, 900, 2001}, "scoped edit");
  // One added, one removed, one split off.
  EXPECT_EQ(records_of(get("user/7/schedule")).size(), 2002u);
}

TEST_F(ScheduleStorageTest, EveryFaultLeavesFilesAndDirectoriesAsTheyWere) {
  put_lines("user/7/sch/schindex", "object 1\n_lastid=3\nend\n");
  // One entry for each kind of operation: a one-off to change or remove, a weekly series for the
  // scoped edits, and an entry of 2020 that the add's purge takes out.
  put_lines("user/7/schedule",
            "object 1\nstartdate=20240110\nenddate=20240110\nentry=7\nend\n"
            "object 2\nstartdate=20240103\nenddate=20240327\nrepeat=2\neveryweek=0\neveryweekday=3\n"
            "repeatlimit=2\nentry=7\nend\n"
            "object 3\nstartdate=20200110\nenddate=20200110\nentry=7\nend\n");
  // Each entry gets a directory, so one deleted before its operation has succeeded would be
  // noticed.
  for (const char* id : {"1", "2", "3"}) {
    const std::string dir = base_ + "/file/user/7/schedule/" + id;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/attach00001.txt") << id;
  }
  CalendarSettings settings;
  struct Operation {
    const char* name;
    // Called repeatedly, so each callable builds a new entry and does not reuse one that an
    // earlier attempt has altered.
    std::function<int()> run;
  };
  const Operation operations[] = {
      {"add with purge",
       [&] {
         // Set inside the callable because attaching the settings uses up the cutoff; set outside,
         // only the first attempt would purge.
         settings.keep_period().set_int(12);
         return entry({{"startdate", "20240111"}, {"enddate", "20240111"}})->add(owner_, nullptr, &actor_, &settings, true, nullptr);
       }},
      {"modify", [&] { return entry({{"startdate", "20240112"}, {"enddate", "20240112"}})->modify(1, owner_, 0, &actor_, "", "", nullptr, true, nullptr); }},
      {"remove", [&] { return entry({})->remove(1, owner_, nullptr, &actor_, "", "", 0, nullptr); }},
      {"this day", [&] { return entry(kWeekly)->modify(2, owner_, 0, &actor_, "1", "20240117", nullptr, true, nullptr); }},
      {"this day and later",
       [&] { return entry(kWeekly)->modify(2, owner_, 0, &actor_, "2", "20240117", nullptr, true, nullptr); }},
      {"all days", [&] { return entry(kWeekly)->modify(2, owner_, 0, &actor_, "3", "20240117", nullptr, true, nullptr); }},
      {"remove this day", [&] { return entry({})->remove(2, owner_, nullptr, &actor_, "1", "20240117", 0, nullptr); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    inject_every_fault(op.run, [] {});
    if (HasFailure()) return;
  }
}

// ---- Participant copies ---------------------------------------------------------------------

TEST_F(ScheduleStorageTest, CopiesAreWrittenThroughTheCallersStore) {
  UserRecord participant;
  participant.set_id(8);
  UserScheduleEntry writer;
  auto copy = std::make_unique<UserScheduleEntry>();
  copy->is_copy = true;
  copy->set_field("startdate", "20240110");
  copy->set_field("enddate", "20240110");
  copy->entry.set("7");
  {
    DataStore store;
    // The copy goes into the caller's store, and the file is read only after that store has
    // committed. This lets the caller write the copies together with its own changes.
    ASSERT_EQ(writer.register_copy(participant, *copy, store, true, nullptr), 0);
    ASSERT_EQ(store.commit_all(), 0);
  }
  EXPECT_NE(get("user/8/schedule").find("startdate=20240110"), std::string::npos);
  // Registering the copy gave it its id in the participant's file; the later calls address it by
  // this number.
  const int id = copy->id();
  auto updated = std::make_unique<UserScheduleEntry>();
  updated->is_copy = true;
  updated->set_field("startdate", "20240111");
  updated->set_field("enddate", "20240111");
  updated->entry.set("7");
  {
    DataStore store;
    ASSERT_EQ(writer.update_copy(participant, id, *updated, store, true, nullptr, &writer, &writer), 0);
    ASSERT_EQ(store.commit_all(), 0);
  }
  EXPECT_NE(get("user/8/schedule").find("startdate=20240111"), std::string::npos);
  // The second pass finds the copy already gone and must still succeed, so deleting a copy can be
  // repeated.
  for (int pass = 0; pass < 2; ++pass) {
    DataStore store;
    auto gone = std::make_unique<UserScheduleEntry>();
    gone->is_copy = true;
    EXPECT_EQ(writer.delete_copy(participant, id, *gone, store), 0) << "pass " << pass;
    EXPECT_EQ(store.commit_all(), 0);
  }
  EXPECT_EQ(get("user/8/schedule").find("object " + std::to_string(id)), std::string::npos);
  // A copy missing from the participant's file is registered anew.
  auto again = std::make_unique<UserScheduleEntry>();
  again->is_copy = true;
  again->set_field("startdate", "20240112");
  again->set_field("enddate", "20240112");
  again->entry.set("7");
  DataStore store;
  // The id was deleted above, so nothing is left to update, and the call writes a new copy and
  // does not fail.
  ASSERT_EQ(writer.update_copy(participant, id, *again, store, true, nullptr, &writer, &writer), 0);
  EXPECT_EQ(store.close_all_files(), 0);
  EXPECT_NE(get("user/8/schedule").find("startdate=20240112"), std::string::npos);
}

}  // namespace
}  // namespace tlv
