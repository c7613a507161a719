/*
 * Checks the list's range and day loads against a slower oracle: each test writes or inserts
 * entries for owner 7, works out the expected ids from entries loaded one at a time by id, and
 * compares them with what the list holds. The oracle asks the repeat engine or
 * sched_occurs_in_range directly, so it shares none of the list's shortcuts for passing over
 * records. Generated data comes from fixed seeds, and counts of listed entries guard against a
 * test that passes because nothing was found. A file must be in place before either side reads it,
 * and an entry's id ties the two sides together.
 */
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/access_rights.h"
#include "records/codes.h"
#include "records/user_record.h"
#include "schedule/schedule_entry_list.h"
#include "schedule/schedule_occurrences.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/dates.h"

namespace tlv {
namespace {

// Rights that let the viewer see only entries registered by the even users.
class EvenRegistrants : public AccessRights {
 public:
  // The decision rests on the registrant's number alone. The viewer is not looked at, which is why
  // the tests can pass a null viewer together with these rights.
  int check(int, int registrant, int, const char*, const UserRecord*, bool) override {
    return registrant % 2 == 0 ? 0 : kAccessRefused;
  }
};

// Seeded picks of numbers and of days counted from 2024-01-01.
class DayPicker {
 public:
  explicit DayPicker(unsigned seed) : rng_(seed) {}
  // Gives 0 to n - 1, so n must be above zero. The C++ standard fixes the numbers mt19937 yields
  // for a seed but not those of its distributions; the plain remainder keeps a pick the same with
  // every library.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // Offset 0 is 20240101 itself and 2024 is a leap year: offset 59 gives 20240229 and offset 89,
  // the highest of pick(90), gives 20240330.
  std::string on(int offset) const {
    std::string day;
    date_add_days("20240101", offset, day);
    return day;
  }

