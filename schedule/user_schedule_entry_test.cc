/*
 * Runs user 7's schedule entries through their text setters, the record file user/7/schedule and
 * the tag files beside it, and compares both the objects and the stored bytes with what is
 * expected. Entries are built by make() or entry(), stored by insert() or by add, modify and
 * remove, and read back through load() into a new object, so that a check sees what reached the
 * file. Tag tests also need a user record, a login and a message catalog, which EntryTagTest sets
 * up. Literal ids such as 1 and 2 follow from the order in which a test stores its records.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/catalog.h"
#include "records/tag.h"
#include "records/user_record.h"
#include "schedule/calendar_settings.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"
#include "store/data_store.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

class UserScheduleEntryTest : public schedule_test::ScheduleTest {
 protected:
  // Applies the pairs in order, so a repeated key reaches the setter again and can add a second
  // item to a list. A refused pair fails the test but the entry is still returned; where a refusal
  // is expected, call set_field on the result instead.
  static std::unique_ptr<UserScheduleEntry> make(const Fields& fields) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("7");
    for (const auto& [key, text] : fields) EXPECT_EQ(e->set_field(key, text), 0) << key;
    return e;
  }
  // Goes straight to the store instead of through add, so the registrant is set here. The code is
  // handed back unchecked because some callers expect a refusal.
  int insert(UserScheduleEntry& e) {
    e.entry.set("7");
    DataStore store;
    return store.insert(e);
  }
  std::unique_ptr<UserScheduleEntry> load(int id) {
    auto e = make({});
    // Has to come before load_by_id, which does the reading.
    e->set_load_details(true);
    DataStore store;
    EXPECT_EQ(store.load_by_id(*e, id), 0);
    return e;
  }
};

// The owner's id is kept as "%d", whether it comes as such (as from a
// prototype) or not; a text that is no id is refused as the id's setter
// refuses it.
TEST(UserScheduleEntryNewTest, TheOwnerIsKeptAsANumber) {
  // Nine digits pass and ten are refused. Leading zeros go, so "06" is kept as "6", while the
  // empty text is accepted and means no owner. After each refusal the id of the new entry is still
  // empty.
  const struct {
    const char* given;
    int rc;
    const char* kept;
  } cases[] = {{"7", 0, "7"},
               {"0", 0, "0"},
               {"06", 0, "6"},
               {"00", 0, "0"},
               {"", 0, ""},
               {"-3", 0, "-3"},
               {"123456789", 0, "123456789"},
               {"1234567890", kIntegerTooLong, ""},
               {" 8", kNotNumber, ""},
               {"x", kNotNumber, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    UserScheduleEntry e;
    EXPECT_EQ(e.set_owner(c.given), c.rc);
    EXPECT_STREQ(e.owner_id.c_str(), c.kept);
    // A new entry takes over its maker's owner, so the normalised text must carry over as well:
    // "06" gives "6" in both.
    EXPECT_STREQ(e.new_empty_entry()->owner_id.c_str(), c.kept);
  }
}

// A new entry holds what a cleared one holds, value by value: a list's
// entries are made new, never cleared, before they are read.
TEST(UserScheduleEntryNewTest, ANewEntryIsACleanOne) {
  // Returns addresses inside the given entry in a fixed order, so index i means the same member
  // for both entries. A member missing from this list or the next is not compared, so a new field
  // has to be added here.
  const auto values = [](UserScheduleEntry& e) {
    return std::vector<const FieldValue*>{
        &e.startdate,    &e.enddate,     &e.starttime,  &e.endtime,      &e.event,        &e.detail,
        &e.memo,         &e.iconno,      &e.rankflg,    &e.reserve,      &e.level,        &e.eventflg,
        &e.approvreq,    &e.approvsts,   &e.aprvmailnotice, &e.repeat,   &e.everyweek,    &e.everyweekday,
        &e.everymonth,   &e.repeatlimit, &e.entry,      &e.creuser,      &e.flag,         &e.daycolor,
        &e.intervalkind, &e.interval,    &e.srctype,    &e.srcsid,       &e.srctarget,    &e.srctargetpri,
        &e.place,        &e.other,       &e.pid,        &e.psid,         &e.outflg,       &e.gsyncflg,
        &e.tagid,        &e.tag.tagcolor, &e.alarm_settings.alarm, &e.alarm_settings.alarmtime,
        &e.alarm_settings.alarmcnt};
  };
  const auto lists = [](UserScheduleEntry& e) {
    return std::vector<const DataObjectList*>{&e.dates,  &e.deldates, &e.otherto, &e.otherscheduleid,
                                              &e.gids,   &e.gsids,    &e.pids,    &e.psids,
                                              &e.gsyncid, &e.gsyncsid};
  };
  UserScheduleEntry fresh;
  UserScheduleEntry cleared;
  // Gives clear() something to undo in values, in the alarm settings and in a list; without this
  // the comparison would merely be between two new entries.
  for (const auto& [key, text] : {std::pair{"startdate", "20240105"}, {"starttime", "0900"}, {"level", "1"},
                                  {"flag", "1"}, {"outflg", "2"}, {"alarm", "1"}, {"otherto", "4"}}) {
    cleared.set_field(key, text);
  }
  cleared.clear();
  const auto fresh_values = values(fresh);
  const auto cleared_values = values(cleared);
  for (std::size_t i = 0; i < fresh_values.size(); ++i) {
    // Emptiness and text are compared separately, since equal text alone does not prove an equal
    // empty state.
    EXPECT_EQ(fresh_values[i]->is_empty(), cleared_values[i]->is_empty()) << "value " << i;
    EXPECT_STREQ(fresh_values[i]->c_str(), cleared_values[i]->c_str()) << "value " << i;
  }
  const auto fresh_lists = lists(fresh);
  const auto cleared_lists = lists(cleared);
  for (std::size_t i = 0; i < fresh_lists.size(); ++i) {
    // The count is enough here: the 4 put into otherto would show up as one item too many if
    // clear() passed over the list.
    EXPECT_EQ(fresh_lists[i]->count(), cleared_lists[i]->count()) << "list " << i;
  }
  EXPECT_EQ(fresh.alarm_settings.future_check, cleared.alarm_settings.future_check);
  EXPECT_EQ(fresh.attachments().count(), cleared.attachments().count());
}

TEST_F(UserScheduleEntryTest, KeysGoToTheirFields) {
  // OUTFLG shows that a key may come in capitals. The repeated ids show a difference between the
  // two lists: gsyncid drops the second 4 and counts 1, gsyncsid keeps both 9s and counts 2.
  auto e = make({{"OUTFLG", "2"}, {"tagcolor", "3"}, {"tagid", "12"}, {"gsyncid", "4"}, {"gsyncid", "4"},
                 {"gsyncsid", "9"}, {"gsyncsid", "9"}, {"gsyncflg", "1"}, {"alarm", "1"}, {"alarmtime", "30"},
                 {"event", "Visit"}});
  EXPECT_STREQ(e->outflg.c_str(), "2");
  EXPECT_STREQ(e->tag.tagcolor.c_str(), "3");
  EXPECT_STREQ(e->tagid.c_str(), "12");
  EXPECT_EQ(e->gsyncid.count(), 1);
  EXPECT_EQ(e->gsyncsid.count(), 2);
  EXPECT_TRUE(e->sync_enabled());
  EXPECT_TRUE(e->alarm_settings.is_on());
  EXPECT_STREQ(e->event.c_str(), "Visit");
  EXPECT_EQ(e->set_field("nosuchkey", "1"), kUnknownKey);
  EXPECT_TRUE(e->has_tag_colour());
  e->clear();
  // A cleared checkbox reads "0" rather than the empty text; sync_enabled() compares with "1" and
  // so answers false.
  EXPECT_STREQ(e->gsyncflg.c_str(), "0");
  EXPECT_FALSE(e->has_tag_colour());
  EXPECT_EQ(e->gsyncid.count(), 0);
}

// Each key of the entry and of its personal part: the setter's code and
// what the written record holds for the key afterwards ("" for nothing).
TEST_F(UserScheduleEntryTest, EachKeyIsWrittenAsSetOrRefused) {
  // Longer than place accepts. The refusal leaves place unset, so the record gets the "--" that an
  // entry with just dates and a level is written with.
  const std::string long_text(300, 'p');
  // The code and the written line are judged apart, as one does not imply the other. alarmtime 30
  // is accepted but written empty while no alarm is set; the round trip below, with alarm 1, keeps
  // its 30. tagcolor takes "x" as text where tagid wants a number, and pid can be read from a
  // record but not set by key.
  const field_table_test::KeyCase cases[] = {
      {"outflg", "2", 0, "outflg=2\r\n"},
      {"OUTFLG", "7", kNotAllowed, ""},
      {"place", "Room 4", 0, "place=Room 4\r\n"},
      {"place", long_text, kTooLong, "place=--\r\n"},
      {"other", "Bring slides", 0, "other=Bring slides\r\n"},
      {"pid", "5", kUnknownKey, ""},
      {"tagcolor", "3", 0, "tagcolor=3\r\n"},
      {"tagcolor", "x", 0, "tagcolor=x\r\n"},
      {"TagId", "12", 0, "tagid=12\r\n"},
      {"tagid", "x", kNotNumber, ""},
      {"tagnosuch", "1", kUnknownKey, ""},
      {"alarmtime", "30", 0, "alarmtime=\r\n"},
      {"alarmcnt", "99", 0, "alarmcnt=99\r\n"},
      {"gsyncflg", "1", 0, "gsyncflg=1\r\n"},
      {"gsyncflg", "x", kNotAllowed, "gsyncflg=1\r\n"},  // the box is ticked
      {"gsyncid", "4", 0, "object gsyncid\r\n_item=4\r\nend\r\n"},
      {"gsyncid", "x", kNotNumber, ""},
      {"gsyncsid", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text.substr(0, 12));
    // A new entry for each case, so that a refused text cannot be hidden by a value left from the
    // case before.
    auto e = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"level", "0"}});
    EXPECT_EQ(e->set_field(c.key, c.text.c_str()), c.code);
    const std::string bytes = field_table_test::written(*e, "");
    const std::string key = c.written.rfind("object ", 0) == 0 ? c.written.substr(0, c.written.find('\r')) + "\r\n"
                                                                : "\r\n" + std::string(c.key) + "=";
    // With no expected text the key must have no line at all. The search text starts with the line
    // break before the key, so a longer key with the same ending does not count as a match.
    if (c.written.empty()) {
      EXPECT_EQ(bytes.find(key), std::string::npos) << bytes;
    } else {
      EXPECT_NE(bytes.find(c.written), std::string::npos) << bytes;
    }
  }
}

TEST_F(UserScheduleEntryTest, AnEntryWithNothingToShowIsRefused) {
  // Dates alone are not enough to store an entry. Level "0" makes the same entry acceptable, and
  // its empty place is then written as "--".
  auto bare = make({{"startdate", "20240105"}, {"enddate", "20240105"}});
  ASSERT_EQ(bare->set_field("level", ""), 0);
  EXPECT_EQ(insert(*bare), kEntryNothingToShow);
  auto shown = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"level", "0"}});
  ASSERT_EQ(insert(*shown), 0);
  EXPECT_NE(get("user/7/schedule").find("place=--\r\n"), std::string::npos);
  expect_canonical("user/7/schedule");
}

TEST_F(UserScheduleEntryTest, PersonalFieldsSurviveARoundTrip) {
  // The two group lists are filled to equal length, 4 and 5 against 9 and 9, because reading
  // empties both when their counts differ. The second 9 counts because gsyncsid keeps duplicates.
  auto e = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"place", "Room 4"}, {"outflg", "2"},
                 {"tagcolor", "3"}, {"tagid", "12"}, {"gsyncflg", "1"}, {"gsyncid", "4"}, {"gsyncsid", "9"},
                 {"gsyncid", "5"}, {"gsyncsid", "9"}, {"alarm", "1"}, {"alarmtime", "30"}, {"alarmcnt", "2"}});
  ASSERT_EQ(insert(*e), 0);
  expect_canonical("user/7/schedule");
  auto back = load(1);
  EXPECT_STREQ(back->place.c_str(), "Room 4");
  EXPECT_STREQ(back->outflg.c_str(), "2");
  EXPECT_STREQ(back->tag.tagcolor.c_str(), "3");
  EXPECT_STREQ(back->tagid.c_str(), "12");
  EXPECT_EQ(back->gsyncid.count(), 2);
  EXPECT_EQ(back->gsyncsid.count(), 2);
  EXPECT_STREQ(back->alarm_settings.alarmcnt.c_str(), "2");
  EXPECT_TRUE(back->is_same_entry(*e));
  auto target = make({});
  // The target starts with neither tag nor reminder, so the 12 and the 30 found in it can only
  // have come from the copy.
  ASSERT_EQ(back->copy_personal_attributes(*target), 0);
  EXPECT_STREQ(target->tagid.c_str(), "12");
  EXPECT_STREQ(target->alarm_settings.alarmtime.c_str(), "30");
}

TEST_F(UserScheduleEntryTest, OldRecordsAndBrokenSyncListsReadSafely) {
  // The first record names its facility by the single keys pid and psid, which reading turns into
  // one item each in pids and psids. The second has two group ids against one gsyncsid item, so
  // both lists come back empty while gsyncflg stays "1".
  put_lines("user/7/schedule",
            "object 1\nstartdate=20240105\nenddate=20240105\nentry=7\nlevel=0\npid=5\npsid=12\nend\n"
            "object 2\nstartdate=20240105\nenddate=20240105\nentry=7\nlevel=0\ngsyncflg=1\n"
            "object gsyncid\n_item=4\n_item=5\nend\nobject gsyncsid\n_item=9\nend\nend\n");
  auto old = load(1);
  ASSERT_EQ(old->pids.count(), 1);
  EXPECT_EQ(old->pids.item(0)->id(), 5);
  EXPECT_EQ(old->psids.item(0)->id(), 12);
  auto broken = load(2);
  EXPECT_EQ(broken->gsyncid.count(), 0);
  EXPECT_EQ(broken->gsyncsid.count(), 0);
  EXPECT_STREQ(broken->gsyncflg.c_str(), "1");
  // Loading reported no error for the emptied lists; it is attach_settings that refuses an entry
  // whose synchronisation is on without a group. Switching the flag off is enough to have it
  // accepted.
  EXPECT_EQ(broken->attach_settings(nullptr), kEntrySyncWithoutGroup);
  broken->set_field("gsyncflg", "0");
  EXPECT_EQ(broken->attach_settings(nullptr), 0);
  // Saving the old record moves its facility into the lists; pid is not written back.
  UserRecord owner;
  owner.set_id(7);
  old->store_retry.tries = 1;
  put_lines("user/7/info", "object 7\nName=user7\nlevel=0\nend\n");
  log_in("7");
  ASSERT_EQ(old->modify(1, owner, 0, &owner, "", "", nullptr, true, nullptr), 0);
  const std::string file = get("user/7/schedule");
  EXPECT_EQ(file.find("pid=5"), std::string::npos);
  EXPECT_NE(file.find("object pids\r\n_item=5\r\nend"), std::string::npos);
}

TEST_F(UserScheduleEntryTest, SortKeyAndApprovalRequest) {
  auto e = make({{"repeat", "2"}, {"flag", "1"}, {"level", "0"}, {"outflg", "2"}, {"iconno", "7"}});
  std::string key;
  // The numbers are padded to a fixed width, so that comparing keys as text orders them as
  // numbers: icon 7 is written as 0007 and so comes before 0010.
  e->sort_key(key);
  EXPECT_EQ(key, "002  1  0  2   0007") << key;
  // Approval asked by the owner of a participant.
  auto r = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"approvreq", "1"}, {"otherto", "8"}});
  r->entry.set("7");
  r->approvsts.set("2");
  // validate() changes the entry as well as checking it. Owner 7 is also the registrant and asks
  // approval of participant 8, so an approvsts of 2 is put back to 0; a status set before the call
  // may not outlive it.
  EXPECT_EQ(r->validate(), 0);
  EXPECT_STREQ(r->approvsts.c_str(), "0");
}

TEST_F(UserScheduleEntryTest, RegistrantAndCreatorNames) {
  put("user/5/info", "object 5\r\nName=Sato\r\nend\r\n");
  put("user/6/info", "object 6\r\nName=Ito\r\nend\r\n");
  UserScheduleEntry e;
  e.entry.set("5");
  // A creuser of "0" counts as no creator, not as a user with id 0, so creator_name falls back on
  // the registrant, user 5. Once creuser is 6, that user's record is used.
  e.creuser.set("0");
  std::string name;
  e.entry_user_name(nullptr, name);
  EXPECT_EQ(name, "Sato");
  e.creator_name(nullptr, name);
  EXPECT_EQ(name, "Sato") << "no creator: the registrant";
  e.creuser.set("6");
  e.creator_name(nullptr, name);
  EXPECT_EQ(name, "Ito");
}

// ---- Tags ---------------------------------------------------------------------------------

class EntryTagTest : public UserScheduleEntryTest {
 protected:
  void SetUp() override {
    UserScheduleEntryTest::SetUp();
    // A fixed day before all the dates used in the tag tests, so that the results do not depend on
    // when they run.
    set_today(2024, 1, 2);
    put_lines("user/7/info", "object 7\nName=user7\nlevel=0\nend\n");
    log_in("7");
    std::filesystem::create_directories(base_ + "/local.jp");
    // The texts the expected captions are made of: date and time patterns, the "~" between two
    // ends, and the marks for repeats, chosen dates and importance. The stream is a temporary, so
    // the file is flushed and closed at the end of this statement, before msg_load_catalog reads
    // it.
    std::ofstream(base_ + "/local.jp/com", std::ios::binary)
        << "comtimeymd2\t%Y/%m/%d\r\ncomtimemd2\t%m/%d\r\ncomtimehm2\t%H:%M\r\ncomfromto\t~\r\n"
           "schxlrep\t(rep)\r\nschxlrepcal\t(cal)\r\ncomxmailimportant\t[!]\r\n";
    ASSERT_EQ(msg_load_catalog("com"), 0);
    owner_.set_id(7);
  }
  std::unique_ptr<UserScheduleEntry> entry(const Fields& fields) {
    auto e = make(fields);
    // One try and no waiting, so an operation that cannot get at the store fails at once.
    e->store_retry = {.tries = 1, .wait_seconds = 0};
    return e;
  }
  // The tag record of the owner, empty when it is not there.
  std::string tag_file(int id) const {
    const std::string rel = "user/7/tag/" + std::to_string(id) + "/info";
    return there(rel) ? get(rel) : "";
  }
  std::string tag_index() const { return there("user/7/tag/index") ? get("user/7/tag/index") : ""; }
  // Ties down the end of the line but not its start: "_item=1" does not match "_item=10", yet a
  // longer key with the same ending would match.
  static bool holds(const std::string& bytes, const std::string& line) {
    return bytes.find(line + "\r\n") != std::string::npos;
  }

  UserRecord owner_;
};

TEST_F(EntryTagTest, CaptionsTellTheDatesAndTheContent) {
  struct Case {
    const char* name;
    Fields fields;
    const char* date;
    const char* subject;
  };
  // The first date has its year, the last only month and day. A single day is shown once, followed
  // by its times; over several days each time stands behind its own date. A repeat without an end
  // leaves the right side open, and an end time without a start time gives "~18:00". The chosen
  // dates are given out of order on purpose: the caption ends at the latest, 02/20, not at the
  // last one given, 01/10.
  const Case cases[] = {
      {"one day with times",
       {{"startdate", "20240105"}, {"enddate", "20240105"}, {"starttime", "0930"}, {"endtime", "1100"},
        {"event", "Visit"}},
       "2024/01/05 09:30~11:00", "Visit"},
      {"over days with times",
       {{"startdate", "20240105"}, {"enddate", "20240107"}, {"starttime", "0930"}, {"endtime", "1100"},
        {"event", "Trip"}, {"detail", "Osaka"}},
       "2024/01/05 09:30~01/07 11:00", "Trip:Osaka"},
      {"over days without times", {{"startdate", "20240105"}, {"enddate", "20240107"}}, "2024/01/05~01/07", ""},
      {"weekly with an end", {{"startdate", "20240103"}, {"repeat", "2"}, {"everyweek", "0"},
                              {"everyweekday", "3"}, {"repeatlimit", "2"}, {"enddate", "20240327"},
                              {"event", "--"}, {"detail", "notes"}},
       "2024/01/03~03/27(rep)", "notes"},
      {"daily without an end", {{"startdate", "20240103"}, {"repeat", "1"}, {"endtime", "1800"}},
       "2024/01/03~(rep)~18:00", ""},
      {"chosen dates", {{"startdate", "20240103"}, {"repeat", "4"}, {"dates", "20240103"}, {"dates", "20240220"},
                        {"dates", "20240110"}, {"rankflg", "2"}, {"event", "Call"}},
       "2024/01/03~02/20(cal)", "[!]Call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = entry(c.fields);
    TagItem tag;
    ASSERT_EQ(e->fill_tag(tag, "sid=1&id=7&seldate=20240105"), 0);
    EXPECT_STREQ(tag.date.c_str(), c.date);
    // Event and detail are joined by ":" when both are there. An event of "--" counts as none,
    // which leaves "notes" alone, and rankflg 2 puts the importance mark in front.
    EXPECT_STREQ(tag.subject.c_str(), c.subject);
    EXPECT_STREQ(tag.url.c_str(), "sid=1&id=7&seldate=20240105");
  }
  // fill_tag accepts any DataObject by type, so it has to refuse one that is not a tag itself.
  TagList not_a_tag;
  EXPECT_EQ(entry({})->fill_tag(not_a_tag, ""), kMissingArgument);
}

// Tests overwrite pair 2, the event, and pair 3, the tag colour, by index; keep this order when
// changing the list.
const Fields kTagged = {{"startdate", "20240105"}, {"enddate", "20240105"}, {"event", "Visit"}, {"tagcolor", "3"}};

TEST_F(EntryTagTest, TagFollowsTheEntryThroughAddModifyAndRemove) {
  auto added = entry(kTagged);
  ASSERT_EQ(added->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  const int id = added->id();
  // Read from the file, because the link has to hold in both directions: the stored entry names
  // tag 1, and the tag's Url names the entry's id, its owner and its start date.
  auto stored = load(id);
  ASSERT_STREQ(stored->tagid.c_str(), "1");
  EXPECT_TRUE(holds(tag_file(1), "subject=Visit")) << tag_file(1);
  EXPECT_TRUE(holds(tag_file(1), "Url=sid=" + std::to_string(id) + "&id=7&seldate=20240105")) << tag_file(1);
  EXPECT_TRUE(holds(tag_file(1), "mid=1"));
  EXPECT_TRUE(holds(tag_index(), "_item=1")) << tag_index();
  expect_canonical("user/7/tag/1/info");

  // Kept colour: the same tag, captioned anew.
  Fields moved = kTagged;
  moved[2] = {"event", "Moved"};
  // The new version carries no tagid, so the 1 expected below can only come from the stored
  // version it replaces.
  ASSERT_EQ(entry(moved)->modify(id, owner_, 0, &owner_, "", "", nullptr, true, nullptr), 0);
  EXPECT_STREQ(load(id)->tagid.c_str(), "1");
  EXPECT_TRUE(holds(tag_file(1), "subject=Moved")) << tag_file(1);

  // The tag removed elsewhere: the next change makes a new one.
  std::filesystem::remove_all(data("user/7/tag/1"));
  ASSERT_EQ(entry(moved)->modify(id, owner_, 0, &owner_, "", "", nullptr, true, nullptr), 0);
  EXPECT_STREQ(load(id)->tagid.c_str(), "2");
  EXPECT_TRUE(holds(tag_file(2), "subject=Moved"));

  // Colour 0: the old tag goes; the new version's tagid is its own.
  Fields plain = kTagged;
  plain[3] = {"tagcolor", "0"};
  plain.push_back({"tagid", "2"});
  ASSERT_EQ(entry(plain)->modify(id, owner_, 0, &owner_, "", "", nullptr, true, nullptr), 0);
  EXPECT_EQ(tag_file(2), "");
  EXPECT_FALSE(holds(tag_index(), "_item=2")) << tag_index();
  EXPECT_STREQ(load(id)->tagid.c_str(), "2");

  // Removing a tagged entry removes its tag.
  auto again = entry(kTagged);
  ASSERT_EQ(again->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  const std::string tag_id = load(again->id())->tagid.c_str();
  // Makes sure the tag was there, as an absent record also reads as "" and the check after the
  // removal would then prove nothing.
  ASSERT_NE(tag_file(std::stoi(tag_id)), "");
  // Called on an entry without fields: the tag to remove is found through the stored record, not
  // through this object.
  ASSERT_EQ(entry({})->remove(again->id(), owner_, nullptr, &owner_, "", "", 0, nullptr), 0);
  EXPECT_EQ(tag_file(std::stoi(tag_id)), "");
  EXPECT_FALSE(holds(tag_index(), "_item=" + tag_id));
}

// The start, the end and the days at which tests cut the series, 10 and 17 January 2024, are all
// Wednesdays, so each one falls on an occurrence.
const Fields kTaggedWeekly = {{"startdate", "20240103"}, {"repeat", "2"},       {"everyweek", "0"},
                              {"everyweekday", "3"},     {"repeatlimit", "2"}, {"enddate", "20240327"},
                              {"event", "Weekly"},       {"tagcolor", "4"}};

TEST_F(EntryTagTest, ASplitSeriesKeepsItsTagAndTheSplitOffEntryGetsItsOwn) {
  auto series = entry(kTaggedWeekly);
  ASSERT_EQ(series->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  ASSERT_STREQ(load(1)->tagid.c_str(), "1");
  // The series' tag removed elsewhere: the series makes a new one too.
  Fields one_day = kTaggedWeekly;
  one_day.push_back({"tagid", "1"});
  // Splits the series at 17 January: record 1 now ends on the 16th, and a new record 2 runs from
  // the 17th to the old end, 27 March. The fields sent carry tagid 1, which must not pass to
  // record 2, or both entries would share one tag.
  ASSERT_EQ(entry(one_day)->modify(1, owner_, 0, &owner_, "2", "20240117", nullptr, true, nullptr), 0);
  auto kept = load(1);
  auto split = load(2);
  EXPECT_STREQ(kept->tagid.c_str(), "1");
  EXPECT_STREQ(kept->enddate.c_str(), "20240116");
  EXPECT_STREQ(split->tagid.c_str(), "2");
  EXPECT_TRUE(holds(tag_file(1), "date=2024/01/03~01/16(rep)")) << tag_file(1);
  EXPECT_TRUE(holds(tag_file(2), "date=2024/01/17~03/27(rep)")) << tag_file(2);
  std::filesystem::remove_all(data("user/7/tag/1"));
  // Taking out a single day leaves the series' record in place, so its tag is looked after and not
  // deleted. Tag 1 is gone and 2 belongs to the split-off entry, which makes the new one 3.
  ASSERT_EQ(entry({})->remove(1, owner_, nullptr, &owner_, "1", "20240110", 0, nullptr), 0);
  EXPECT_STREQ(load(1)->tagid.c_str(), "3") << "the series' record names its new tag";
  EXPECT_TRUE(holds(tag_file(3), "subject=Weekly"));
}

TEST_F(EntryTagTest, EveryFaultLeavesTheEntryAndItsTagsAsTheyWere) {
  // This becomes entry 1 and the series below entry 2; the operations refer to them by these
  // numbers.
  auto first = entry(kTagged);
  ASSERT_EQ(first->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  auto series = entry(kTaggedWeekly);
  ASSERT_EQ(series->add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  Fields moved = kTagged;
  moved[2] = {"event", "Moved"};
  Fields plain = kTagged;
  plain[3] = {"tagcolor", "0"};
  struct Operation {
    const char* name;
    std::function<int()> run;
  };
  // Each lambda builds its entry anew, so a run that failed halfway cannot pass a changed object
  // on to the next. The field lists are captured by reference and have to outlive this table.
  const Operation operations[] = {
      {"add", [&] { return entry(kTagged)->add(owner_, nullptr, &owner_, nullptr, true, nullptr); }},
      {"modify", [&] { return entry(moved)->modify(1, owner_, 0, &owner_, "", "", nullptr, true, nullptr); }},
      {"colour off", [&] { return entry(plain)->modify(1, owner_, 0, &owner_, "", "", nullptr, true, nullptr); }},
      {"remove", [&] { return entry({})->remove(1, owner_, nullptr, &owner_, "", "", 0, nullptr); }},
      {"this day",
       [&] { return entry(kTaggedWeekly)->modify(2, owner_, 0, &owner_, "1", "20240117", nullptr, true, nullptr); }},
      {"remove this day", [&] { return entry({})->remove(2, owner_, nullptr, &owner_, "1", "20240117", 0, nullptr); }},
      {"drop the link", [&] { return entry({})->drop_tag_link("7", 1); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    inject_every_fault(op.run, [] {});
    // A failed operation may have left the store changed, so the results of the later ones would
    // mean little.
    if (HasFailure()) return;
  }
}

TEST_F(EntryTagTest, DroppingTheLinkClearsOnlyTheTagKeys) {
  put_lines("user/7/schedule",
            "object 1\nstartdate=20240105\nenddate=20240105\nentry=7\nevent=a\nplace=hall\ntagcolor=3\n"
            "tagid=4\nend\nobject 2\nstartdate=20240106\nenddate=20240106\nentry=7\nevent=b\ntagcolor=2\n"
            "tagid=5\nend\n");
  // The refused calls below must not write at all, which comparing the whole file shows. The owner
  // argument decides, not the object's own owner 7: with "8" entry 1 is not found.
  const std::string before = get("user/7/schedule");
  EXPECT_EQ(entry({})->drop_tag_link("", 1), kMissingArgument);
  EXPECT_EQ(entry({})->drop_tag_link(nullptr, 1), kMissingArgument);
  EXPECT_EQ(entry({})->drop_tag_link("7", 3), kMissing);
  EXPECT_EQ(entry({})->drop_tag_link("8", 1), kMissing);
  EXPECT_EQ(get("user/7/schedule"), before);
  // Works on the entry's record alone; no tag 4 was put in the store, and the call succeeds
  // without it. Entry 2 shows that saving in place leaves its neighbour as it was.
  ASSERT_EQ(entry({})->drop_tag_link("7", 1), 0);
  auto dropped = load(1);
  EXPECT_TRUE(dropped->tagid.is_empty());
  EXPECT_FALSE(dropped->has_tag_colour());
  EXPECT_STREQ(dropped->place.c_str(), "hall");
  EXPECT_STREQ(dropped->event.c_str(), "a");
  EXPECT_STREQ(load(2)->tagid.c_str(), "5");
  expect_canonical("user/7/schedule");
}

// ---- Copies and settings ---------------------------------------------------------------------

TEST_F(UserScheduleEntryTest, OverlapFollowsTheParticipantsSettings) {
  put_lines("user/8/schgen", "object 1\ndupperm=2\nend\n");
  put_lines("user/9/schgen", "object 1\ndupperm=1\nend\n");
  UserScheduleEntry e;
  struct Case {
    const char* user;
    bool allowed;
  };
  // A dupperm of "2" forbids overlap and "1" allows it. User 3 has no settings file, and at this
  // point there is no system file either, so the default applies, which allows it.
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"8", false}, Case{"9", true}, Case{"3", true}}) {
    SCOPED_TRACE(c.user != nullptr ? c.user : "none");
    EXPECT_EQ(e.allows_overlap(c.user), c.allowed);
  }
  // Users without a record of their own follow the system's.
  put_lines("schedule/setting", "object 1\ndupperm=2\nend\n");
  EXPECT_FALSE(e.allows_overlap("3"));
  EXPECT_TRUE(e.allows_overlap("9"));
  EXPECT_FALSE(e.copy_allows_overlap(3));
  // Owner 0 stands for no user, so overlap is allowed even though the system settings now forbid
  // it.
  EXPECT_TRUE(e.copy_allows_overlap(0));
}

TEST_F(UserScheduleEntryTest, PreparedCopiesTakeThePersonalPartOnlyWhenKept) {
  auto source = make({{"startdate", "20240105"}, {"enddate", "20240105"}, {"event", "Visit"}, {"outflg", "2"},
                      {"tagcolor", "3"}, {"tagid", "12"}, {"alarm", "1"}, {"alarmtime", "30"}});
  source->entry.set("7");
  // A separate object makes the copies, so whatever they hold must come from the source and not
  // from the entry that was called.
  UserScheduleEntry factory;
  EXPECT_EQ(factory.prepare_copy(source.get(), nullptr, false), kMissingArgument);
  struct Case {
    const char* name;
    bool given;  // the holder holds an object already
    bool keep;
  };
  for (const Case& c : {Case{"new, not kept", false, false}, Case{"new, kept", false, true},
                        Case{"given, not kept", true, false}, Case{"given, kept", true, true}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScheduleEntry> holder;
    ScheduleEntry* given = nullptr;
    if (c.given) {
      // The held object starts with a tag and a reminder of its own. Without keep these must be
      // cleared, not just left uncopied; otherwise the copy would go on pointing at tag 9.
      holder = make({{"tagcolor", "5"}, {"tagid", "9"}, {"alarm", "1"}});
      given = holder.get();
    }
    ASSERT_EQ(factory.prepare_copy(source.get(), &holder, c.keep), 0);
    auto* copy = dynamic_cast<UserScheduleEntry*>(holder.get());
    ASSERT_NE(copy, nullptr);
    if (c.given) {
      EXPECT_EQ(copy, given) << "the held object is used";
    } else {
      EXPECT_TRUE(copy->is_copy);
    }
    // Event and outflg belong to the common part and are copied with or without keep; tag and
    // reminder depend on it.
    EXPECT_STREQ(copy->event.c_str(), "Visit");
    EXPECT_STREQ(copy->outflg.c_str(), "2");
    EXPECT_STREQ(copy->tagid.c_str(), c.keep ? "12" : "");
    EXPECT_EQ(copy->has_tag_colour(), c.keep);
    EXPECT_EQ(copy->alarm_settings.is_on(), c.keep);
  }
  // Without a source the holder gets a bare copy object.
  std::unique_ptr<ScheduleEntry> bare;
  ASSERT_EQ(factory.prepare_copy(nullptr, &bare, false), 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->is_copy);
  EXPECT_TRUE(bare->event.is_empty());
  // A facility's entry hands on what it holds; its copy has no personal part.
  FacilityScheduleEntry facility;
  facility.set_field("event", "Room");
  facility.entry.set("7");
  std::unique_ptr<ScheduleEntry> from_facility;
  ASSERT_EQ(factory.prepare_copy(&facility, &from_facility, true), 0);
  EXPECT_STREQ(from_facility->event.c_str(), "Room");
}

TEST_F(UserScheduleEntryTest, SettingsOpenFromTheSystemsFiles) {
  UserScheduleEntry e;
  struct Case {
    const char* name;
    const char* schedule;  // the system files' texts; none: missing
    const char* facility;
    bool opens;
  };
  const Case cases[] = {
      {"missing files are the defaults", nullptr, nullptr, true},
      {"readable files", "object 1\ndupperm=2\nsave=6\nend\n", "object 1\nsave=6\ntitle=2\nend\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, so that a missing file really is missing.
    std::filesystem::remove_all(data("schedule"));
    std::filesystem::remove_all(data("setubi"));
    if (c.schedule != nullptr) put_lines("schedule/setting", c.schedule);
    if (c.facility != nullptr) put_lines("setubi/setting", c.facility);
    std::unique_ptr<ScheduleSettings> s = e.load_schedule_settings();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->overlaps_allowed(), c.schedule == nullptr);
    // The default period is taken from a newly made settings object rather than a number, so the
    // check still holds if that default changes.
    EXPECT_EQ(s->keep_period().as_int(), c.schedule == nullptr ? ScheduleSettings().keep_period().as_int() : 6);
    EXPECT_EQ(e.open_facility_settings(false), nullptr);
    CalendarSettings* facility = e.open_facility_settings(true);
    ASSERT_NE(facility, nullptr);
    auto* f = dynamic_cast<FacilitySettings*>(facility);
    ASSERT_NE(f, nullptr);
    // The file of the second case says save=6 and its title 2 is taken over, so the 0 shows that
    // the period is dropped on opening, not that the file went unread.
    EXPECT_EQ(f->keep_period().as_int(), 0) << "no keeping period through a personal entry";
    EXPECT_STREQ(f->title.c_str(), c.facility == nullptr ? "0" : "2");
    // What open_facility_settings returned has to go back through the same hook; it comes as a
    // plain pointer that nothing else releases.
    e.free_facility_settings(facility);
  }
  // A settings file that cannot be read opens nothing.
  std::filesystem::remove_all(data("schedule"));
  // A directory in the file's place exists but cannot be read as a file. That differs from a
  // missing file, which would give the defaults.
  std::filesystem::create_directories(data("schedule/setting"));
  EXPECT_EQ(e.load_schedule_settings(), nullptr);
  // A user's copies are written with the caller's settings, not these.
  ScheduleSettings caller;
  e.settings = &caller;
  EXPECT_EQ(e.open_schedule_settings(), &caller);
  FacilitySettings titles;
  // The title is a closed choice: 2 was taken from the file above, while 3 and the empty text are
  // refused. A refused value leaves the default "0" in place.
  EXPECT_EQ(titles.title.set("3"), kNotAllowed);
  EXPECT_STREQ(titles.title.c_str(), "0");
  EXPECT_EQ(titles.title.set(""), kNotAllowed);
}

}  // namespace
}  // namespace tlv
