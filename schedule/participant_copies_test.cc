/*
 * Tests how one schedule entry is mirrored into the files of its participants: users, groups,
 * personal groups, synchronised groups and facilities. Most tests lay out data files as text, run
 * an operation through an entry object, then parse the files again and compare them with the
 * source entry or with an earlier snapshot. The base fixture supplies users and the check that
 * source and copies name each other; the reservation and synchronised-group fixtures build on it
 * with sources of their own. Later tests call the rights checks and the source opening directly,
 * with access lists written as files. Tests that run several cases on one layout restore a
 * snapshot in between, because ids and copy counts depend on what the files already hold.
 */
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "facility/facility_info.h"
#include "schedule/codes.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/group_schedule_entry.h"
#include "schedule/participant_copies.h"
#include "schedule/schedule_consistency_test_support.h"
#include "schedule/schedule_test_support.h"
#include "schedule/sync_group_schedule_entry.h"
#include "store/codes.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/numbered_list.h"

namespace tlv {
namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// The records of a data file, by id, each as its field texts and lists.
using Record = schedule_test::Parsed;

// Base fixture: user 7 owns the entries and is logged in. Its main check works in both directions,
// from the source's lists to the copies and from the file sizes back to the number of copies
// named.
class ParticipantCopiesTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    // The fixed day lies before the January 2024 dates used below, so the results do not depend on
    // the day the tests run.
    set_today(2024, 1, 2);
    owner_.set_id(7);
    put_lines("user/index", "object 1\n_lastid=9\n_item=7\n_item=8\n_item=9\n_item=10\nend\n");
    for (const char* id : {"3", "6", "7", "8", "9", "10"}) {
      // User 10 alone gets level 1, which makes him the administrator in the rights table further
      // down; the others get level 0.
      put_lines(std::string("user/") + id + "/info",
                std::string("object ") + id + "\nName=user" + id + "\nlevel=" + (std::string(id) == "10" ? "1" : "0") +
                    "\nend\n");
    }
    log_in("7");
  }
  // A file that does not exist counts as one without records, so a participant whose file was
  // never created passes an expected count of 0.
  std::map<std::string, Record> records(const std::string& rel) {
    if (!exists(rel)) return {};
    return schedule_test::parse_records(get(rel));
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(data(rel)); }

  // Builds an unsaved entry of user 7. The fields are applied in the order given, and a key may
  // occur more than once: two gids pairs put two groups in the list.
  std::unique_ptr<UserScheduleEntry> entry(const Fields& fields) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("7");
    // A single try without waiting makes a store failure come back at once, which the
    // fault-injection tests need to stay quick.
    e->store_retry = {.tries = 1, .wait_seconds = 0};
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key << "=" << text;
    return e;
  }

  // Every participant file holds exactly the copies `expected` names
  // (file -> copy count), each naming source `id` of user 7, and the
  // source's copy ids name exactly those copies.
  void expect_copies(int id, const std::map<std::string, const char*>& expected) {
    expect_copies_of("7", {id}, expected);
  }
  // The same for several source entries of one owner.
  void expect_copies_of(const std::string& owner, const std::vector<int>& sources,
                        const std::map<std::string, const char*>& expected) {
    // Adds up the copies that the sources name, to be compared with the copies found in the files.
    int named = 0;
    for (int id : sources) {
      SCOPED_TRACE("source " + std::to_string(id));
      named += expect_named_copies(owner, id);
    }
    // Walk every participant file: nothing but the copies named above.
    int found = 0;
    // Files missing from the map are not looked at, so callers list the unused participant files
    // too, with a count of 0.
    for (const auto& [file, count] : expected) {
      const int n = static_cast<int>(records(file).size());
      // The number is compared as text because the expected counts are string literals.
      EXPECT_EQ(std::to_string(n), count) << file;
      found += n;
    }
    // Catches orphans. If a source names five copies and the files hold six, each named copy may
    // be correct and yet one was left behind.
    EXPECT_EQ(found, named);
  }
  // Each copy the source names is in its participant's file and names the
  // source; the number of copies named.
  int expect_named_copies(const std::string& src, int id) {
    // Indexing with a missing id yields an empty record, which names no copies. That is what lets
    // the same check run after the source has been removed.
    const Record source = records("user/" + src + "/schedule")[std::to_string(id)];
    // For each kind, the list of participant ids and the list of copy ids. The two run in
    // parallel: the copy at position i belongs to the participant at position i.
    const std::map<std::string, std::pair<std::string, std::string>> lists = {
        {"u", {"otherto", "otherscheduleid"}},
        {"g", {"gids", "gsids"}},
        {"p", {"pids", "psids"}},
        {"s", {"gsyncid", "gsyncsid"}}};
    int named = 0;
    for (const auto& [kind, pair] : lists) {
      const auto& ids = source.lists.count(pair.first) ? source.lists.at(pair.first) : std::vector<std::string>{};
      const auto& copies =
          source.lists.count(pair.second) ? source.lists.at(pair.second) : std::vector<std::string>{};
      EXPECT_EQ(ids.size(), copies.size()) << pair.first;
      // With unequal lengths the pairing by position is meaningless and the loop would read past
      // the shorter list, so the check stops here.
      if (ids.size() != copies.size()) return named;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const int x = std::stoi(ids[i]);
        // A negative group id means a personal group of the source's owner: for source user 7, -5
        // leads to user/7/group/5/schedule, while 3 leads to group/3/schedule.
        std::string file = kind == "u"   ? "user/" + ids[i] + "/schedule"
                           : kind == "p" ? "setubi/plant/" + ids[i] + "/schedule"
                           : kind == "s" ? "gsync/group/" + ids[i] + "/schedule"
                           : x < 0       ? "user/" + src + "/group/" + std::to_string(-x) + "/schedule"
                                         : "group/" + ids[i] + "/schedule";
        auto recs = records(file);
        EXPECT_EQ(recs.count(copies[i]), 1u) << file << " lacks copy " << copies[i];
        // The failure is already recorded; going on would index an absent record and make the at()
        // calls below throw.
        if (recs.count(copies[i]) != 1) continue;
        const Record& copy = recs[copies[i]];
        // The link back: the copy must carry the kind, id and owner of its source. All sources
        // checked here are users' entries, hence the fixed "u".
        EXPECT_EQ(copy.fields.at("srctype"), "u") << file;
        EXPECT_EQ(copy.fields.at("srcsid"), std::to_string(id)) << file;
        EXPECT_EQ(copy.fields.at("srctarget"), src) << file;
        // A key absent on both sides counts as equal, so an entry without a repeat passes when its
        // copy has none either.
        for (const char* key : {"startdate", "enddate", "starttime", "repeat"}) {
          const auto mine = source.fields.find(key);
          const auto theirs = copy.fields.find(key);
          EXPECT_EQ(mine != source.fields.end() ? mine->second : "", theirs != copy.fields.end() ? theirs->second : "")
              << file << " " << key;
        }
        // The excluded days must match as well, or a day removed from a series would still show in
        // a participant's schedule.
        EXPECT_EQ(source.lists.count("deldates") ? source.lists.at("deldates") : std::vector<std::string>{},
                  copy.lists.count("deldates") ? copy.lists.at("deldates") : std::vector<std::string>{})
            << file;
        ++named;
      }
    }
    return named;
  }

  // Carries just an id. The tests pass it both as the owner of the schedule and as the acting
  // user.
  UserRecord owner_;
};

// The participant files that the fixture's field sets can reach when user 7 is the source, one for
// each participant.
const char* const kFiles[] = {"user/8/schedule",        "user/9/schedule",  "group/3/schedule",
                              "user/7/group/5/schedule", "gsync/group/4/schedule", "setubi/plant/6/schedule"};