 private:
  std::mt19937 rng_;
};

class ScheduleEntryListTest : public schedule_test::ScheduleTest {
 protected:
  // A mixed file: one-offs over one or more days, daily, weekly, monthly
  // and explicit-date series, some with excluded days, some refused.
  void fill_file(int count) {
    // The seed is fixed, so a failure comes back on the next run. All choices draw from this one
    // sequence: adding or removing a pick changes every entry generated after it.
    DayPicker days(26);
    const auto pick = [&](int n) { return days.pick(n); };
    const auto on = [&](int offset) { return days.on(offset); };
    for (int i = 1; i <= count; ++i) {
      UserScheduleEntry e;
      e.set_owner("7");
      // Kept as a number, not just as a date text, because a one-off's end date is counted from it
      // below.
      const int start_offset = pick(90);
    const std::string start = on(start_offset);
      e.set_field("startdate", start.c_str());
      // About a third of the entries get a start time, from 1000 to 1700. The sort check needs
      // both kinds, since entries without a time must come first within a day.
      if (pick(3) == 0) {
        e.set_field("starttime", (std::to_string(10 + pick(8)) + "00").c_str());
      }
      // One-offs last one to four days. The daily and monthly series stop at an end date, the
      // weekly one runs on without limit. The excluded day and the explicit dates are drawn
      // independently of the start, so they may lie before it.
      switch (pick(5)) {
        case 0:
          ASSERT_EQ(e.set_field("enddate", on(start_offset + pick(4)).c_str()), 0);
          break;
        case 1:
          e.set_field("repeat", "1");
          e.set_field("repeatlimit", "2");
          e.set_field("enddate", "20240430");
          e.set_field("deldates", on(pick(90)).c_str());
          break;
        case 2:
          e.set_field("repeat", "2");
          e.set_field("everyweek", "0");
          e.set_field("everyweekday", std::to_string(pick(7)).c_str());
          break;
        case 3:
          e.set_field("repeat", "3");
          // Days 1 to 28 exist in every month, so no month of the series lacks its day.
          e.set_field("everymonth", std::to_string(1 + pick(28)).c_str());
          e.set_field("repeatlimit", "2");
          e.set_field("enddate", "20240630");
          break;
        default:
          e.set_field("repeat", "4");
          for (int k = 0; k < 3; ++k) e.set_field("dates", on(pick(90)).c_str());
          break;
      }
      // The registrant runs through 0 to 4, so three entries in five have an even one and pass
      // EvenRegistrants: 72 of 120.
      e.entry.set(std::to_string(i % 5).c_str());
      // Every eleventh entry is refused and must stay out of every list, whatever the rights: 10
      // of 120, with ids 11, 22 and so on to 110.
      if (i % 11 == 0) e.approvsts.set("2");
      DataStore store;
      ASSERT_EQ(store.insert(e), 0) << i;
    }
  }
  // Every entry of the file with its occurrences as the repeat engine gives them.
  std::map<int, std::pair<std::unique_ptr<UserScheduleEntry>, std::set<int>>> expanded(int count) {
    // Relies on the store having numbered the inserted entries 1 to count. The checks in here are
    // EXPECT, as gtest's ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    std::map<int, std::pair<std::unique_ptr<UserScheduleEntry>, std::set<int>>> out;
    for (int id = 1; id <= count; ++id) {
      auto e = std::make_unique<UserScheduleEntry>();
      e->set_owner("7");
      DataStore store;
      EXPECT_EQ(store.load_by_id(*e, id), 0);
      EntrySummary s;
      EXPECT_EQ(e->make_summary(s), 0);
      std::vector<int> days;
      // The span is wider than any dates the tests ask these sets about (20231229 to 20240720),
      // yet bounded, so a weekly series without a limit still gives a finite set.
      sched_occurrences(s, 20230101, 20251231, days);
      out[id] = {std::move(e), std::set<int>(days.begin(), days.end())};
    }
    return out;
  }
  // Keeps the list's order, for tests that also state how the entries are sorted.
  static std::vector<int> ids(const ScheduleEntryList& list) {
    std::vector<int> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->id());
    return out;
  }
  // Drops the order, for comparison with an expected set that was gathered by id.
  static std::set<int> id_set(const ScheduleEntryList& list) {
    const std::vector<int> v = ids(list);
    return std::set<int>(v.begin(), v.end());
  }
};

// Expands each entry into its set of days once, then answers every day and range by looking into
// those sets. The sets come from the repeat engine, without the list.
TEST_F(ScheduleEntryListTest, DaysAndRangesEqualABruteForceFilter) {
  constexpr int kCount = 120;
  fill_file(kCount);
  const auto all = expanded(kCount);
  UserScheduleEntry prototype;
  EvenRegistrants rights;
  int listed = 0;
  // The first pass has no access rights, so every entry that is not refused counts as visible; the
  // second adds the registrant rule. The casts give both elements one type, which the braced list
  // needs to be deduced.
  for (AccessRights* r : {static_cast<AccessRights*>(nullptr), static_cast<AccessRights*>(&rights)}) {
    const auto visible = [&](const UserScheduleEntry& e) {
      return std::string(e.approvsts.c_str()) != "2" && (r == nullptr || e.entry.as_int() % 2 == 0);
    };
    std::string day;
    // Covers 20231229 to 20240407, thus also days before the first entry. Since 4 and 7 share no
    // factor, seven steps in a row meet each weekday once, which the weekly series need.
    for (int offset = -3; offset < 100; offset += 4) {
      date_add_days("20240101", offset, day);
      const int d = std::stoi(day);
      std::set<int> want;
      for (const auto& [id, entry] : all) {
        if (visible(*entry.first) && entry.second.count(d) != 0) want.insert(id);
      }
      ScheduleEntryList list;
      ASSERT_EQ(list.load_day("7", prototype, day.c_str(), nullptr, r), 0);
      EXPECT_EQ(id_set(list), want) << day;
      listed += list.count();
    }
    // A week, a month, a range across the new year, and one after the daily series' limit of
    // 20240430. By the last one the one-offs and explicit dates are over too, so just weekly and
    // monthly series can be listed.
    for (const auto& [from, to] : {std::pair{20240105, 20240111}, {20240301, 20240331}, {20231201, 20240102},
                                   {20240610, 20240720}}) {
      std::set<int> want;
      for (const auto& [id, entry] : all) {
        // The first occurrence at or after the range's start decides: if it lies past the end,
        // none falls inside. With days 20240103 and 20240115 and the range 20240105 to 20240111,
        // the hit is 20240115, so the entry is not wanted.
        const auto hit = entry.second.lower_bound(from);
        if (visible(*entry.first) && hit != entry.second.end() && *hit <= to) want.insert(id);
      }
      ScheduleEntryList list;
      // The expected set counts real occurrences. Without this, a series whose span covers the
      // range would be listed even when none of its days falls in it.
      list.exact = true;
      ASSERT_EQ(list.load_range("7", prototype, std::to_string(from).c_str(), std::to_string(to).c_str(), nullptr,
                                r, nullptr),
                0);
      EXPECT_EQ(id_set(list), want) << from << "-" << to;
      // Sorted by start date, then start time (none first).
      for (int i = 1; i < list.count(); ++i) {
        const ScheduleEntry* a = list.entry(i - 1);
        const ScheduleEntry* b = list.entry(i);
        const auto key = [](const ScheduleEntry* e) {
          // The -1 sorts an entry without a start time even before one that starts at 0. Equal
          // keys are allowed, as the order among them is not checked.
          return std::pair{e->startdate.as_int(), e->starttime.is_empty() ? -1 : e->starttime.as_int()};
        };
        EXPECT_LE(key(a), key(b));
      }
    }
  }
  // Keeps the comparisons from passing on empty sets alone; the sum is taken over the day lists of
  // both passes.
  EXPECT_GT(listed, 200) << "the days should list many entries";
}

// A search that notes the keyword flag each entry it decides on was given.
class NotingFilter : public ScheduleSearchFilter {
 public:
  // Notes the flag and leaves the decision to the base class, so the search finds what it would
  // without the noting. The base looks at the flag and the id alone, so a match on rankflg has to
  // come from the list.
  bool keep(const ScheduleEntry& item, int keyword_miss) override {
    misses[item.id()] = keyword_miss;
    return ScheduleSearchFilter::keep(item, keyword_miss);
  }
  // By entry id. An entry the list dropped before asking the filter has no element here.
  std::map<int, int> misses;
};

// Searches of random keywords, importance and dates against every entry
// read whole: the words stand in the title, the detail or the memo alone
// (or in none), so an entry found by its memo only is listed like the others.
TEST_F(ScheduleEntryListTest, SearchesEqualABruteForceFilterOverEntriesReadWhole) {
  constexpr int kCount = 150;
  // No word is part of another or of the filler texts used below, so an entry contains a word
  // exactly when one was put into it.
  const std::vector<std::string> words = {"plan", "room", "lunch", "会議", "表計算", "ソフト"};
  std::mt19937 rng(43);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::string text;
  std::string day;
  for (int id = 1; id <= kCount; ++id) {
    date_add_days("20240101", pick(60), day);
    text += "object " + std::to_string(id) + "\nstartdate=" + day + "\n";
    // One entry in four is a weekly series without a limit, the others last one day.
    if (pick(4) == 0) {
      text += "repeat=2\neveryweek=0\neveryweekday=" + std::to_string(pick(7)) + "\n";
    } else {
      text += "enddate=" + day + "\n";
    }
    // One of the three fields, or none, carries a word; the others say nothing of it.
    const int where = pick(4);
    // Drawn even when no field will carry it, so the number of draws does not depend on the place
    // chosen. Places 0, 1 and 2 are event, detail and memo; 3 leaves the entry without a word.
    const std::string word = words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
    text += "event=" + (where == 0 ? "about " + word : std::string("entry")) + "\n";
    if (where == 1) text += "detail=" + word + " at ten\n";
    text += "rankflg=" + std::to_string(pick(3)) + "\nentry=7\n";
    if (id % 13 == 0) text += "approvsts=2\n";
    if (where == 2) text += "memo=bring the " + word + "\n";
    text += "end\n";
  }
  put_lines("user/7/schedule", text);
  // Entries loaded by id hold their memo, whereas a list load reads it for keywords only. The
  // oracle needs the memo in every query, so these are loaded once and kept.
  std::map<int, std::unique_ptr<UserScheduleEntry>> whole;
  for (int id = 1; id <= kCount; ++id) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("7");
    DataStore store;
    ASSERT_EQ(store.load_by_id(*e, id), 0);
    whole[id] = std::move(e);
  }
  // Compares bytes and pays no heed to where a character starts; the last test covers a match that
  // would begin inside one.
  const auto contains = [](const FieldValue& v, const std::string& w) {
    return std::string(v.c_str()).find(w) != std::string::npos;
  };
  UserScheduleEntry prototype;
  int found_by_memo = 0;
  for (int query = 0; query < 600; ++query) {
    NotingFilter filter;
    // Zero to two keywords, possibly the same one twice, so some searches run without any and must
    // never report a miss.
    for (int k = pick(3); k > 0; --k) {
      filter.keywords.push_back(words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))]);
    }
    if (pick(3) == 0) filter.rankflg.set(std::to_string(pick(3)).c_str());
    std::string from, to;
    // Half of the queries have dates, covering 1 to 20 days; the others leave both empty and so
    // search the whole file.
    if (pick(2) == 0) {
      const int first = pick(70);
      date_add_days("20240101", first, from);
      date_add_days("20240101", first + pick(20), to);
    }
    ScheduleEntryList list;
    list.exact = pick(2) == 0;
    ASSERT_EQ(list.load_range("7", prototype, from.c_str(), to.c_str(), nullptr, nullptr, &filter), 0);
    // The same limits the list puts in place of empty dates, so both sides decide on one range.
    const int lo = from.empty() ? 19980101 : std::stoi(from);
    const int hi = to.empty() ? 99999999 : std::stoi(to);
    std::set<int> want;
    for (const auto& [id, e] : whole) {
      // One keyword in one field is enough. For the keywords plan and room and the memo "bring the
      // room", room clears the miss and the flag is 0; without keywords it starts out false.
      bool miss = !filter.keywords.empty();
      for (const std::string& w : filter.keywords) {
        if (contains(e->event, w) || contains(e->detail, w) || contains(e->memo, w)) miss = false;
      }
      const bool listed = std::string(e->approvsts.c_str()) != "2" &&
                          (filter.rankflg.is_empty() || e->rankflg.compare(filter.rankflg.c_str()) == 0) &&
                          sched_occurs_in_range(*e, lo, hi, list.exact);
      // Checked before entries are passed over below, so the flag is compared for misses as well
      // as hits. Entries the filter was never asked about are left out.
      if (const auto seen = filter.misses.find(id); seen != filter.misses.end()) {
        EXPECT_EQ(seen->second, miss ? 1 : 0) << "query " << query << ", entry " << id;
      }
      if (!listed || miss) continue;
      want.insert(id);
      // An entry with a memo has no word in its event or detail, so if it is wanted in a keyword
      // search, the memo is what matched.
      if (!e->memo.is_empty() && !filter.keywords.empty()) ++found_by_memo;
    }
    ASSERT_EQ(id_set(list), want) << "query " << query;
    // The memo is read for the keywords only.
    for (int i = 0; i < list.count(); ++i) {
      const ScheduleEntry* e = list.entry(i);
      EXPECT_STREQ(e->memo.c_str(), filter.keywords.empty() ? "" : whole[e->id()]->memo.c_str());
    }
  }
  EXPECT_GT(found_by_memo, 100) << "the queries should find many entries by their memo";
}

// An entry that counts the entries made from it.
class CountedEntry : public UserScheduleEntry {
 public:
  explicit CountedEntry(int& made) : made_(made) {}
  // The counter is held by reference, so this const method can raise it, and each new entry shares
  // it: entries made from those are counted too. A prototype built by its constructor is not.
  std::unique_ptr<DataObject> new_empty() const override {
    ++made_;
    auto entry = std::make_unique<CountedEntry>(made_);
    if (entry->set_owner(owner_id.c_str()) != 0) return nullptr;
    return entry;
  }

 private:
  int& made_;
};

// Counts how many entries a load makes, to show that records which do not stay are turned down
// before an entry exists for them. The ids are compared as well, since a load that lost entries
// would also make few.
TEST_F(ScheduleEntryListTest, EntriesThatWouldNotStayAreNeverMade) {
  constexpr int kCount = 120;
  fill_file(kCount);
  int made = 0;
  CountedEntry prototype(made);
  const auto all = expanded(kCount);
  for (const bool exact : {false, true}) {
    ScheduleEntryList list;
    list.exact = exact;
    made = 0;
    ASSERT_EQ(list.load_range("7", prototype, "20240301", "20240331", nullptr, nullptr, nullptr), 0);
    // The list's own prototype and the entry its reading reads into, then
    // one entry per entry listed.
    EXPECT_GT(list.count(), 0);
    // With 40 entries listed the count must be 42. A higher one would mean an entry was made for a
    // record that was then dropped.
    EXPECT_EQ(made, 2 + list.count()) << exact;
    std::set<int> want;
    for (const auto& [id, entry] : all) {
      const UserScheduleEntry& e = *entry.first;
      if (std::string(e.approvsts.c_str()) != "2" && sched_occurs_in_range(e, 20240301, 20240331, exact)) {
        want.insert(id);
      }
    }
    EXPECT_EQ(id_set(list), want) << exact;
    // Counting starts anew for each load. The same list is used again, and the sum holds because a
    // load makes its own prototype and reading entry each time.
    made = 0;
    ASSERT_EQ(list.load_day("7", prototype, "20240305", nullptr, nullptr), 0);
    EXPECT_EQ(made, 2 + list.count());
  }
}