std::map<std::string, const char*> counts(std::initializer_list<const char*> ones) {
  std::map<std::string, const char*> out;
  // Starting from 0 turns each file not listed by the caller into a claim that it holds no copy.
  for (const char* f : kFiles) out[f] = "0";
  for (const char* f : ones) out[f] = "1";
  return out;
}

// One participant of each kind, with both a shared and a personal group. Tests overwrite positions
// 2 and 3 as start and end time, so new fields belong after those two.
const Fields kAllKinds = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"},
                          {"endtime", "1100"},       {"otherto", "8"},        {"gids", "3"},
                          {"gids", "-5"},            {"pids", "6"},           {"gsyncflg", "1"},
                          {"gsyncid", "4"},          {"event", "meeting"}};

// Follows one entry through its life. The modify exercises three paths at once: a copy that
// changes, one that is created for user 9 and one that is deleted for group 3.
TEST_F(ParticipantCopiesTest, CopiesFollowTheEntryThroughAddModifyAndRemove) {
  auto added = entry(kAllKinds);
  ASSERT_EQ(added->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  const int id = added->id();
  expect_copies(id, counts({"user/8/schedule", "group/3/schedule", "user/7/group/5/schedule",
                            "gsync/group/4/schedule", "setubi/plant/6/schedule"}));
  // New times; user 9 joins, group 3 leaves.
  Fields changed = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1400"},
                    {"endtime", "1500"},       {"otherto", "8"},        {"otherto", "9"},
                    {"gids", "-5"},            {"pids", "6"},           {"gsyncflg", "1"},
                    {"gsyncid", "4"},          {"event", "moved"}};
  // The modify is given a new object with the full field set; the stored entry is found by its id
  // alone.
  ASSERT_EQ(entry(changed)->modify(id, owner_, 0, &owner_, "", "", nullptr, true, nullptr), 0);
  expect_copies(id, counts({"user/8/schedule", "user/9/schedule", "user/7/group/5/schedule",
                            "gsync/group/4/schedule", "setubi/plant/6/schedule"}));
  ASSERT_EQ(entry({})->remove(id, owner_, nullptr, &owner_, "", "", 0, nullptr), 0);
  EXPECT_TRUE(records("user/7/schedule").empty());
  // The source is gone and names nothing, so this passes only if all participant files are empty
  // again.
  expect_copies(id, counts({}));
}

// Add, modify and remove each touch several files. A fault at any step must leave none of them
// changed, or source and copies would no longer agree.
TEST_F(ParticipantCopiesTest, EveryFaultLeavesEveryParticipantFileAsItWas) {
  auto first = entry(kAllKinds);
  ASSERT_EQ(first->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  const int id = first->id();
  Fields changed = kAllKinds;
  changed[2] = {"starttime", "1300"};
  changed[3] = {"endtime", "1330"};
  // User 9 joins here, so the modify under fault also has to create a copy and not just rewrite
  // existing ones.
  changed.push_back({"otherto", "9"});
  // A facility is never double-booked: a second entry takes another hour.
  Fields later = kAllKinds;
  // The ranges 1000-1100, 1200-1230 and 1300-1330 do not overlap, so facility 6 has no reason of
  // its own to refuse an operation.
  later[2] = {"starttime", "1200"};
  later[3] = {"endtime", "1230"};
  struct Operation {
    const char* name;
    std::function<int()> run;
  };
  // Each run builds its own entry object, so nothing a failed run left in an object can reach the
  // next one.
  const Operation operations[] = {
      {"add", [&] { return entry(later)->add(owner_, nullptr, &owner_, nullptr, true, nullptr); }},
      {"modify", [&] { return entry(changed)->modify(id, owner_, 0, &owner_, "", "", nullptr, true, nullptr); }},
      {"remove", [&] { return entry({})->remove(id, owner_, nullptr, &owner_, "", "", 0, nullptr); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    inject_every_fault(op.run, [] {});
    // The operations share the same files, so after a failure the later ones would start from an
    // unknown state and report misleading errors.
    if (HasFailure()) return;
  }
}

TEST_F(ParticipantCopiesTest, DoubleBookedCopyRollsBackEveryFileAndNamesTheUser) {
  put_lines("user/9/schgen", "object 1\ndupperm=2\nend\n");
  // The stored entry runs from 1030 to 1130 and the new one from 1000 to 1100, so they share the
  // half hour from 1030 to 1100.
  put_lines("user/9/schedule", "object 1\nstartdate=20240110\nenddate=20240110\nstarttime=1030\nendtime=1130\n"
                               "entry=9\nend\n");
  const auto before = snapshot();
  // User 8 has no conflict and stands before user 9 in the list, so the unchanged snapshot also
  // shows that no copy for 8 and no source for 7 remained.
  Fields both = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"},
                 {"endtime", "1100"},       {"otherto", "8"},        {"otherto", "9"}};
  EXPECT_EQ(entry(both)->add(owner_, nullptr, &owner_, nullptr, true, nullptr), kCopyOverlaps);
  EXPECT_EQ(snapshot(), before);
  // A facility already booked then is refused in its own form.
  put_lines("setubi/plant/6/schedule", "object 1\nstartdate=20240110\nenddate=20240110\nstarttime=1030\n"
                                       "endtime=1130\nentry=9\nend\n");
  // A second snapshot is needed because the facility's file was laid out after the first one was
  // taken.
  const auto booked = snapshot();
  Fields facility = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"},
                     {"endtime", "1100"},       {"otherto", "8"},        {"pids", "6"}};
  EXPECT_EQ(entry(facility)->add(owner_, nullptr, &owner_, nullptr, true, nullptr), kFacilityCopyOverlaps);
  EXPECT_EQ(snapshot(), booked);
}

// ---- Appended adds ---------------------------------------------------------------------------

// n entries of `owner` in the writer's form, each with its lists.
std::string schedule_of(int n, int owner) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    // The day cycles through February 2024: i = 27 gives 20240228 and i = 28 wraps to 20240201, so
    // each date is valid however large n is.
    const std::string day = std::to_string(20240201 + i % 28);
    text += "object " + std::to_string(i) + "\r\nstartdate=" + day + "\r\nenddate=" + day +
            "\r\nstarttime=0900\r\nendtime=1000\r\nevent=meeting " + std::to_string(i) + "\r\nentry=" +
            std::to_string(owner) + "\r\ncreuser=" + std::to_string(owner) +
            "\r\nobject dates\r\nend\r\nobject otherto\r\nend\r\nend\r\n";
  }
  return text;
}