// Date texts as a file may hold them, valid or not and with or without an
// end date: a range lists exactly the entries that occur in it as each
// entry, loaded alone, reads its dates; also where a text repeats, as the
// list reads a text it met before from what it made of it then.
TEST_F(ScheduleEntryListTest, DateTextsAreReadAsTheEntryReadsThem) {
  // Real dates stand beside texts that only look like dates: 20240229 exists, 20230229 and
  // 20240230 do not, and others hold a letter, dashes or nothing.
  const char* const starts[] = {"20240305", "20240230", "2024030x", "00000000", "99999999", "20240229",
                                "20230229", "2024-3-5", "", "20240331"};
  // The null pointer leaves the enddate line out, while the empty text writes the line without a
  // value; the two are different records.
  const char* const ends[] = {nullptr, "20240306", "20240231", "2024040x", "20240229", "", "20240401"};
  std::string file;
  int id = 0;
  // The second round writes the same 70 combinations under new ids, so every text is certain to be
  // met again after it was first read.
  for (int round = 0; round < 2; ++round) {
    for (const char* start : starts) {
      for (const char* end : ends) {
        std::string record = "object " + std::to_string(++id) + "\r\nstartdate=" + start + "\r\n";
        if (end != nullptr) record += std::string("enddate=") + end + "\r\n";
        file += record + "event=e\r\nend\r\n";
      }
    }
  }
  put("user/7/schedule", file);
  std::vector<std::unique_ptr<UserScheduleEntry>> alone;
  for (int i = 1; i <= id; ++i) {
    alone.push_back(std::make_unique<UserScheduleEntry>());
    alone.back()->set_owner("7");
    DataStore store;
    ASSERT_EQ(store.load_by_id(*alone.back(), i), 0) << i;
  }
  UserScheduleEntry prototype;
  for (const auto& [from, to] : {std::pair{20240301, 20240331}, {20240229, 20240229}, {19980101, 20240101},
                                 {20240401, 99991231}}) {
    std::set<int> want;
    for (int i = 1; i <= id; ++i) {
      // No record here has an approval state, so the occurrence alone decides. The false matches
      // the list's default for exact.
      if (sched_occurs_in_range(*alone[i - 1], from, to, false)) want.insert(i);
    }
    ScheduleEntryList list;
    ASSERT_EQ(list.load_range("7", prototype, std::to_string(from).c_str(), std::to_string(to).c_str(), nullptr,
                              nullptr, nullptr),
              0);
    EXPECT_EQ(id_set(list), want) << from << "-" << to;
  }
}

TEST_F(ScheduleEntryListTest, SpanOrExactOccurrenceAndEditing) {
  put_lines("user/7/schedule",
            "object 1\nstartdate=20240103\nenddate=20240327\nrepeat=2\neveryweek=0\neveryweekday=3\n"
            "repeatlimit=2\nentry=2\nend\n"
            "object 2\nstartdate=20240104\nenddate=20240104\nentry=2\napprovsts=2\nend\n"
            "object 3\nstartdate=20240104\nenddate=20240104\nentry=2\nevent=Meeting room\nend\n");
  UserScheduleEntry prototype;
  ScheduleEntryList list;
  // Thursday to Saturday: inside the weekly span but no Wednesday.
  ASSERT_EQ(list.load_range("7", prototype, "20240104", "20240106", nullptr, nullptr, nullptr), 0);
  // Entry 1 is listed by its span alone, entry 2 is refused. Entry 1 starts a day earlier, so it
  // comes first.
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3}));
  list.exact = true;
  ASSERT_EQ(list.load_range("7", prototype, "20240104", "20240106", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{3}));
  ScheduleSearchFilter filter;
  filter.keywords = {"room"};
  // Exact is still set from above, as a load does not reset it. The filter, in contrast, holds for
  // one load: the next call passes none and lists entry 1 again.
  ASSERT_EQ(list.load_range("7", prototype, "", "", nullptr, nullptr, &filter), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{3}));
  ASSERT_EQ(list.load_range("7", prototype, "", "", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3}));

  list.remove(9);
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3}));
  // Replacing needs an entry with that id to be there, unlike add_or_replace below, which appends
  // one that is not.
  EXPECT_EQ(list.replace(9, std::make_unique<UserScheduleEntry>()), kMissing);
  auto e = std::make_unique<UserScheduleEntry>();
  e->set_id(3);
  e->set_field("event", "new");
  ASSERT_EQ(list.add_or_replace(std::move(e)), 0);
  // Entry 3 keeps its place at index 1; the new entry took over the position along with the id.
  EXPECT_STREQ(list.entry(1)->event.c_str(), "new");
  auto f = std::make_unique<UserScheduleEntry>();
  f->set_id(5);
  ASSERT_EQ(list.add_or_replace(std::move(f)), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{1, 3, 5}));
  // An index past the end changes nothing, as with the unknown id above. The next call takes an
  // id, not an index: it removes entry 1, at index 0.
  list.remove_at(7);
  list.remove(1);
  EXPECT_EQ(ids(list), (std::vector<int>{3, 5}));
  EXPECT_EQ(list.add_or_replace(nullptr), kMissingArgument);
  ScheduleEntryList missing;
  // Owner 8 has no schedule file, so the load reports that and leaves the list empty.
  EXPECT_EQ(missing.load_day("8", prototype, "20240104", nullptr, nullptr), kMissing);
  EXPECT_EQ(missing.count(), 0);
}

// The ids a range load lists.
std::set<int> range_ids(const char* from, const char* to, bool exact) {
  // The prototype and list are new on each call, so nothing from an earlier load can influence the
  // result.
  UserScheduleEntry prototype;
  ScheduleEntryList list;
  list.exact = exact;
  EXPECT_EQ(list.load_range("7", prototype, from, to, nullptr, nullptr, nullptr), 0) << from << "-" << to;
  std::set<int> out;
  for (int i = 0; i < list.count(); ++i) out.insert(list.item(i)->id());
  return out;
}

// The ids of the file's entries, each loaded alone, that occur in the range.
std::set<int> occurring_alone(int count, int from, int to, bool exact) {
  // The oracle for the tests below: it applies the approval state and the occurrence to each entry
  // in turn and uses no list.
  std::set<int> out;
  for (int id = 1; id <= count; ++id) {
    UserScheduleEntry e;
    e.set_owner("7");
    DataStore store;
    EXPECT_EQ(store.load_by_id(e, id), 0) << id;
    if (std::string(e.approvsts.c_str()) != "2" && sched_occurs_in_range(e, from, to, exact)) out.insert(id);
  }
  return out;
}

// A record's explicit dates (or excluded dates) as the writer stores them.
std::string date_items(const char* name, const std::vector<std::string>& days) {
  // Builds a block nested in the record: the end written here closes the block, and the record
  // still needs its own. One day, 20240310, gives the lines "object dates", "_item=20240310" and
  // "end".
  std::string out = std::string("object ") + name + "\n";
  for (const std::string& d : days) out += "_item=" + d + "\n";
  return out + "end\n";
}