// Turns the writer's CR LF line ends into plain LF. The records stay the same while the bytes
// differ, which tells an appended file from a rewritten one.
std::string lf_ends(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The records as one text: ids, fields and list items in order.
std::string flat(const std::map<std::string, Record>& records) {
  // The map sorts ids as text, so record 10 comes before record 2. Both sides of a comparison pass
  // through here, so the order in the file plays no part.
  std::string out;
  for (const auto& [id, r] : records) {
    out += "object " + id + "\n";
    for (const auto& [key, value] : r.fields) out += key + "=" + value + "\n";
    for (const auto& [name, items] : r.lists) {
      out += "list " + name + "\n";
      for (const std::string& item : items) out += item + "\n";
    }
  }
  return out;
}

// The date is 1 March 2024, after all dates that schedule_of produces, so the new entry meets none
// of the laid-out ones.
const Fields kWithEight = {{"startdate", "20240301"}, {"enddate", "20240301"}, {"starttime", "1400"},
                           {"endtime", "1500"},       {"event", "planning"},   {"otherto", "8"}};

// How a file is expected to look after the add: old bytes kept with the record behind them, or the
// whole file in the writer's form.
enum class Written { Appended, Normalised };

// One layout and one way of adding, with the expected treatment given separately for the owner's
// file and for the participant's.
struct AppendedAddCase {
  const char* label;
  std::string (*shape)(std::string);  // the files as laid out, from the writer's form
  bool purge;                         // the owner's add purges expired entries
  bool callers_store;                 // the owner's file opened whole by the caller
  Written owner, participant;
};

// An add appends its record to each file opened for it alone and reads
// none of the others, so a file in another form than the writer's keeps
// its other records as they are instead of being normalised (a whole
// rewrite's); a purge, or a file the caller opened, is rewritten whole.
TEST_F(ParticipantCopiesTest, AnAddAppendsToEachFileOpenedForItAlone) {
  const auto same = [](std::string text) { return text; };
  const AppendedAddCase cases[] = {
      {"writer's form", same, false, false, Written::Appended, Written::Appended},
      {"writer's form, purge", same, true, false, Written::Normalised, Written::Appended},
      {"LF line ends", lf_ends, false, false, Written::Appended, Written::Appended},
      {"LF line ends, purge", lf_ends, true, false, Written::Normalised, Written::Appended},
      {"LF line ends, caller's store", lf_ends, false, true, Written::Normalised, Written::Appended},
      {"text after the last entry", [](std::string text) { return text + "stray text\r\n"; }, false, false,
       Written::Appended, Written::Appended},
      {"no line end after the last end", [](std::string text) { return text.substr(0, text.size() - 2); }, false,
       false, Written::Appended, Written::Appended},
  };
  const std::string files[] = {"user/7/schedule", "user/8/schedule"};
  // Filled by the first case, whose files are in the writer's form already. Later cases must
  // produce exactly these bytes for the new record, whatever surrounds it.
  std::map<std::string, std::string> record;  // each file's new record, from the first case
  for (const AppendedAddCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<std::string, std::string> before;
    for (int user : {7, 8}) {
      const std::string rel = "user/" + std::to_string(user) + "/schedule";
      before[rel] = c.shape(schedule_of(40, user));
      put(rel, before[rel]);
      // The index holds the last id used, so the add can take 41 without reading the entries to
      // find the highest one.
      put_lines("user/" + std::to_string(user) + "/sch/schindex", "object 1\n_lastid=40\nend\n");
    }
    CalendarSettings settings;
    // The laid-out entries are dated after the fixture's today, so the purge drops none of them.
    // What it changes is the way the file is written, and that is what the case observes.
    settings.keep_period().set_int(c.purge ? 12 : 0);  // nothing laid out is that old
    auto e = entry(kWithEight);
    if (c.callers_store) {
      // The caller's own store: the file is opened for update before the add and committed by the
      // caller afterwards. The operation and the registrant are set beforehand because add() is
      // not the one opening the file here.
      DataStore store;
      e->operation = EntryOperation::Add;
      e->entry.set("7");  // the caller's part, as a top-level add's
      ASSERT_EQ(store.open_update_or_create(*e), 0);
      ASSERT_EQ(e->add(owner_, nullptr, &owner_, &settings, true, &store), 0);
      ASSERT_EQ(store.commit_all(), 0);
    } else {
      ASSERT_EQ(e->add(owner_, nullptr, &owner_, &settings, true, nullptr), 0);
    }
    EXPECT_EQ(e->id(), 41);
    for (const std::string& rel : files) {
      const std::string after = get(rel);
      const std::string& old = before[rel];
      // Compares addresses to recognise the first case, which works because c refers to the array
      // element. The old bytes must stand unchanged at the front, and the rest is kept as the
      // reference record.
      if (&c == &cases[0]) {
        ASSERT_EQ(after.compare(0, old.size(), old), 0) << rel;
        record[rel] = after.substr(old.size());
        ASSERT_EQ(record[rel].rfind("object 41\r\n", 0), 0u) << rel;
        continue;
      }
      const Written way = rel == files[0] ? c.owner : c.participant;
      // An appended record has to start on a line of its own. Only the layout cut off after its
      // last "end" lacks a line end, so there the add is expected to supply CR LF first.
      const std::string closed = old.back() == '\n' ? old : old + "\r\n";
      // For a normalised file the expected front is the text from schedule_of, not the shape that
      // was laid out: LF line ends come back as CR LF.
      const std::string expected = (way == Written::Appended ? closed : schedule_of(40, rel == files[0] ? 7 : 8)) +
                                   record[rel];
      EXPECT_EQ(after, expected) << rel;
      // Read back, every file holds what the writer's form would.
      EXPECT_EQ(flat(records(rel)), flat(schedule_test::parse_records(schedule_of(40, rel == files[0] ? 7 : 8) +
                                                                   record[rel])))
          << rel;
    }
  }
}

// What an add reads of its owner's and participant's files does not grow
// with them: the last bytes of each, not its entries.
TEST_F(ParticipantCopiesTest, AnAddReadsAsMuchOfFilesTenTimesBigger) {
  // Bytes read by the add in each pass, first with 100 entries in each file and then with 1000.
  std::int64_t read[2] = {};
  for (int pass = 0; pass < 2; ++pass) {
    const int n = pass == 0 ? 100 : 1000;
    for (int user : {7, 8}) {
      put("user/" + std::to_string(user) + "/schedule", schedule_of(n, user));
      // The same last id in both passes keeps the index file and the new id equally long. With 100
      // and 1000 the byte counts would differ by a digit for a reason that has nothing to do with
      // the schedule files.
      put_lines("user/" + std::to_string(user) + "/sch/schindex", "object 1\n_lastid=5000\nend\n");
    }
    platform::testing::reset_faults();
    ASSERT_EQ(entry(kWithEight)->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
    // Taken before the file is read back for the record count, so that reading cannot enter the
    // measurement.
    read[pass] = platform::testing::bytes_read();
    EXPECT_EQ(records("user/8/schedule").size(), static_cast<std::size_t>(n + 1));
  }
  // Guards the comparison below, which two zeros would satisfy if nothing had been counted.
  EXPECT_GT(read[0], 0);
  EXPECT_EQ(read[1], read[0]);
}

// A weekly series with participants of all kinds. Its first day 20240103, its last day 20240327
// and the day edited below, 20240117, are all Wednesdays. Positions 6 and 7 are the start and end
// time, which the tests overwrite.
const Fields kAllKindsWeekly = {{"startdate", "20240103"}, {"enddate", "20240327"}, {"repeat", "2"},
                                {"everyweek", "0"},        {"everyweekday", "3"},   {"repeatlimit", "2"},
                                {"starttime", "1000"},     {"endtime", "1100"},     {"otherto", "8"},
                                {"gids", "3"},             {"gids", "-5"},          {"pids", "6"},
                                {"gsyncflg", "1"},         {"gsyncid", "4"},        {"event", "weekly"}};

// Every participant file holds the given number of copies.
std::map<std::string, const char*> each(const char* n) {
  std::map<std::string, const char*> out;
  // User 9 is no participant of the weekly series, so his file stays at 0.
  for (const char* f : kFiles) out[f] = std::string(f) == "user/9/schedule" ? "0" : n;
  return out;
}

// Editing one day of a series may split the source into two entries. The participants' copies must
// split the same way, each new copy pointing to the right half.
TEST_F(ParticipantCopiesTest, ScopedEditsSplitTheCopiesInEveryParticipantsFile) {
  struct Case {
    const char* name;
    bool remove;
    const char* scope;
    std::vector<int> sources;  // the source entries afterwards
    const char* copies;        // per participant file
    const char* series_end;    // the stored series' end date afterwards
    const char* excluded;      // its excluded day, or none
  };
  // Scope 1 excludes 20240117 from the series and puts the edited day in entry 2. Scope 2 ends the
  // series on 20240116, the day before, and entry 2 carries on from there. Scope 3 changes entry 1
  // in place. The removals shorten or exclude likewise but add no second entry.
  const Case cases[] = {
      {"this day", false, "1", {1, 2}, "2", "20240327", "20240117"},
      {"this day and later", false, "2", {1, 2}, "2", "20240116", ""},
      {"all days", false, "3", {1}, "1", "20240327", ""},
      {"remove this day", true, "1", {1}, "1", "20240327", "20240117"},
      {"remove this day and later", true, "2", {1}, "1", "20240116", ""},
  };
  const auto empty = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to no entries at all, so the series gets id 1 in each case and the ids in the table
    // hold.
    restore(empty);
    auto series = entry(kAllKindsWeekly);
    ASSERT_EQ(series->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
    ASSERT_EQ(series->id(), 1);
    Fields edited = kAllKindsWeekly;
    edited[6] = {"starttime", "1500"};
    edited[7] = {"endtime", "1600"};
    const int rc = c.remove ? entry({})->remove(1, owner_, nullptr, &owner_, c.scope, "20240117", 0, nullptr)
                            : entry(edited)->modify(1, owner_, 0, &owner_, c.scope, "20240117", nullptr, true, nullptr);
    ASSERT_EQ(rc, 0);
    expect_copies_of("7", c.sources, each(c.copies));
    auto after = records("user/7/schedule");
    EXPECT_EQ(after.size(), c.sources.size());
    EXPECT_EQ(after["1"].fields["enddate"], c.series_end);
    const std::vector<std::string> excluded =
        *c.excluded != '\0' ? std::vector<std::string>{c.excluded} : std::vector<std::string>{};
    // For a case without an excluded day the list must be empty, which also covers a record that
    // has no such list.
    EXPECT_EQ(after["1"].lists["deldates"], excluded);
  }
}

// A scoped edit writes the old half, the new half and the copies of both, so there are more steps
// to undo than in a plain modify.
TEST_F(ParticipantCopiesTest, EveryFaultDuringAScopedEditLeavesEveryFileAsItWas) {
  auto series = entry(kAllKindsWeekly);
  ASSERT_EQ(series->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  Fields edited = kAllKindsWeekly;
  edited[6] = {"starttime", "1500"};
  edited[7] = {"endtime", "1600"};
  // User 9 joins with the edit, so the two modify runs also have to create a participant's copy
  // that did not exist before.
  edited.push_back({"otherto", "9"});
  struct Operation {
    const char* name;
    std::function<int()> run;
  };
  const Operation operations[] = {
      {"this day", [&] { return entry(edited)->modify(1, owner_, 0, &owner_, "1", "20240117", nullptr, true, nullptr); }},
      {"this day and later",
       [&] { return entry(edited)->modify(1, owner_, 0, &owner_, "2", "20240117", nullptr, true, nullptr); }},
      {"remove this day", [&] { return entry({})->remove(1, owner_, nullptr, &owner_, "1", "20240117", 0, nullptr); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    inject_every_fault(op.run, [] {});
    if (HasFailure()) return;
  }
}

// Preparing the copy objects ahead is optional. After they are freed, writing the copies must make
// its own objects instead of using the released ones.
TEST_F(ParticipantCopiesTest, CopiesWrittenWithoutAPreparationGetObjectsOfTheirOwn) {
  auto e = entry(kAllKinds);
  ASSERT_EQ(e->prepare_copy_objects(), 0);
  e->free_copy_objects();
  // A caller that prepared nothing (or freed its objects) still writes every copy.
  e->operation = EntryOperation::Add;
  // Add() is bypassed here, so the test sets by hand the id and registrant of the source entry.
  e->set_id(1);
  e->entry.set("7");
  {
    DataStore store;
    store.set_tries(1);
    // The result is the number of copies written: user 8, group 3, personal group -5, synchronised
    // group 4 and facility 6 make five.
    EXPECT_EQ(e->add_copies_prepared(store), 5);
    EXPECT_EQ(store.commit_all(), 0);
  }
  std::map<std::string, const char*> files = counts({"user/8/schedule", "group/3/schedule", "user/7/group/5/schedule",
                                                     "gsync/group/4/schedule", "setubi/plant/6/schedule"});
  for (const auto& [file, n] : files) EXPECT_EQ(std::to_string(records(file).size()), n) << file;
}

// User 8 takes part in the entry he adds to user 7's schedule. The entry is then stored in his own
// schedule, and user 7 becomes a participant with a copy.
TEST_F(ParticipantCopiesTest, AParticipantAddingToAnotherSchedulePutsTheEntryInHisOwn) {
  UserRecord actor;
  ASSERT_EQ(actor.load_by_id(8), 0);
  // With user 9 added the participants are 8 and 9. After the move, 8 drops out as the new owner
  // and 7 is put at the end, which gives 9, 7.
  Fields fields = kAllKinds;
  fields.push_back({"otherto", "9"});
  // The group -5 is the acting user's personal group now.
  struct Case {
    const char* name;
    UserRecord* actor;
    bool moves;
  };
  const auto empty = snapshot();
  // The same fields are added twice, once by user 8 and once by the owner. The second case shows
  // that nothing moves when the acting user owns the schedule.
  for (const Case& c : {Case{"a participant", &actor, true}, Case{"the owner", &owner_, false}}) {
    SCOPED_TRACE(c.name);
    restore(empty);
    auto e = entry(fields);
    ASSERT_EQ(e->add(owner_, nullptr, c.actor, nullptr, true, nullptr), 0);
    if (c.moves) {
      EXPECT_STREQ(e->owner_id.c_str(), "8");
      auto own = records("user/8/schedule");
      ASSERT_EQ(own.size(), 1u);
      const Record& source = own.begin()->second;
      EXPECT_EQ(source.fields.at("entry"), "8");
      EXPECT_EQ(source.lists.at("otherto"), (std::vector<std::string>{"9", "7"}));
      // User 8's own file is not listed because it holds the source and no copy. The personal
      // group is now user/8/group/5, since -5 is read relative to the new owner.
      std::map<std::string, const char*> files = {{"user/7/schedule", "1"},        {"user/9/schedule", "1"},
                                                  {"group/3/schedule", "1"},       {"user/8/group/5/schedule", "1"},
                                                  {"gsync/group/4/schedule", "1"}, {"setubi/plant/6/schedule", "1"}};
      expect_copies_of("8", {std::stoi(own.begin()->first)}, files);
      // A copy here would mean the personal group was still resolved against the user the schedule
      // was addressed to.
      EXPECT_EQ(records("user/7/group/5/schedule").size(), 0u);
    } else {
      EXPECT_EQ(records("user/8/schedule").size(), 1u) << "8 holds a copy only";
      expect_copies_of("7", {e->id()}, counts({"user/8/schedule", "user/9/schedule", "group/3/schedule",
                                               "user/7/group/5/schedule", "gsync/group/4/schedule",
                                               "setubi/plant/6/schedule"}));
    }
  }
  // Every fault of the move leaves every file as it was.
  restore(empty);
  inject_every_fault([&] { return entry(fields)->add(owner_, nullptr, &actor, nullptr, true, nullptr); }, [] {});
}

TEST_F(ParticipantCopiesTest, AnEntryThatTookOverNeedsDeleteOnTheOwnerItDropped) {
  // User 8 owns the source; user 9 may change it, user 3 change and delete.
  put_lines("user/8/schedule", "object 3\nstartdate=20240110\nenddate=20240110\nentry=8\nevent=x\nend\n");
  // The two lists pair up by position: user 9 gets 7, which contains change (4) but not delete
  // (8), and user 3 gets 15, which contains both.
  put_lines("user/8/schacc", "object 1\naccesskind=3\nobject user\n_item=9\n_item=3\nend\n"
                             "object uaccess\n_item=7\n_item=15\nend\nend\n");
  // Serves only as the description of a source: entry 3 of user 8. Its own dates and participants
  // stay empty.
  auto copy = entry({});
  copy->srctype.set("u");
  copy->srcsid.set("3");
  copy->srctarget.set("8");
  struct Case {
    const char* name;
    int user;
    bool took_over;
    bool still_listed;
    int want;
  };
  // Dropping the source's owner needs the delete right on him, and that applies only once the
  // entry has taken over as source. User 9 fails in that one case, and user 3 passes it.
  const Case cases[] = {
      {"not taken over", 9, false, false, 0},
      {"taken over, owner still listed", 9, true, true, 0},
      {"taken over, owner dropped, no delete right", 9, true, false, kAccessRefused},
      {"taken over, owner dropped, delete right", 3, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserRecord user;
    ASSERT_EQ(user.load_by_id(c.user), 0);
    auto mine = entry({});
    mine->set_owner(std::to_string(c.user).c_str());
    mine->took_over = c.took_over;
    if (c.still_listed) mine->set_field("otherto", "8");
    OpenedSource opened;
    EXPECT_EQ(sched_open_and_check_copy(*mine, &user, *copy, 4, opened, true, false), c.want);
    // A second object with the participants' check turned off. The right to change the source is
    // still needed, and users 9 and 3 both have it, so the result is 0 in each case.
    OpenedSource unchecked;
    EXPECT_EQ(sched_open_and_check_copy(*mine, &user, *copy, 4, unchecked, false, false), 0)
        << "without the participants' check";
  }
}

// ---- A facility's reservation as the source ------------------------------------------------

class ReservationCopiesTest : public ParticipantCopiesTest {
 protected:
  void SetUp() override {
    ParticipantCopiesTest::SetUp();
    facility_.set_id(6);
    // The users' module: a quarter-hour unit, entries kept a month.
    put_lines("schedule/setting", "object 1\nunit=15\nsave=1\nend\n");
    // Old entries that a keep period of a month or a year drops.
    const char* old = "object 1\nstartdate=20221201\nenddate=20221201\nstarttime=1000\nendtime=1100\nevent=old\n"
                      "entry=9\nend\n";
    // These entries date from December 2022, more than a year before the fixture's today. Whether
    // record 1 survives shows which file was purged.
    for (const char* f : {"user/8/schedule", "group/3/schedule", "setubi/plant/6/schedule"}) put_lines(f, old);
  }
  // Builds an unsaved reservation of facility 6 on 20240110. The extra fields go in after the
  // basic ones and usually name the participants.
  std::unique_ptr<FacilityScheduleEntry> reservation(const char* start, const char* end, const Fields& more) {
    auto e = std::make_unique<FacilityScheduleEntry>();
    e->set_owner("6");
    e->store_retry = {.tries = 1, .wait_seconds = 0};
    Fields fields = {{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", start},
                     {"endtime", end},          {"event", "booked"}};
    fields.insert(fields.end(), more.begin(), more.end());
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key << "=" << text;
    return e;
  }
  // The facility module's settings as a facility page hands them over:
  // five-minute unit, reservations kept a year.
  static std::unique_ptr<FacilitySettings> facility_settings() {
    auto s = std::make_unique<FacilitySettings>();
    EXPECT_EQ(s->set_field("unit", "5"), 0);
    EXPECT_EQ(s->set_field("save", "12"), 0);
    return s;
  }
  FacilityInfo facility_;
};

TEST_F(ReservationCopiesTest, UsersCopiesGetTheScheduleSettingsWithNothingPurged) {
  const Fields user_and_group = {{"otherto", "8"}, {"gids", "3"}};
  // The reservation passes its own five-minute unit; user 8's copy is held
  // to the users' quarter hour.
  const auto before = snapshot();
  // 1005 fits a five-minute unit but not a quarter hour. The refusal comes from user 8's copy, and
  // the whole reservation is then undone, group 3's copy included.
  auto off_unit = reservation("1005", "1100", user_and_group);
  EXPECT_EQ(off_unit->add(facility_, nullptr, &owner_, facility_settings().get(), true, nullptr), kEntryNot15Minutes);
  EXPECT_EQ(snapshot(), before);
  // A group's copy is written without settings.
  ASSERT_EQ(reservation("1005", "1100", {{"gids", "3"}})->add(facility_, nullptr, &owner_, facility_settings().get(),
                                                              true, nullptr),
            0);
  // The old entry and the new copy: the group's file was not purged either.
  EXPECT_EQ(records("group/3/schedule").size(), 2u);
  restore(before);

  // 1015 is a multiple of both five and fifteen minutes, so it passes the facility's unit and the
  // users' unit.
  auto booked = reservation("1015", "1100", user_and_group);
  ASSERT_EQ(booked->add(facility_, nullptr, &owner_, facility_settings().get(), true, nullptr), 0);
  // The caller's keep period purges the facility's file, not the copies' files.
  EXPECT_EQ(records("setubi/plant/6/schedule").count("1"), 0u);
  for (const char* f : {"user/8/schedule", "group/3/schedule"}) {
    auto recs = records(f);
    EXPECT_EQ(recs.count("1"), 1u) << f;
    ASSERT_EQ(recs.size(), 2u) << f;
    // Ids sort as text and "1" comes first, so the second record is the new copy. Its source
    // fields must name facility 6 and not the user who booked.
    EXPECT_EQ(std::next(recs.begin())->second.fields["srctype"], "p") << f;
    EXPECT_EQ(std::next(recs.begin())->second.fields["srctarget"], "6") << f;
  }
  restore(before);
  // Without settings from the caller the copies get none either (the
  // reservation itself is held to the facility module's ten minutes).
  ASSERT_EQ(reservation("1010", "1100", user_and_group)->add(facility_, nullptr, &owner_, nullptr, true, nullptr), 0);
  EXPECT_EQ(records("user/8/schedule").size(), 2u);
}

// User 8 books a facility for himself and others. The entry becomes his own, and the facility's
// file holds a copy of it, the reverse of an ordinary reservation.
TEST_F(ReservationCopiesTest, ABookingUserAmongTheParticipantsGetsTheEntryAndTheFacilityItsCopy) {
  UserRecord eight;
  ASSERT_EQ(eight.load_by_id(8), 0);
  const auto before = snapshot();
  // Filed through user 8's entry, which the users' quarter hour binds.
  EXPECT_EQ(reservation("1005", "1100", {{"otherto", "8"}})->add(facility_, nullptr, &eight, nullptr, true, nullptr),
            kEntryNot15Minutes);
  EXPECT_EQ(snapshot(), before);

  auto mine = reservation("1030", "1100", {{"otherto", "8"}, {"otherto", "9"}});
  ASSERT_EQ(mine->add(facility_, nullptr, &eight, nullptr, true, nullptr), 0);
  // His own add: the users' settings and their keep period, as when he adds it himself.
  auto own = records("user/8/schedule");
  // The single record shows that the December 2022 entry was purged, unlike in the preceding test,
  // where user 8 merely received a copy.
  ASSERT_EQ(own.size(), 1u);
  const Record& entry = own.begin()->second;
  EXPECT_EQ(entry.fields.at("event"), "booked");
  // Without a source kind the record is itself a source and not a copy.
  EXPECT_EQ(entry.fields.count("srctype"), 0u);
  EXPECT_EQ(entry.fields.at("entry"), "8");
  // User 8 was named as a participant but now owns the entry, so he is taken out of the list,
  // while facility 6 is added to the entry's facilities.
  EXPECT_EQ(entry.lists.at("otherto"), std::vector<std::string>{"9"});
  ASSERT_EQ(entry.lists.at("pids"), std::vector<std::string>{"6"});
  // The id of the facility's copy as the source records it; the lines below follow it into the
  // facility's file and check the link back.
  const std::string copy_id = entry.lists.at("psids").at(0);
  auto reservations = records("setubi/plant/6/schedule");
  ASSERT_EQ(reservations.count(copy_id), 1u);
  EXPECT_EQ(reservations[copy_id].fields.at("srctype"), "u");
  EXPECT_EQ(reservations[copy_id].fields.at("srctarget"), "8");
  EXPECT_EQ(records("user/9/schedule").size(), 1u);
  // The lists the reservation object holds afterwards are those of the user's entry.
  EXPECT_EQ(mine->psids.count(), 1);
  EXPECT_EQ(mine->psids.item(0)->id(), std::stoi(copy_id));
  expect_canonical("user/8/schedule");
  expect_canonical("setubi/plant/6/schedule");
  restore(before);

  // The reservation changes hands during the add, so the user's file, the facility's file and user
  // 9's file must all be restored after a fault.
  inject_every_fault(
      [&] {
        return reservation("1030", "1100", {{"otherto", "8"}, {"otherto", "9"}})
            ->add(facility_, nullptr, &eight, nullptr, true, nullptr);
      },
      [] {});
}

TEST_F(ReservationCopiesTest, FacilityCopyObjects) {
  auto source = reservation("1000", "1100", {});
  source->set_id(4);
  source->entry.set("7");
  // Without a place to put the object the call is refused; with an empty holder it creates an
  // object of the source's own type.
  EXPECT_EQ(source->prepare_copy(source.get(), nullptr, false), kMissingArgument);
  std::unique_ptr<ScheduleEntry> holder;
  ASSERT_EQ(source->prepare_copy(source.get(), &holder, false), 0);
  ASSERT_NE(dynamic_cast<FacilityScheduleEntry*>(holder.get()), nullptr);
  EXPECT_TRUE(holder->is_copy);
  EXPECT_STREQ(holder->starttime.c_str(), "1000");
  // Preparing copies the contents only. The source fields are filled in by make_copy, as the
  // checks further down show.
  EXPECT_TRUE(holder->srctype.is_empty());
  // A given object is filled in place; no source leaves it as it is.
  ScheduleEntry* given = holder.get();
  // Comparing the raw pointer shows that the holder was not given a new object, which matters to
  // callers that use one object for several copies.
  ASSERT_EQ(source->prepare_copy(nullptr, &holder, false), 0);
  EXPECT_EQ(holder.get(), given);
  // The source fields come from the reservation: kind "p", its id 4 and its owner, facility 6.
  ASSERT_EQ(source->make_copy(holder, "p", true, false), 0);
  EXPECT_EQ(holder.get(), given);
  EXPECT_STREQ(holder->srctype.c_str(), "p");
  EXPECT_STREQ(holder->srcsid.c_str(), "4");
  EXPECT_STREQ(holder->srctarget.c_str(), "6");
  std::unique_ptr<ScheduleEntry> other;
  // A facility's entry makes no copy of kind "s". The refusal must also leave the holder empty.
  EXPECT_EQ(source->make_copy(other, "s", true, false), kMissingArgument);
  EXPECT_EQ(other, nullptr);

  // Whether the facility has left an entry that took over as source.
  auto entry_naming = [](const char* pid) {
    auto e = std::make_unique<UserScheduleEntry>();
    if (pid != nullptr) e->set_field("pids", pid);
    return e;
  };
  // As long as the reservation has not taken over, the answer is false even for an entry that
  // names no facility at all.
  EXPECT_FALSE(source->owner_missing_from(*entry_naming(nullptr)));
  // From here on the list decides: naming 6 means the facility is still there, while naming 5 or
  // nothing means it was dropped.
  source->took_over = true;
  EXPECT_FALSE(source->owner_missing_from(*entry_naming("6")));
  EXPECT_TRUE(source->owner_missing_from(*entry_naming("5")));
  EXPECT_TRUE(source->owner_missing_from(*entry_naming(nullptr)));
}

// ---- Rights ---------------------------------------------------------------------------

TEST_F(ParticipantCopiesTest, RightsOverParticipantsAsTheListsGrant) {
  // User 7's list grants user 8 change and delete, group 2's members change.
  put_lines("user/7/schacc", "object 1\naccesskind=3\nobject user\n_item=8\nend\nobject uaccess\n_item=15\nend\n"
                             "object group\n_item=2\nend\nobject gaccess\n_item=7\nend\nend\n");
  // User 9 has no entry of his own in the access lists; his rights come only from being in group
  // 2.
  put_lines("group/2/info", "object 2\nName=team\nobject user\n_item=9\nend\nend\n");
  put_lines("group/index", "object 1\n_lastid=3\n_item=2\n_item=3\nend\n");
  put_lines("group/3/info", "object 3\nName=other\nend\n");
  put_lines("setubi/plant/6/pltacc", "object 1\naccesskind=3\nobject user\n_item=8\nend\nobject uaccess\n_item=15\nend\n"
                                     "object group\n_item=2\nend\nobject gaccess\n_item=7\nend\nend\n");
  // One acting user against one kind of participant, with the code expected for the change right
  // and for the delete right.
  struct Row {
    const char* who;
    int user;           // 0: no acting user
    char kind;
    int change, remove;  // expected codes for rights 4 and 8
  };
  // The grants are bit sums: 15 holds change (4) and delete (8), 7 holds change without delete. So
  // user 8 passes both rights on a user or facility, and user 9, through group 2, passes only
  // change.
  const Row rows[] = {
      {"owner", 7, 'u', 0, 0},           {"named user", 8, 'u', 0, 0},
      {"group member", 9, 'u', 0, kAccessRefused}, {"nobody", 3, 'u', kAccessRefused, kAccessRefused},
      {"administrator", 10, 'u', 0, 0},  {"no acting user", 0, 'u', kAccessRefused, kAccessRefused},
      // A group's copy: only its registrant (user 7 here) and administrators.
      {"registrant", 7, 'g', 0, 0},      {"named user", 8, 'g', kAccessRefused, kAccessRefused},
      {"group member", 9, 'g', kAccessRefused, kAccessRefused}, {"nobody", 3, 'g', kAccessRefused, kAccessRefused},
      {"administrator", 10, 'g', 0, 0},
      // A facility: its list; facility 6 is nobody's, user 6 owns nothing there.
      {"named user", 8, 'p', 0, 0},      {"group member", 9, 'p', 0, kAccessRefused},
      {"same id as facility", 6, 'p', kAccessRefused, kAccessRefused}, {"administrator", 10, 'p', 0, 0},
      {"no acting user", 0, 'p', kAccessRefused, kAccessRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.who) + " " + row.kind);
    UserRecord user;
    if (row.user != 0) {
      ASSERT_EQ(user.load_by_id(row.user), 0);
    }
    OpenedSource scratch;
    // Supplies the entry and access objects of the right kind, since the rule depends on the
    // entry's type: a user, a group or a facility.
    ASSERT_EQ(sched_make_kind(row.kind, scratch), 0);
    // The participant whose rights are asked: user 7, group 3 or facility 6. User 6 has the same
    // number as the facility, and his row shows that equal ids of different kinds do not make him
    // its owner.
    const char* owner = row.kind == 'u' ? "7" : row.kind == 'g' ? "3" : "6";
    // A group's copy is judged by who registered it, so the registrant is set for groups and left
    // at 0 for the other kinds.
    const int registrant = row.kind == 'g' ? 7 : 0;
    for (auto [right, want] : {std::pair{4, row.change}, std::pair{8, row.remove}}) {
      EXPECT_EQ(scratch.entry->copy_rights_check(owner, registrant, right, *scratch.access,
                                                 row.user != 0 ? &user : nullptr),
                want)
          << "right " << right;
    }
  }
}

TEST_F(ParticipantCopiesTest, FacilityAdministratorsNeedNoRightOnTheFacilitysSchedule) {
  // Facility 6 has no access list; group 4 manages it.
  put_lines("setubi/plant/6/info", "object 6\nName=Room\nobject managegroup\n_item=4\nend\nend\n");
  // The item 0 stands for all facilities. User 9 lists the managing group 4 itself, user 3 lists
  // group 5, which does not manage this facility, and user 7 has no such file.
  put_lines("user/8/setubi/admingroup", "object 8\n_item=0\nend\n");
  put_lines("user/9/setubi/admingroup", "object 9\n_item=4\nend\n");
  put_lines("user/3/setubi/admingroup", "object 3\n_item=5\nend\n");
  struct Row {
    const char* who;
    int user;
    int want;
  };
  const Row rows[] = {{"administrator of every facility", 8, 0},
                      {"in the managing group", 9, 0},
                      {"administrator of other facilities", 3, kAccessRefused},
                      {"no facility administrator", 7, kAccessRefused}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.who);
    facility_rules_reset();
    UserRecord user;
    ASSERT_EQ(user.load_by_id(row.user), 0);
    OpenedSource scratch;
    ASSERT_EQ(sched_make_kind('p', scratch), 0);
    for (int right : {4, 8}) {
      EXPECT_EQ(scratch.entry->copy_rights_check("6", 0, right, *scratch.access, &user), row.want) << right;
    }
    // Deleting an entry that names the facility.
    EXPECT_EQ(entry({})->check_participant_rights(*entry({{"pids", "6"}}), 8, &user, false), row.want);
  }
}

// Compares the stored participants with the new ones. A kept participant needs the change right, a
// dropped one the delete right, and a joining one needs none.
TEST_F(ParticipantCopiesTest, ModifyNeedsChangeOnKeptAndDeleteOnDroppedParticipants) {
  // User 9 acts. On user 8's schedule he has 7, change without delete; on user 3's he has 15,
  // which includes delete.
  put_lines("user/8/schacc", "object 1\naccesskind=3\nobject user\n_item=9\nend\nobject uaccess\n_item=7\nend\nend\n");
  put_lines("user/3/schacc", "object 1\naccesskind=3\nobject user\n_item=9\nend\nobject uaccess\n_item=15\nend\nend\n");
  UserRecord actor;
  ASSERT_EQ(actor.load_by_id(9), 0);
  auto stored = entry({{"otherto", "8"}, {"otherto", "3"}});
  stored->entry.set("7");
  struct Case {
    const char* name;
    Fields now;
    int right;
    int want;
  };
  // Dropping 8 asks for right 8 there, and 7 does not contain it, so the change is refused;
  // dropping 3 passes with 15. User 2 joins without a check. A deletion asks for right 8 on both
  // stored participants and fails on user 8.
  const Case cases[] = {
      {"both kept", {{"otherto", "8"}, {"otherto", "3"}}, 4, 0},
      {"8 dropped: delete refused there", {{"otherto", "3"}}, 4, kAccessRefused},
      {"3 dropped: delete granted", {{"otherto", "8"}}, 4, 0},
      {"new participant needs nothing", {{"otherto", "8"}, {"otherto", "3"}, {"otherto", "2"}}, 4, 0},
      {"delete needs 8 everywhere", {}, 8, kAccessRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry(c.now)->check_participant_rights(*stored, c.right, &actor, false), c.want);
  }
}

TEST_F(ParticipantCopiesTest, PersonalGroupSourceOpensOnlyForItsUser) {
  put_lines("user/12/group/5/schedule", "object 3\nstartdate=20240110\nenddate=20240110\nentry=12\nevent=x\nend\n");
  // Describes entry 3 in personal group 5 of user 12. The group number alone would not identify
  // it, so srctargetpri names the user it belongs to.
  auto copy = entry({});
  copy->srctype.set("g");
  copy->srcsid.set("3");
  copy->srctarget.set("-5");
  copy->srctargetpri.set("12");
  UserRecord mine, other;
  // The users carry no more than an id, so the decision rests on comparing it with the group's
  // user.
  mine.set_id(12);
  other.set_id(8);
  OpenedSource opened;
  EXPECT_EQ(sched_open_copy(&other, *copy, opened), kAccessRefused);
  // Without an acting user nobody can be the group's user, so the source is refused in the same
  // way.
  EXPECT_EQ(sched_open_copy(nullptr, *copy, opened), kAccessRefused);
  ASSERT_EQ(sched_open_copy(&mine, *copy, opened), 0);
  EXPECT_STREQ(opened.entry->event.c_str(), "x");
  // The file exists and belongs to the user, but it has no entry 4, so the result is missing and
  // not refused.
  copy->srcsid.set("4");
  EXPECT_EQ(sched_open_copy(&mine, *copy, opened), kMissing);
}

// ---- Group entries ----------------------------------------------------------------------

TEST_F(ParticipantCopiesTest, GroupEntriesKeepNoPersonalKeysAndLiveInTheirGroupsFile) {
  GroupScheduleEntry group;
  group.set_owner("3");
  group.store_retry.tries = 1;
  // The keys from tagcolor on are accepted by the setters. They have to be dropped when the entry
  // is written, which is why the file's text is searched below and not the object.
  for (auto [k, v] : Fields{{"startdate", "20240110"}, {"enddate", "20240110"}, {"event", "g"}, {"tagcolor", "3"},
                            {"tagid", "4"}, {"alarm", "1"}, {"gsyncflg", "1"}, {"gsyncid", "4"}}) {
    ASSERT_EQ(group.set_field(k, v), 0) << k;
  }
  GroupRef three;
  three.set_id(3);
  ASSERT_EQ(group.add(three, nullptr, nullptr, nullptr, true, nullptr), 0);
  const std::string bytes = get("group/3/schedule");
  for (const char* key : {"tagcolor=", "tagid=", "alarm=", "gsyncflg=", "object gsyncid"}) {
    EXPECT_EQ(bytes.find(key), std::string::npos) << key;
  }
  UserGroupScheduleEntry personal;
  // Here the owner is the group and the user is set separately; both go into the path.
  personal.set_owner("7");
  personal.set_user("12");
  std::string path;
  ASSERT_EQ(personal.path(path), 0);
  EXPECT_EQ(path, "user/12/group/7/schedule");
  std::unique_ptr<ScheduleEntry> holder;
  EXPECT_EQ(group.make_copy(holder, "s", true, false), kMissingArgument);
  personal.entry.set("12");
  // The letter passed in is the kind of the participant who gets the copy, while srctype in the
  // copy is the kind of the source. A copy for a user made from a personal group's entry therefore
  // says "g".
  ASSERT_EQ(personal.make_copy(holder, "u", true, false), 0);
  EXPECT_STREQ(holder->srctype.c_str(), "g");
  EXPECT_STREQ(holder->srctarget.c_str(), "7");
  EXPECT_STREQ(holder->srctargetpri.c_str(), "12");
}

// ---- Synchronised groups ------------------------------------------------------------------

class SyncGroupTest : public ParticipantCopiesTest {
 protected:
  // Builds an unsaved entry of synchronised group 4, applying the fields in the given order.
  std::unique_ptr<SyncGroupScheduleEntry> sync(const Fields& fields) {
    auto e = std::make_unique<SyncGroupScheduleEntry>(true, false, false);
    e->set_owner("4");
    e->store_retry.tries = 1;
    for (const auto& [k, v] : fields) EXPECT_EQ(e->set_field(k, v), 0) << k;
    return e;
  }
  GroupRef group_{};
};

// The revision counts changes since the last exchange, not single edits: it rises when an
// unmodified entry is first changed and then stays.
TEST_F(SyncGroupTest, ARunOfChangesRaisesTheRevisionOnce) {
  group_.set_id(4);
  put_lines("gsync/group/4/schedule", "object 1\nrevid=4\nmodflg=0\nstartdate=20240110\nenddate=20240110\n"
                                      "event=a\nentry=7\nend\n");
  const Fields base = {{"startdate", "20240110"}, {"enddate", "20240110"}};
  auto first = sync(base);
  first->set_field("event", "b");
  // The stored entry has modflg 0, so this change raises revid from 4 to 5 and sets modflg to 1.
  ASSERT_EQ(first->modify(1, group_, 0, nullptr, "", "", nullptr, true, nullptr), 0);
  EXPECT_EQ(records("gsync/group/4/schedule")["1"].fields["revid"], "5");
  EXPECT_EQ(records("gsync/group/4/schedule")["1"].fields["modflg"], "1");
  auto second = sync(base);
  second->set_field("event", "c");
  // Now modflg is already 1, so the second change keeps revid at 5.
  ASSERT_EQ(second->modify(1, group_, 0, nullptr, "", "", nullptr, true, nullptr), 0);
  EXPECT_EQ(records("gsync/group/4/schedule")["1"].fields["revid"], "5");
  // The repeat kind alone is no change the partner sees.
  auto weekly = sync(base);
  // Differs() decides what counts as a change for the partner: a repeat kind by itself does not, a
  // new place does.
  weekly->set_field("repeat", "1");
  EXPECT_FALSE(weekly->differs(sync(base).get()));
  weekly->set_field("place", "hall");
  EXPECT_TRUE(weekly->differs(sync(base).get()));
  auto hidden = sync({{"level", "1"}, {"startdate", "20240110"}, {"enddate", "20240110"}});
  hidden->entry.set("7");
  // An entry with level 1 is refused for a synchronised group, whose entries are handed to a
  // partner.
  EXPECT_EQ(hidden->validate(), kEntryPrivateRefused);
}

// The partner has to learn that an entry he knows was deleted, so a record stays in the middle
// file. An entry he never received leaves nothing.
TEST_F(SyncGroupTest, RemovingAnExchangedEntryLeavesItsTombstone) {
  group_.set_id(4);
  put_lines("gsync/group/4/schedule", "object 1\nrevid=2\nmodflg=1\ngsyncid=0\ngsyncsid=0\nstartdate=20240110\n"
                                      "enddate=20240110\nevent=a\nentry=7\nend\n"
                                      "object 2\nrevid=6\nmodflg=1\nstartdate=20240111\nenddate=20240111\nevent=b\n"
                                      "entry=7\nend\n");
  // Only the partner's numbers in the middle file tell it was exchanged.
  put_lines("gsync/group/4/middle.sch", "object 2\nrevid=6\nmodflg=1\ngsyncid=31\ngsyncgid=1\ngsyncsid=0\n"
                                        "startdate=20240111\nenddate=20240111\nevent=b\nentry=7\nend\n");
  ASSERT_EQ(sync({})->remove(1, group_, nullptr, nullptr, "", "", 0, nullptr), 0);
  EXPECT_EQ(records("gsync/group/4/middle.sch").count("1"), 0u);
  ASSERT_EQ(sync({})->remove(2, group_, nullptr, nullptr, "", "", 0, nullptr), 0);
  auto middle = records("gsync/group/4/middle.sch");
  ASSERT_EQ(middle.count("2"), 1u);
  // The tombstone is the middle record with modflg 2 and its revision raised from 6 to 7; the
  // entry itself is gone from the schedule file.
  EXPECT_EQ(middle["2"].fields["modflg"], "2");
  EXPECT_EQ(middle["2"].fields["revid"], "7");
  EXPECT_TRUE(records("gsync/group/4/schedule").empty());
}

// Takes an entry through text, import, file and text again, comparing at each stage. A field lost
// or changed on the way shows up as a difference in the text.
TEST_F(SyncGroupTest, ExportThenImportReproducesTheEntries) {
  const Fields fields = {{"startdate", "20240110"}, {"enddate", "20240117"}, {"starttime", "0900"},
                         {"repeat", "1"},           {"repeatlimit", "2"},    {"event", "two\nlines"},
                         {"deldates", "20240112"},  {"place", "room"}};
  auto e = sync(fields);
  e->set_id(3);
  e->entry.set("7");
  // Values with a meaning only on this side: tag, group participants and their copy ids. They are
  // set so that their absence from the text can be checked.
  e->set_field("tagid", "5");
  e->set_field("gids", "3");
  e->set_field("gsids", "2");
  std::string text;
  ASSERT_EQ(e->export_text(&text), 0);
  // The line end before "entry=" ties the search to the start of a line, so the same letters
  // inside a longer key would not match.
  for (const char* absent : {"\r\nentry=", "tagid=", "object gids", "object otherscheduleid"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
  }
  // A line break inside a value is written as CR LF and a tab; the tab marks the continuation, so
  // the reader does not take "lines" for a new field.
  EXPECT_NE(text.find("event=two\r\n\tlines"), std::string::npos) << text;
  SyncGroupScheduleEntry importer(true, true, false);
  importer.set_owner("9");
  NumberedRecordList list;
  ASSERT_EQ(importer.import_text(text, list), 0);
  ASSERT_EQ(list.count(), 1);
  // Points into the list, so the list has to live as long as the imported entry is used.
  auto* back = dynamic_cast<SyncGroupScheduleEntry*>(list.item(0));
  ASSERT_NE(back, nullptr);
  std::string again;
  ASSERT_EQ(back->export_text(&again), 0);
  // The imported entry carries the partner's numbers; the rest is the same.
  EXPECT_EQ(again.substr(again.find("startdate=")), text.substr(text.find("startdate="))) << again;
  // Written into an empty group, it reads back as the same text.
  GroupRef nine;
  nine.set_id(9);
  {
    DataStore store;
    ASSERT_EQ(store.open_update_or_create(*back), 0);
    // The record is stored under id 3, the id that the second reader asks for.
    ASSERT_EQ(store.add_record(*back, nullptr, "3"), 0);
    ASSERT_EQ(store.rewrite_filtered(*back), 0);
  }
  SyncGroupScheduleEntry reread(true, true, false);
  reread.set_owner("9");
  reread.set_load_details(true);
  DataStore reader;
  ASSERT_EQ(reader.load_by_id(reread, 3), 0);
  std::string third;
  ASSERT_EQ(reread.export_text(&third), 0);
  // Compared in full this time, numbers included, because storing and loading must not alter
  // anything the export writes.
  EXPECT_EQ(third, again);
}

// Bad text must be refused with the code that fits its fault, and no half-read entry may reach the
// list.
TEST_F(SyncGroupTest, MalformedImportTextChangesNothing) {
  SyncGroupScheduleEntry importer(true, true, false);
  importer.set_owner("9");
  struct Case {
    const char* name;
    const char* text;
    int want;
  };
  // In the second and fourth case a valid line comes before the bad one, so the empty list also
  // shows that an entry started correctly is dropped.
  const Case cases[] = {
      {"no record", "", kMissing},
      {"a line the reader does not know", "object 1\r\nstartdate=20240110\r\ngarbage\r\nend\r\n",
       kExchangeLineRefused},
      {"a date the setter refuses", "object 1\r\nstartdate=2024x\r\nend\r\n", kDateRefused},
      {"a refused level", "object 1\r\nstartdate=20240110\r\nlevel=9\r\nend\r\n", kScheduleValueRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedRecordList list;
    EXPECT_EQ(importer.import_text(c.text, list), c.want);
    EXPECT_EQ(list.count(), 0);
  }
}

}  // namespace
}  // namespace tlv