// A view "from this day on" (no end, or 99999999) loses no entry of
// explicit dates, nor with exact occurrences a repeating one.
TEST_F(ScheduleEntryListTest, OpenEndedRangeKeepsExplicitDatesAndExactRepeats) {
  put_lines("user/7/schedule",
            "object 1\nstartdate=20240310\nrepeat=4\nrepeatlimit=1\nentry=2\n" +
                date_items("dates", {"20240310", "20240320"}) +
                "end\n"
                "object 2\nstartdate=20240310\nenddate=20240310\nentry=2\nend\n"
                "object 3\nstartdate=20240205\nrepeat=1\nentry=2\nend\n"
                "object 4\nstartdate=20240101\nrepeat=4\nrepeatlimit=1\nentry=2\n" +
                date_items("dates", {"20240101", "20240115"}) + "end\n");
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "by span");
    // Both dates of entry 4 lie in January, before the range, so it must stay out. The daily
    // series of entry 3 starts on 20240205 and has no limit.
    const std::set<int> want = {1, 2, 3};
    // Ties the oracle to a set written by hand, so the list and the oracle cannot agree on a wrong
    // answer unnoticed.
    EXPECT_EQ(occurring_alone(4, 20240201, 99991231, exact), want);
    EXPECT_EQ(range_ids("20240201", "20241231", exact), want);
    EXPECT_EQ(range_ids("20240201", "99991231", exact), want);
    EXPECT_EQ(range_ids("20240201", "", exact), want);
    EXPECT_EQ(range_ids("20240201", "99999999", exact), want);
  }
}

// An entry of explicit dates whose start date is missing or not a date (a
// hand-edited or old file) is decided by its dates, loaded alone or listed.
TEST_F(ScheduleEntryListTest, ExplicitDatesDecideWhateverTheStartDate) {
  std::string file;
  const char* const starts[] = {"", "2024x310", "20240231", "00000000", "20240310"};
  int id = 0;
  for (const char* start : starts) {
    for (const std::vector<std::string>& days :
         {std::vector<std::string>{"20240310", "20240320"}, std::vector<std::string>{"20240501"}}) {
      file += "object " + std::to_string(++id) + "\nstartdate=" + start + "\nrepeat=4\nrepeatlimit=1\nentry=2\n" +
              date_items("dates", days) + "end\n";
    }
  }
  put_lines("user/7/schedule", file);
  // Each start text gets two records: odd ids have dates in March, even ones a date in May. The
  // start 20240310 is in March for both, yet id 10 must stay out.
  const std::set<int> in_march = {1, 3, 5, 7, 9};
  for (const bool exact : {false, true}) {
    EXPECT_EQ(occurring_alone(id, 20240301, 20240331, exact), in_march) << exact;
    EXPECT_EQ(range_ids("20240301", "20240331", exact), in_march) << exact;
    EXPECT_EQ(range_ids("20240301", "", exact), (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << exact;
  }
  UserScheduleEntry prototype;
  ScheduleEntryList day;
  ASSERT_EQ(day.load_day("7", prototype, "20240320", nullptr, nullptr), 0);
  EXPECT_EQ(id_set(day), in_march);
  // This day lies between the two March dates. A day load goes by real occurrences even though
  // exact is not set, so nothing is listed.
  ASSERT_EQ(day.load_day("7", prototype, "20240311", nullptr, nullptr), 0);
  EXPECT_EQ(day.count(), 0);
}

// Records as hand edits, older writers and damage leave them: the month
// list decides each as the entry read whole does, whether the record's
// fields tell it before the record is read or not, and wherever its lines
// fall among the file's bytes (a record of padding before them).
TEST_F(ScheduleEntryListTest, UnusualRecordsListAsTheEntriesReadWhole) {
  // The table names no expected result; the entry read whole supplies it, so a new case needs just
  // a label and its lines. Line ends are spelled out because several cases turn on an LF alone or
  // a stray CR.
  const struct {
    const char* what;
    const char* lines;  // after "object <id>"; "end" added
  } cases[] = {
      {"a one-off in the month", "startdate=20270305\r\nenddate=20270305\r\nevent=a\r\n"},
      {"a one-off before it", "startdate=20270205\r\nenddate=20270228\r\nevent=a\r\n"},
      {"a one-off after it", "startdate=20270401\r\nevent=a\r\n"},
      {"the dates last, in reverse", "event=a\r\nenddate=20270302\r\nstartdate=20270228\r\n"},
      {"no end date", "startdate=20270331\r\nevent=a\r\n"},
      {"no start date", "enddate=20270310\r\nevent=a\r\n"},
      {"no field at all", ""},
      {"a daily series from January", "startdate=20270101\r\nenddate=20270101\r\nrepeat=1\r\nevent=a\r\n"},
      {"a series limited to February",
       "repeatlimit=2\r\nrepeat=1\r\nstartdate=20270101\r\nenddate=20270228\r\nevent=a\r\n"},
      {"a series limited past the month's start",
       "startdate=20270101\r\nenddate=20270302\r\nrepeat=2\r\neveryweekday=3\r\nrepeatlimit=2\r\n"},
      {"a series from after the month", "startdate=20270405\r\nrepeat=1\r\n"},
      {"refused, its state last", "startdate=20270305\r\nenddate=20270305\r\napprovsts=2\r\n"},
      {"refused, its state first", "approvsts=2\r\nstartdate=20270305\r\n"},
      {"waiting for approval", "startdate=20270305\r\napprovreq=1\r\napprovsts=0\r\n"},
      {"explicit dates in the month, the start before",
       "startdate=20270105\r\nrepeat=4\r\nobject dates\r\n_item=20270310\r\nend\r\n"},
      {"explicit dates in the month, the start after",
       "startdate=20270505\r\nrepeat=4\r\nobject dates\r\n_item=20270310\r\nend\r\n"},
      {"explicit dates outside the month",
       "startdate=20270305\r\nrepeat=4\r\nobject dates\r\n_item=20270410\r\nend\r\n"},
      {"a repeat inside a list", "startdate=20270105\r\nobject dates\r\nrepeat=1\r\n_item=20270305\r\nend\r\n"},
      {"a start date inside a list",
       "object deldates\r\nstartdate=20270305\r\nend\r\nstartdate=20270105\r\n"},
      {"a field after the lists", "object dates\r\nend\r\nobject otherto\r\nend\r\nstartdate=20270310\r\n"},
      {"a repeat in a value", "startdate=20270105\r\ndetail=repeat=1\r\n"},
      {"a repeat in a value's next line", "startdate=20270105\r\ndetail=x\r\n\trepeat=1\r\n"},
      {"a value's next line after a date", "startdate=20270105\r\n\t1\r\n"},
      {"a key with a blank", "startdate=20270105\r\nrepeat =1\r\n"},
      {"a longer key", "startdateX=20270305\r\nstartdate=20270105\r\n"},
      {"a key in capitals", "STARTDATE=20270305\r\nstartdate=20270105\r\n"},
      {"a key twice", "startdate=20270105\r\nstartdate=20270305\r\n"},
      {"a key without a value", "startdate=20270105\r\nrepeat\r\n"},
      {"an empty repeat", "startdate=20270305\r\nrepeat=\r\n"},
      {"a blank before a key", "startdate=20270105\r\n repeat=1\r\n"},
      {"a blank before the date", " startdate=20270305\r\n"},
      {"LF alone", "startdate=20270305\nenddate=20270305\n"},
      {"LF alone after a repeat", "startdate=20270105\r\nrepeat=1\n"},
      {"a CR in the date", "startdate=20270305\r\r\n"},
      {"a CR inside a key's line", "startdate=2027\r0305\r\n"},
      {"an empty line", "startdate=20270305\r\n\r\n\nrepeat=1\r\n"},
      {"an end with a blank", "startdate=20270105\r\nend \r\nrepeat=1\r\n"},
      {"an end without its CR", "startdate=20270105\r\nend\nrepeat=1\r\n"},
      {"an end with a blank, then a refusal", "startdate=20270305\r\nend \r\napprovsts=2\r\n"},
      {"an end without its CR, then a refusal", "startdate=20270305\r\nend\napprovsts=2\r\n"},
      {"a refusal in a value's next line", "startdate=20270305\r\ndetail=x\r\n\tapprovsts=2\r\n"},
      {"a refusal inside a list", "startdate=20270305\r\nobject otherto\r\napprovsts=2\r\nend\r\n"},
      {"an end's look-alike", "startdate=20270105\r\nendx=1\r\nrepeat=1\r\n"},
      {"an object's look-alike", "startdate=20270105\r\nobjec=1\r\nrepeat=1\r\n"},
      {"a list line without its CR", "startdate=20270105\r\nobject dates\nend\r\nrepeat=1\r\n"},
      {"a date not of eight digits", "startdate=2027035\r\nenddate=20270305\r\n"},
      {"a date that is none", "startdate=20270230\r\nenddate=20270305\r\n"},
  };
  std::string records;
  int id = 1;  // the padding's
  // The number is raised before use, so the first case gets id 2 and the case at index k gets id k
  // + 2. The check below relies on that to find the label.
  for (const auto& c : cases) records += "object " + std::to_string(++id) + "\r\n" + c.lines + "end\r\n";
  // The last record has no "end", its last line no LF.
  records += "object " + std::to_string(++id) + "\r\nstartdate=20270315\r\nrepeat=1\r\nevent=unended";
  const int count = id;
  int listed = 0;
  // Twenty-four paddings, from 0 to 69 bytes. As 3 shares no factor with 16, each record starts at
  // every possible offset within a block of 16 bytes.
  for (std::size_t pad = 0; pad < 70; pad += 3) {
    SCOPED_TRACE(pad);
    put("user/7/schedule",
        "object 1\r\nevent=" + std::string(pad, 'p') + "\r\nstartdate=20240101\r\nend\r\n" + records);
    for (const auto& [from, to] : {std::pair{20270301, 20270331}, {20270101, 20270131}, {20270401, 20271231}}) {
      const std::set<int> want = occurring_alone(count, from, to, false);
      const std::set<int> got = range_ids(std::to_string(from).c_str(), std::to_string(to).c_str(), false);
      // Starts at 2 to leave out the padding record. Ids are compared one by one, not as sets, so
      // a failure names its case. The last id lies past the table and stands for the record
      // without an end.
      for (int i = 2; i <= count; ++i) {
        const char* what = i - 2 < static_cast<int>(std::size(cases)) ? cases[i - 2].what : "no end";
        EXPECT_EQ(got.count(i), want.count(i)) << what << ", " << from << "-" << to;
      }
      listed += static_cast<int>(got.size());
    }
  }
  // On average over the paddings, more than 20 entries must be listed across the three ranges.
  EXPECT_GT(listed, 24 * 20) << "many of the records should list";
}

// Generated schedules of every repeat kind, limited or not, with excluded
// dates: an open-ended range lists what the range to the calendar's last
// day lists, and what each entry loaded alone answers.
TEST_F(ScheduleEntryListTest, OpenEndedRangeEqualsRangeToLastDayOverGeneratedSchedules) {
  constexpr int kCount = 240;
  DayPicker picker(57);
  const auto pick = [&](int n) { return picker.pick(n); };
  const auto on = [&](int offset) { return picker.on(offset); };
  const char* const units[] = {"d", "w", "m", "y"};
  std::string file;
  std::map<int, int> kinds;
  for (int id = 1; id <= kCount; ++id) {
    // Starts run from 20240101 to 20251130. One-offs last at most four days more, so none is left
    // for the range from 20260601.
    const int start = pick(700);
    const int kind = id % 7;  // 0: a one-off
    kinds[id] = kind;
    std::string record = "object " + std::to_string(id) + "\nstartdate=" + on(start) + "\n";
    if (kind == 0) record += "enddate=" + on(start + pick(5)) + "\n";
    if (kind != 0) record += "repeat=" + std::to_string(kind) + "\n";
    if (kind == 2) record += "everyweek=" + std::to_string(pick(7)) + "\neveryweekday=" + std::to_string(pick(7)) + "\n";
    // Runs from 1 to 32, so it includes days that short months lack and one that no month has.
    if (kind == 3) record += "everymonth=" + std::to_string(1 + pick(32)) + "\n";
    if (kind == 5) record += std::string("intervalkind=") + units[pick(4)] + "\ninterval=" + std::to_string(1 + pick(5)) + "\n";
    // One-offs and explicit dates never take this limit: a one-off has its own end date already,
    // and explicit dates get a repeatlimit of 1 below.
    const bool limited = kind != 0 && kind != 4 && pick(2) == 0;
    if (limited) record += "repeatlimit=2\nenddate=" + on(start + pick(400)) + "\n";
    if (kind == 4) record += "repeatlimit=1\n";
    record += "entry=2\n";
    if (kind == 4) {
      std::vector<std::string> days;
      // One to three dates, up to 899 days after the start, so some entries have dates long after
      // the later ranges begin.
      for (int k = 1 + pick(3); k > 0; --k) days.push_back(on(start + pick(900)));
      record += date_items("dates", days);
    }
    if (kind != 0 && pick(3) == 0) record += date_items("deldates", {on(start + pick(30))});
    file += record + "end\n";
  }
  put_lines("user/7/schedule", file);
  std::set<int> seen_kinds;
  for (const char* from : {"20240301", "20250115", "20260601"}) {
    for (const bool exact : {false, true}) {
      SCOPED_TRACE(std::string(from) + (exact ? " exact" : " by span"));
      // The oracle is given the calendar's last day; the list must return the same ids for that
      // day, for an empty end and for 99999999.
      const std::set<int> want = occurring_alone(kCount, std::stoi(from), 99991231, exact);
      EXPECT_EQ(range_ids(from, "99991231", exact), want);
      EXPECT_EQ(range_ids(from, "", exact), want);
      EXPECT_EQ(range_ids(from, "99999999", exact), want);
      for (int id : want) seen_kinds.insert(kinds[id]);
    }
  }
  // Every kind is met by some range.
  EXPECT_EQ(seen_kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
}

// Half-width katakana (0xA1-0xDF) are characters of one byte: a keyword may
// start on any of them, but never on the trail byte of a two-byte character.
TEST_F(ScheduleEntryListTest, KeywordSearchTakesHalfWidthKatakanaAsOneByte) {
  put_lines("user/7/schedule",
            "object 1\nstartdate=20240310\nenddate=20240310\nevent=\xB6\xB2\xB7\xDE\nentry=2\nend\n"
            "object 2\nstartdate=20240310\nenddate=20240310\nevent=\x83\xB2\xB7\nentry=2\nend\n");
  UserScheduleEntry prototype;
  ScheduleSearchFilter filter;
  // These two bytes stand at index 1 of both events. In entry 1 they are two characters of their
  // own; in entry 2 the first is the trail byte of the character that 0x83 begins, so only entry 1
  // matches.
  filter.keywords = {"\xB2\xB7"};
  ScheduleEntryList list;
  ASSERT_EQ(list.load_range("7", prototype, "", "", nullptr, nullptr, &filter), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{1}));
}

}  // namespace
}  // namespace tlv
