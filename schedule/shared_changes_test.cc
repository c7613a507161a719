/*
 * Runs leaving, editing, handing over and removing shared schedule entries against a small store
 * of three users, then reads the stored text back to see who was changed and who was not. User 7
 * holds the source entry, and users 8 and 9 each get a copy when it is added. The tests follow the
 * link both ways: a copy names its source, and the source lists participants and copy ids in step.
 * Setup comes first in each test, then the copy ids and the "before" text are read, then one
 * operation runs. Refused or failing operations are compared with a snapshot of the whole store,
 * and successful ones by record or by the exact text of a schedule. The later fixtures build on
 * the earlier ones and add attachments, repeating series, reminders and tags.
 */
#include "schedule/shared_changes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/access_rights.h"
#include "records/user_record.h"
#include "schedule/alarm_reset.h"
#include "schedule/participant_copies.h"
#include "schedule/schedule_test_support.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"
#include "store/data_format.h"

namespace tlv {
namespace {

// The helpers parse the schedule files themselves instead of asking UserScheduleEntry, so a wrong
// write cannot be hidden by the class that made it. Only expect_found_from also goes through the
// program's own way of opening a source.
class SharedChangesTest : public schedule_test::ScheduleTest {
 protected:
  void SetUp() override {
    ScheduleTest::SetUp();
    // The fixed date lies before every entry used here, which run from 10 to 14 January 2024, so
    // results do not depend on the day the tests are run.
    set_today(2024, 1, 2);
    put_lines("user/index", "object 1\n_lastid=9\n_item=7\n_item=8\n_item=9\nend\n");
    for (const char* id : {"7", "8", "9"}) {
      put_lines(std::string("user/") + id + "/info", std::string("object ") + id + "\nName=user" + id + "\nend\n");
    }
    // A fatal failure in SetUp keeps the test body from running, so no test works with an owner
    // that was not loaded.
    ASSERT_EQ(owner_.load_by_id(7), 0);
  }

  using Fields = std::vector<std::pair<const char*, const char*>>;
  // A working entry of user `owner` with short store retries, filled from `fields`.
  static void prepare(UserScheduleEntry& e, const char* owner, const Fields& fields = {}) {
    e.set_owner(owner);
    // One try and no waiting: a store that fails answers at once, which matters where a test makes
    // the same operation fail many times.
    e.store_retry = {.tries = 1, .wait_seconds = 0};
    // The fields are a list of pairs and not a map because a key may occur twice. Setting
    // "otherto" to 8 and then to 9 adds two participants, and their order here is the order the
    // tests expect in the record.
    for (auto [key, text] : fields) EXPECT_EQ(e.set_field(key, text), 0) << key;
  }
  // User 7's entry shared with users 8 and 9; answers its id.
  int shared_entry(const char* approvreq) {
    UserScheduleEntry e;
    prepare(e, "7", {
                {"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"}, {"endtime", "1100"},
                {"otherto", "8"}, {"otherto", "9"}, {"event", "meeting"}, {"approvreq", approvreq}});
    // Adding the entry also writes the copies for users 8 and 9, one record in each schedule.
    // copy_of depends on that.
    EXPECT_EQ(e.add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
    return e.id();
  }
  // The record of file `rel` with id `id`: field texts and list items.
  std::map<std::string, std::vector<std::string>> record(const std::string& rel, int id) {
    // An unreadable file and an unknown id both give an empty map. A key that is absent from a
    // found record gives an empty list through operator[], so tests can ask for it without looking
    // first.
    std::map<std::string, std::vector<std::string>> out;
    DataFile file;
    if (read_data_text(file, get(rel)) != 0) return out;
    for (const DataRecord& r : file.records()) {
      if (r.id != std::to_string(id)) continue;
      // The marker makes the result non-empty even for a record without fields, so empty() means
      // exactly that no record has this id.
      out["present"].push_back("1");
      // Repeated fields are collected in file order, and the items of sub-objects go into the same
      // map below. A test can therefore ask for a list by its name without knowing in which of the
      // two forms it is stored.
      for (const DataField& f : r.fields()) out[f.key].push_back(f.value);
      for (const DataSubObject& s : r.subs()) {
        for (const DataItem& i : s.items) out[s.name].push_back(i.value);
      }
    }
    return out;
  }
  // The id of the only copy in user `u`'s schedule.
  int copy_of(const char* u) {
    DataFile file;
    EXPECT_EQ(read_data_text(file, get(std::string("user/") + u + "/schedule")), 0);
    // Callers need a schedule with exactly one record. With more, the test is marked as failed and
    // the first id is returned; with none, the answer is 0.
    EXPECT_EQ(file.records().size(), 1u);
    return file.records().empty() ? 0 : std::stoi(file.records().front().id);
  }
  // The source vanishes behind the copies' back.
  void remove_source(int id) {
    UserScheduleEntry gone;
    gone.set_owner("7");
    // Marked as a copy, the entry goes alone and the participants' copies stay behind. Without
    // this the removal could take the copies along, and there would be no orphaned copy left to
    // test.
    gone.is_copy = true;
    gone.store_retry = {.tries = 1, .wait_seconds = 0};
    ASSERT_EQ(gone.remove(id, owner_, nullptr, &owner_, "", "", 0, nullptr), 0);
  }
  // User 8, the participant who leaves.
  const UserRecord& user(int) {
    // The record is loaded on first use and kept, so the returned reference stays valid for the
    // whole test. The argument only makes calls read well; the answer is user 8 for any number.
    if (eight_.id() != 8) {
      EXPECT_EQ(eight_.load_by_id(8), 0);
    }
    return eight_;
  }

  // User `owner`'s list lets every user of `users` change and delete.
  void grant(const char* owner, std::vector<const char*> users) {
    std::string items;
    for (const char* u : users) items += std::string("_item=") + u + "\n";
    // The list is stored with the user who gives the right, not the one who receives it:
    // grant("7", {"8"}) writes user/7/schacc with the line _item=8.
    put_lines(std::string("user/") + owner + "/schacc",
              "object 1\naccesskind=3\nobject user\n" + items + "end\nobject uaccess\n_item=15\nend\nend\n");
  }
  // User 8's edit of his copy, carrying the participants as the form shows them.
  int edit_copy(int copy_id, const char* event, const char* start) {
    UserScheduleEntry e;
    // The participants are sent although a copy stores none of its own. When the edit goes through
    // to the source, they have to match what the source already lists, so that nobody is added or
    // dropped.
    prepare(e, "8", {
                {"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", start}, {"endtime", "1130"},
                {"otherto", "8"}, {"otherto", "9"}, {"event", event}});
    // Empty scope and day mean the whole entry. User 8 is passed both as the owner of the schedule
    // and as the one who acts.
    return e.modify(copy_id, user(8), 0, &user(8), "", "", nullptr, true, nullptr);
  }
  // The copy that user `u` holds names `source` of user `owner` and opens it.
  void expect_found_from(const char* u, int copy_id, const char* owner, int source) {
    SCOPED_TRACE(std::string("copy of ") + u);
    auto copy = record(std::string("user/") + u + "/schedule", copy_id);
    // A fatal failure here leaves only this helper, and the calling test goes on. The trace above
    // tells whose copy was being examined.
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy["srctype"], std::vector<std::string>{"u"});
    EXPECT_EQ(copy["srctarget"], std::vector<std::string>{owner});
    EXPECT_EQ(copy["srcsid"], std::vector<std::string>{std::to_string(source)});
    // Only the three link fields are filled in, which proves that they alone are enough to reach
    // the source. Comparing the stored texts would not show that the source can really be opened.
    UserScheduleEntry described;
    described.srctype.set("u");
    described.srctarget.set(owner);
    described.srcsid.set(std::to_string(source).c_str());
    OpenedSource opened;
    ASSERT_EQ(sched_open_copy(nullptr, described, opened), 0);
    // The two lists belong together by position: the participant at index i holds the copy whose
    // id is at index i of the other list.
    const std::vector<std::string> ids = record(std::string("user/") + owner + "/schedule", source)["otherto"];
    const std::vector<std::string> copies =
        record(std::string("user/") + owner + "/schedule", source)["otherscheduleid"];
    bool named = false;
    for (std::size_t i = 0; i < ids.size() && i < copies.size(); ++i) {
      // User and copy id must match at the same position. Ids are counted separately in each
      // schedule, so users 8 and 9 can both hold a copy with id 1, and looking for the id alone
      // could find the wrong participant.
      named = named || (ids[i] == u && copies[i] == std::to_string(copy_id));
    }
    EXPECT_TRUE(named) << "the source does not name the copy";
  }

  UserRecord owner_;
  // Stays unloaded until user() is first called.
  UserRecord eight_;
};

TEST_F(SharedChangesTest, ALeavingParticipantTakesOnlyHisCopyAndHisNameAway) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  // Compared as raw text later, so even a rewrite of user 9's file with the same meaning but other
  // bytes would be noticed.
  const std::string nine_before = get("user/9/schedule");
  auto before = record("user/7/schedule", id);
  ASSERT_EQ(sched_leave_copy(user(8), copy8, {1, 0}), 0);

  EXPECT_TRUE(record("user/8/schedule", copy8).empty());
  EXPECT_EQ(get("user/9/schedule"), nine_before);
  auto after = record("user/7/schedule", id);
  EXPECT_EQ(after["otherto"], std::vector<std::string>{"9"});
  // Participants were added as 8, then 9, so index 1 held user 9's copy id. It has to move up
  // together with his name: with lists {8, 9} and {a, b}, what remains must be {9} and {b}, not
  // {9} and {a}.
  EXPECT_EQ(after["otherscheduleid"], std::vector<std::string>{before["otherscheduleid"].at(1)});
  // Nothing else of the source changed.
  for (const char* key : {"otherto", "otherscheduleid"}) {
    // The two lists that had to change are taken out of both maps, and the rest must then be
    // equal. A field that was added, lost or altered shows up without being named here.
    before.erase(key);
    after.erase(key);
  }
  EXPECT_EQ(after, before);
  expect_canonical("user/7/schedule");
  expect_canonical("user/8/schedule");
}

TEST_F(SharedChangesTest, LeavingWhenTheSourceIsGoneRemovesOnlyTheCopy) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  remove_source(id);
  // Read after the source was removed, so the comparison measures the leave alone and not the
  // preparation.
  const std::string nine_before = get("user/9/schedule");
  ASSERT_EQ(sched_leave_copy(user(8), copy8, {1, 0}), 0);
  EXPECT_TRUE(record("user/8/schedule", copy8).empty());
  EXPECT_EQ(get("user/9/schedule"), nine_before);
}

TEST_F(SharedChangesTest, RefusalsLeaveEveryFileAsItWas) {
  struct Row {
    const char* what;
    const char* approvreq;
    bool grant;  // user 7's list grants user 8 delete
    bool own_entry;
    int want;
  };
  // The first two rows differ only in the approval state, and both refuse user 8 for lack of the
  // delete right. In the last row user 7 names his own source entry, which is no copy, so the
  // refusal there has nothing to do with rights.
  const Row rows[] = {
      {"no delete right, approval requested", "1", false, false, kLeaveRefusedApproval},
      {"no delete right, approval pending", "2", false, false, kLeaveRefusedApproval},
      {"not a copy", "0", true, true, kMissingArgument},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Taken before the row adds anything and restored at its end. Without that, the second row
    // would put another copy into user 8's schedule, and copy_of, which expects a single record,
    // would fail.
    const schedule_test::Snapshot empty = snapshot();
    if (row.grant) {
      put_lines("user/7/schacc",
                "object 1\naccesskind=3\nobject user\n_item=8\nend\nobject uaccess\n_item=15\nend\nend\n");
    } else {
      // An access list is written here too, but it names no user, so user 8 gets no right from it.
      put_lines("user/7/schacc", "object 1\naccesskind=3\nend\n");
    }
    const int id = shared_entry(row.approvreq);
    // A second snapshot, taken once the entry and its copies exist, so that the refused call is
    // the only thing between the two states compared.
    const schedule_test::Snapshot before = snapshot();
    if (row.own_entry) {
      EXPECT_EQ(sched_leave_copy(owner_, id, {1, 0}), row.want);
    } else {
      EXPECT_EQ(sched_leave_copy(user(8), copy_of("8"), {1, 0}), row.want);
    }
    EXPECT_EQ(snapshot(), before);
    restore(empty);
  }
}

TEST_F(SharedChangesTest, EveryFaultDuringALeaveLeavesEveryFileAsItWas) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  // The first function is the operation under test and answers 0 for success. The second holds the
  // checks for a run that completed, when both the copy and the name in the source must be gone.
  inject_every_fault([&] { return sched_leave_copy(user(8), copy8, {1, 0}); },
                     [&] {
                       EXPECT_TRUE(record("user/8/schedule", copy8).empty());
                       EXPECT_EQ(record("user/7/schedule", id)["otherto"], std::vector<std::string>{"9"});
                     });
}


// ---- A participant's change of a shared entry ---------------------------------------------

TEST_F(SharedChangesTest, AChangeWithEveryRightGoesThroughTheSourceToEveryCopy) {
  const int id = shared_entry("0");
  // An edit that reaches everybody needs rights in the holder's schedule and in that of the other
  // participant. With both grants missing, the same kind of edit stays in user 8's own copy, as
  // the next test shows.
  grant("7", {"8"});
  grant("9", {"8"});
  const int copy8 = copy_of("8");
  const int copy9 = copy_of("9");
  const auto before = record("user/7/schedule", id);
  ASSERT_EQ(edit_copy(copy8, "moved", "1030"), 0);
  auto source = record("user/7/schedule", id);
  EXPECT_EQ(source["event"], std::vector<std::string>{"moved"});
  EXPECT_EQ(source["starttime"], std::vector<std::string>{"1030"});
  EXPECT_EQ(source["entry"], std::vector<std::string>{"8"});  // the last to change it
  // The edit came from a copy and named the participants again, yet the source must keep the same
  // people with the same copy ids. New ids would leave the existing copies unlisted.
  EXPECT_EQ(source["otherto"], before.at("otherto"));
  EXPECT_EQ(source["otherscheduleid"], before.at("otherscheduleid"));
  for (auto [u, copy] : {std::pair{"8", copy8}, {"9", copy9}}) {
    auto c = record(std::string("user/") + u + "/schedule", copy);
    EXPECT_EQ(c["event"], std::vector<std::string>{"moved"}) << u;
    EXPECT_EQ(c["starttime"], std::vector<std::string>{"1030"}) << u;
    // The new contents alone are not enough: a rewritten copy must still name its source, and the
    // source must still name the copy.
    expect_found_from(u, copy, "7", id);
  }
  expect_canonical("user/7/schedule");
  expect_canonical("user/8/schedule");
}

TEST_F(SharedChangesTest, AChangeWithoutTheRightOnTheSourceRewritesOnlyTheOwnCopy) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  const std::string seven = get("user/7/schedule");
  const std::string nine = get("user/9/schedule");
  // The call succeeds with 0 even though the change does not reach the source. The two files saved
  // above show that nothing outside user 8's schedule was written.
  ASSERT_EQ(edit_copy(copy8, "mine", "1000"), 0);
  EXPECT_EQ(get("user/7/schedule"), seven);
  EXPECT_EQ(get("user/9/schedule"), nine);
  auto c = record("user/8/schedule", copy8);
  EXPECT_EQ(c["event"], std::vector<std::string>{"mine"});
  EXPECT_TRUE(c["otherto"].empty());  // a copy keeps no participants
  // The copy now has a title of its own but stays linked, so user 8 is still a participant and can
  // leave the entry later.
  expect_found_from("8", copy8, "7", id);
}

TEST_F(SharedChangesTest, AChangeAfterTheSourceWentMakesTheCopyAnEntryOfItsOwn) {
  const int id = shared_entry("0");
  const int copy8 = copy_of("8");
  remove_source(id);
  ASSERT_EQ(edit_copy(copy8, "alone", "1000"), 0);
  auto c = record("user/8/schedule", copy8);
  EXPECT_EQ(c["event"], std::vector<std::string>{"alone"});
  // With the link fields gone, the record is an ordinary entry. If they stayed, each later
  // operation would go on looking for a source that no longer exists.
  EXPECT_TRUE(c["srctype"].empty());
  EXPECT_TRUE(c["srcsid"].empty());
  EXPECT_EQ(c["entry"], std::vector<std::string>{"8"});
}

TEST_F(SharedChangesTest, AChangeWithoutRightsOnAnEntryAskingApprovalIsRefused) {
  shared_entry("1");
  const int copy8 = copy_of("8");
  const schedule_test::Snapshot before = snapshot();
  // The same edit without rights succeeds on the own copy when no approval is asked for. Here the
  // approval request turns it into a refusal, and not even the own copy may change.
  EXPECT_EQ(edit_copy(copy8, "mine", "1000"), kSharedApprovalRefused);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SharedChangesTest, EveryFaultDuringAChangeThroughTheSourceLeavesEveryFileAsItWas) {
  const int id = shared_entry("0");
  grant("7", {"8"});
  grant("9", {"8"});
  const int copy8 = copy_of("8");
  inject_every_fault([&] { return edit_copy(copy8, "moved", "1030"); },
                     [&] {
                       EXPECT_EQ(record("user/7/schedule", id)["event"], std::vector<std::string>{"moved"});
                       // The id is looked up only after the edit, which also checks that user 9
                       // still has exactly one record and did not get a second copy.
                       EXPECT_EQ(record("user/9/schedule", copy_of("9"))["event"],
                                 std::vector<std::string>{"moved"});
                     });
}

// ---- Handing an entry over --------------------------------------------------------------------

class HandOverTest : public SharedChangesTest {
 protected:
  // User 7's entry for 8 and 9, registered by `registrant`, with one attachment.
  int entry_with_attachment(const char* registrant) {
    const int id = shared_entry("0");
    // The registrant and the attachment as a form would have stored them.
    std::string text = get("user/7/schedule");
    // Stored lines end in CRLF, so the key contains it. That also ties the match to the whole
    // value: entry=7 cannot match the beginning of entry=70.
    const std::string key = "entry=7\r\n";
    std::size_t at = text.find(key);
    // ASSERT macros return without a value and cannot be used in a function that answers an int.
    // If the key is missing, replace throws on the invalid position and the test ends there.
    EXPECT_NE(at, std::string::npos);
    text.replace(at, key.size(), std::string("entry=") + registrant + "\r\n");
    put("user/7/schedule", text);
    // The changed registrant has to be on disk before this call, because attach_to reads the
    // schedule again and writes it back whole.
    attach_to(id);
    return id;
  }
  // One attachment of user 7's entry `id` (his only one), as a form would have stored it.
  void attach_to(int id) {
    std::string text = get("user/7/schedule");
    // The attachment lists come last in a record.
    std::size_t at = text.rfind("end\r\n");
    EXPECT_NE(at, std::string::npos);
    // Inserted just before the end that closes the last record, so the lists become part of that
    // record. This works only while the entry is the last one in the file. The three lists go
    // together by position, one item each for the single attachment.
    text.insert(at, "object attach\r\n_item=attach00001.txt\r\nend\r\nobject attachdisp\r\n_item=plan.txt\r\nend\r\n"
                    "object mimetype\r\n_item=text/plain\r\nend\r\n");
    put("user/7/schedule", text);
    // Attachments lie in a directory named after the entry's id. An entry that passes to another
    // user gets the id of his copy, so the file has to move to a directory with another name as
    // well.
    std::filesystem::create_directories(file_path("user/7/schedule/" + std::to_string(id)));
    // The temporary stream is closed at the end of the statement, so the text is completely
    // written before any test reads it.
    std::ofstream(file_path("user/7/schedule/" + std::to_string(id) + "/attach00001.txt")) << "the plan";
  }
  std::string read_file(const std::string& path) {
    // A missing file reads as an empty string, so a lost attachment appears as a failed comparison
    // with "the plan". Binary mode keeps the bytes as they are.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(HandOverTest, TheEntryMovesToTheRegistrantsCopyWithItsCopiesAndAttachments) {
  // User 9 is the second participant. That he becomes the holder, and not user 8, shows that the
  // registrant comes before the order of the list.
  const int id = entry_with_attachment("9");
  const int copy8 = copy_of("8");
  const int copy9 = copy_of("9");
  // User 9 has granted nothing, and passing the entry to its registrant succeeds all the same. In
  // the next test the successor is not the registrant, and a grant is made first.
  ASSERT_EQ(sched_hand_over_entry(owner_, owner_, id, {1, 0}), 1);
  // The holder's schedule no longer has it, nor its directory.
  EXPECT_TRUE(record("user/7/schedule", id).empty());
  EXPECT_FALSE(std::filesystem::exists(file_path("user/7/schedule/" + std::to_string(id))));
  // User 9's copy is the source entry now: no source of its own, the other
  // participants listed, the attachment with it.
  auto source = record("user/9/schedule", copy9);
  EXPECT_TRUE(source["srctype"].empty());
  EXPECT_TRUE(source["srcsid"].empty());
  // The new holder no longer counts as a participant of his own entry, so the lists {8, 9} shrink
  // to {8}, with the matching copy id.
  EXPECT_EQ(source["otherto"], std::vector<std::string>{"8"});
  EXPECT_EQ(source["otherscheduleid"], std::vector<std::string>{std::to_string(copy8)});
  EXPECT_EQ(source["attach"], std::vector<std::string>{"attach00001.txt"});
  EXPECT_EQ(source["attachdisp"], std::vector<std::string>{"plan.txt"});
  EXPECT_EQ(read_file(file_path("user/9/schedule/" + std::to_string(copy9) + "/attach00001.txt")), "the plan");
  // User 8's copy named user 7's entry before. It must now lead to user 9's, or it would point at
  // an entry that has gone.
  expect_found_from("8", copy8, "9", copy9);
  expect_canonical("user/9/schedule");
  expect_canonical("user/8/schedule");
  expect_canonical("user/7/schedule");
}

TEST_F(HandOverTest, AGoneCopyPassesTheEntryToTheNextParticipant) {
  const int id = entry_with_attachment("9");
  const int copy8 = copy_of("8");
  put_lines("user/9/schedule", "");  // the registrant's copy is gone
  // The successor is now user 8, who did not register the entry, so user 7 needs the right to
  // change his schedule. The first refusal below is this same case without the grant.
  grant("8", {"7"});
  ASSERT_EQ(sched_hand_over_entry(owner_, owner_, id, {1, 0}), 1);
  auto source = record("user/8/schedule", copy8);
  EXPECT_TRUE(source["srctype"].empty());
  EXPECT_TRUE(source["otherto"].empty());  // user 9 took no part any more
  EXPECT_EQ(source["attach"], std::vector<std::string>{"attach00001.txt"});
  EXPECT_TRUE(record("user/7/schedule", id).empty());
}

TEST_F(HandOverTest, RefusalsAndNobodyToHandToLeaveEveryFileAsItWas) {
  struct Row {
    const char* what;
    const char* registrant;
    const char* acting;   // the user who hands over
    bool holder_grants;   // user 7 lets user 8 delete
    bool registrant_gone;  // user 9's copy is gone: user 8 takes over
    int want;
  };
  // The second and third rows differ only in the holder's grant, which turns the refusal into a
  // hand-over to the acting user's own copy. In the first row the registrant's copy is gone, so
  // the choice falls on user 8, whose schedule user 7 may not change.
  const Row rows[] = {
      // User 7 may not change 8's schedule, and 8 registered nothing.
      {"no right on the successor", "9", "7", false, true, kAccessRefused},
      {"no right on the holder", "7", "8", false, false, kAccessRefused},
      {"the holder's list grants it", "7", "8", true, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const schedule_test::Snapshot empty = snapshot();
    if (row.holder_grants) grant("7", {"8"});
    const int id = entry_with_attachment(row.registrant);
    // The schedule can be emptied only after the entry was added, because adding it writes user
    // 9's copy.
    if (row.registrant_gone) put_lines("user/9/schedule", "");
    const schedule_test::Snapshot before = snapshot();
    const UserRecord& acting = std::string(row.acting) == "7" ? owner_ : user(8);
    EXPECT_EQ(sched_hand_over_entry(acting, owner_, id, {1, 0}), row.want);
    // The row that succeeds is meant to change the files, so only the refusals are compared with
    // the snapshot.
    if (row.want != 1) {
      EXPECT_EQ(snapshot(), before);
    }
    restore(empty);
  }
  // An entry without participants has nobody to pass to.
  UserScheduleEntry alone;
  alone.set_owner("7");
  for (auto [key, text] : {std::pair{"startdate", "20240111"}, {"enddate", "20240111"}, {"event", "x"}}) {
    alone.set_field(key, text);
  }
  ASSERT_EQ(alone.add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
  const schedule_test::Snapshot before = snapshot();
  // Having nobody to pass to is answered by 0, which differs from both the 1 of a hand-over and
  // the negative refusals. The entry stays where it is.
  EXPECT_EQ(sched_hand_over_entry(owner_, owner_, alone.id(), {1, 0}), 0);
  EXPECT_EQ(snapshot(), before);
  // A copy is left, not handed over.
  shared_entry("0");
  // User 8 is holder and acting user of his own schedule, so rights are no obstacle. The entry
  // without participants gave him no record, so copy_of still finds exactly one.
  EXPECT_EQ(sched_hand_over_entry(user(8), user(8), copy_of("8"), {1, 0}), kMissingArgument);
}

TEST_F(HandOverTest, EveryFaultDuringAHandOverLeavesEveryFileAsItWas) {
  // User 7 is registrant, holder and acting user at once and has no copy, so the entry goes to the
  // first participant, user 8. User 9's copy must then name user 8's.
  const int id = entry_with_attachment("7");
  const int copy8 = copy_of("8");
  const int copy9 = copy_of("9");
  // A hand-over answers 1, while the fault run takes 0 as success. The translation also turns
  // "nobody to hand it to" into a failure, so it cannot pass for a completed run.
  inject_every_fault([&] { return sched_hand_over_entry(owner_, owner_, id, {1, 0}) == 1 ? 0 : -1; },
                     [&] {
                       EXPECT_TRUE(record("user/7/schedule", id).empty());
                       expect_found_from("9", copy9, "8", copy8);
                       EXPECT_EQ(read_file(file_path("user/8/schedule/" + std::to_string(copy8) +
                                                     "/attach00001.txt")),
                                 "the plan");
                     });
}

// User 8's reminder on his copy is switched off while user 7 hands the entry
// over to that copy, by a second process paused inside the hand-over after
// it read the copy and before it took the copy's file for its update (where
// it reads user 8's rights on his schedule). The copy, now the source entry,
// keeps the reminder off.
TEST_F(HandOverTest, AReminderResetOnTheSuccessorDuringAHandOverIsKept) {
  const int id = entry_with_attachment("7");
  const int copy8 = copy_of("8");
  // His reminder, as his own edit of the copy would have stored it.
  std::string text = get("user/8/schedule");
  // The two lines are replaced as one piece, which needs them next to each other in the record.
  // The assertion below stops the test if they are not.
  const std::string off = "alarm=0\r\nalarmtime=\r\n";
  const std::size_t at = text.find(off);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, off.size(), "alarm=1\r\nalarmtime=30\r\n");
  put("user/8/schedule", text);
  ASSERT_EQ(record("user/8/schedule", copy8)["alarm"], std::vector<std::string>{"1"});
  // Gives user 7 the right to change user 8's schedule. The list written here is also the file at
  // whose opening the second process stops.
  grant("8", {"7"});
  // The child writes one byte to "paused" when it has stopped. Nothing is ever written to "gate":
  // the parent lets the child go on by closing it.
  int paused[2], gate[2];
  ASSERT_EQ(::pipe(paused), 0);
  ASSERT_EQ(::pipe(gate), 0);
  // The child gets its own copy of the fixture's memory, but both processes work on the same
  // files, which is what makes them meet.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must close its own writing end of the gate, or its read would never see the end of
  // the pipe and it would wait for ever. It leaves through _exit, so the fixture's cleanup and the
  // test runner's reporting do not run a second time.
  if (child == 0) {
    ::close(paused[0]);
    ::close(gate[1]);
    platform::testing::set_open_hook([&](const std::string& path) {
      const std::string rights = "user/8/schacc";
      // The hook sees every path that is opened, so the end of the path is compared and all other
      // files pass without a stop.
      if (path.size() < rights.size() || path.compare(path.size() - rights.size(), rights.size(), rights) != 0) return;
      if (::write(paused[1], "p", 1) != 1) ::_exit(3);
      char c;
      // No data comes through the gate, so read blocks until the parent closes it and then answers
      // 0.
      while (::read(gate[0], &c, 1) > 0) {
      }
    });
    ::_exit(sched_hand_over_entry(owner_, owner_, id, {1, 0}) == 1 ? 0 : 1);
  }
  ::close(paused[1]);
  ::close(gate[0]);
  char c = 0;
  // The parent has closed its own writing end, so a child that finishes without stopping gives an
  // end of file here. The test then reports a failure instead of hanging.
  const bool stopped = ::read(paused[0], &c, 1) == 1;
  EXPECT_TRUE(stopped) << "the hand-over never read the successor's rights";
  if (stopped) {
    // Runs while the child holds the copy as it read it, with the reminder still on. The reset
    // must complete before the gate is closed, otherwise the order of the two writes would be left
    // to chance.
    EXPECT_EQ(alarm_reset_schedule("8", copy8), 0);
  }
  ::close(gate[1]);
  ::close(paused[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto source = record("user/8/schedule", copy8);
  EXPECT_TRUE(source["srctype"].empty());
  // The child first read "1" and the parent stored "0" after that. Finding "0" shows that the
  // hand-over did not write back what it had read before the pause.
  EXPECT_EQ(source["alarm"], std::vector<std::string>{"0"});
  EXPECT_TRUE(record("user/7/schedule", id).empty());
  expect_canonical("user/8/schedule");
}

}  // namespace
}  // namespace tlv

namespace tlv {
namespace {

// ---- Removing and changing a series that others share ------------------------------------------

class SharedSeriesTest : public HandOverTest {
 protected:
  // User 7's daily series 10-14 January for users 8 and 9, registered by
  // `registrant` (or a one-off on the 10th).
  int series(const char* registrant, const char* approvreq = "0", bool repeating = true) {
    Fields fields = {
        {"startdate", "20240110"}, {"enddate", repeating ? "20240114" : "20240110"},
        {"starttime", "1000"},     {"endtime", "1100"},
        {"otherto", "8"},          {"otherto", "9"},
        {"event", "daily"},        {"approvreq", approvreq}};
    // Only a series gets the repeat fields. A one-off also ends on the day it starts, so it has no
    // other days that a scope could leave standing.
    if (repeating) fields.insert(fields.end(), {{"repeat", "1"}, {"repeatlimit", "2"}});
    UserScheduleEntry e;
    prepare(e, "7", fields);
    EXPECT_EQ(e.add(owner_, nullptr, &owner_, nullptr, true, nullptr), 0);
    // The registrant as a form would have stored him.
    std::string text = get("user/7/schedule");
    const std::size_t at = text.find("entry=7\r\n");
    EXPECT_NE(at, std::string::npos);
    // The 9 is the length of the text searched for: seven visible characters and the two of the
    // line end. The new registrant may have a longer id without harm.
    text.replace(at, 9, std::string("entry=") + registrant + "\r\n");
    put("user/7/schedule", text);
    return e.id();
  }
  // An empty scope removes the whole entry, "1" only the given day, and "2" the given day and all
  // later ones.
  int remove_as_holder(int id, const char* scope, const char* day) {
    UserScheduleEntry w;
    prepare(w, "7");
    return w.remove(id, owner_, nullptr, &owner_, scope, day, 0, nullptr);
  }
  // User 7's edit of the series: a new title, with the participants shown.
  int edit_as_holder(int id, const char* scope, const char* day) {
    UserScheduleEntry e;
    prepare(e, "7", {
                {"startdate", "20240110"}, {"enddate", "20240114"}, {"starttime", "1000"}, {"endtime", "1100"},
                {"repeat", "1"}, {"repeatlimit", "2"}, {"otherto", "8"}, {"otherto", "9"}, {"event", "edited"}});
    // The fields describe the series from its first day even when only some days are changed;
    // which days those are comes from scope and day alone.
    return e.modify(id, owner_, 0, &owner_, scope, day, nullptr, true, nullptr);
  }
  std::vector<std::string> ids_in(const char* u) {
    std::vector<std::string> out;
    DataFile file;
    // A schedule that cannot be read gives the same empty list as one without records. Tests that
    // expect a user to have nothing left accept both.
    if (read_data_text(file, get(std::string("user/") + u + "/schedule")) != 0) return out;
    for (const DataRecord& r : file.records()) out.push_back(r.id);
    return out;
  }
  using Values = std::vector<std::string>;
};

// What user 7's removal leaves, as his own registration and as user 9's.
TEST_F(SharedSeriesTest, RemovingByScopeWithAndWithoutTheRightToDeleteForEverybody) {
  // Two questions decide the outcome: whether any day of the series stays, and whether user 7 may
  // decide for the participants. If days stay, the copies either follow or keep every day; if none
  // stays, the entry is deleted for everybody or goes to user 9.
  enum Outcome { kAllGone, kHandedToNine, kSeriesOnly, kSeriesAndCopies };
  struct Row {
    const char* what;
    const char* registrant;  // 7: the holder removes his own registration
    bool repeating;
    const char* scope;
    const char* day;
    Outcome outcome;
    Values deldates;  // of the series that stays
    const char* enddate;
  };
  // For 12 January, scope "1" keeps the series to the 14th with the 12th as a deleted day, while
  // scope "2" deletes no single day but ends it on the 11th. From the 10th onwards nothing would
  // remain, so that row counts as a removal of the whole entry, and so does a scope on a one-off.
  const Row rows[] = {
      {"own entry, all of it", "7", true, "", "", kAllGone, {}, ""},
      {"own entry, this day", "7", true, "1", "20240112", kSeriesAndCopies, {"20240112"}, "20240114"},
      {"own entry, this day and later", "7", true, "2", "20240112", kSeriesAndCopies, {}, "20240111"},
      {"another's entry, all of it", "9", true, "", "", kHandedToNine, {}, ""},
      {"another's entry, this day", "9", true, "1", "20240112", kSeriesOnly, {"20240112"}, "20240114"},
      {"another's entry, this day and later", "9", true, "2", "20240112", kSeriesOnly, {}, "20240111"},
      {"another's entry, from its first day", "9", true, "2", "20240110", kHandedToNine, {}, ""},
      {"another's one-off, with a scope", "9", false, "1", "20240110", kHandedToNine, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const schedule_test::Snapshot empty = snapshot();
    const int id = series(row.registrant, "0", row.repeating);
    const int copy8 = copy_of("8");
    const int copy9 = copy_of("9");
    // Kept as raw text because in some rows the participants' files must not be written at all.
    const std::string eight = get("user/8/schedule");
    const std::string nine = get("user/9/schedule");
    ASSERT_EQ(remove_as_holder(id, row.scope, row.day), 0);
    switch (row.outcome) {
      case kAllGone:
        EXPECT_TRUE(ids_in("7").empty());
        EXPECT_TRUE(ids_in("8").empty());
        EXPECT_TRUE(ids_in("9").empty());
        break;
      case kHandedToNine: {
        EXPECT_TRUE(ids_in("7").empty());
        // The removal ends in the same state as a direct hand-over: the registrant's copy has no
        // source any more and lists user 8 with his copy.
        auto source = record("user/9/schedule", copy9);
        EXPECT_TRUE(source["srctype"].empty());
        EXPECT_EQ(source["otherto"], Values{"8"});
        EXPECT_EQ(source["otherscheduleid"], Values{std::to_string(copy8)});
        expect_found_from("8", copy8, "9", copy9);
        break;
      }
      case kSeriesOnly:
      case kSeriesAndCopies: {
        EXPECT_EQ(ids_in("7"), Values{std::to_string(id)});
        auto kept = record("user/7/schedule", id);
        EXPECT_EQ(kept["deldates"], row.deldates);
        EXPECT_EQ(kept["enddate"], Values{row.enddate});
        // Taking days out does not end anybody's participation, so the source lists both users in
        // either case.
        EXPECT_EQ(kept["otherto"], (Values{"8", "9"}));
        if (row.outcome == kSeriesOnly) {
          // The participants keep every day: the user may not take it from them.
          EXPECT_EQ(get("user/8/schedule"), eight);
          EXPECT_EQ(get("user/9/schedule"), nine);
        } else {
          for (auto [u, copy] : {std::pair{"8", copy8}, {"9", copy9}}) {
            auto c = record(std::string("user/") + u + "/schedule", copy);
            EXPECT_EQ(c["deldates"], row.deldates) << u;
            EXPECT_EQ(c["enddate"], Values{row.enddate}) << u;
            expect_found_from(u, copy, "7", id);
          }
        }
        break;
      }
    }
    for (const char* u : {"7", "8", "9"}) expect_canonical(std::string("user/") + u + "/schedule");
    restore(empty);
  }
}

TEST_F(SharedSeriesTest, RemovingAnotherUsersEntryThatAsksForApprovalIsRefused) {
  const int id = series("9", "1");
  const schedule_test::Snapshot before = snapshot();
  // The whole entry and a single day are both refused. The single comparison below covers the two
  // calls, since neither may leave a trace.
  EXPECT_EQ(remove_as_holder(id, "", ""), kLeaveRefusedApproval);
  EXPECT_EQ(remove_as_holder(id, "1", "20240112"), kLeaveRefusedApproval);
  EXPECT_EQ(snapshot(), before);
  // With the right over every participant the entry goes for everybody.
  grant("8", {"7"});
  grant("9", {"7"});
  // With both grants the removal neither asks for approval nor hands the entry to its registrant,
  // user 9: his copy goes too.
  ASSERT_EQ(remove_as_holder(id, "", ""), 0);
  EXPECT_TRUE(ids_in("7").empty());
  EXPECT_TRUE(ids_in("8").empty());
  EXPECT_TRUE(ids_in("9").empty());
}

TEST_F(SharedSeriesTest, EveryFaultDuringARemovalThatHandsOverOrSplitsLeavesEveryFileAsItWas) {
  struct Row {
    const char* scope;
    const char* day;
  };
  // The two rows take different ways through the removal: the first hands the entry to user 9, the
  // second only takes a day out of user 7's series.
  for (const Row& row : {Row{"", ""}, Row{"1", "20240112"}}) {
    SCOPED_TRACE(row.scope);
    const schedule_test::Snapshot empty = snapshot();
    const int id = series("9");
    // The attachment gives the hand-over a file to move besides the records, so failures in that
    // step are covered as well.
    attach_to(id);
    const int copy8 = copy_of("8");
    const int copy9 = copy_of("9");
    const bool whole = *row.scope == '\0';
    inject_every_fault([&] { return remove_as_holder(id, row.scope, row.day); },
                       [&] {
                         if (whole) {
                           EXPECT_TRUE(ids_in("7").empty());
                           expect_found_from("8", copy8, "9", copy9);
                           EXPECT_EQ(read_file(file_path("user/9/schedule/" + std::to_string(copy9) +
                                                         "/attach00001.txt")),
                                     "the plan");
                         } else {
                           EXPECT_EQ(record("user/7/schedule", id)["deldates"], Values{"20240112"});
                         }
                       });
    restore(empty);
  }
}

// User 8 removes (days of) his copy of user 7's series.
TEST_F(SharedSeriesTest, AParticipantRemovingHisCopyWithAndWithoutTheRightOverEverybody) {
  struct Row {
    const char* what;
    bool rights;  // user 8 may delete in 7's and 9's schedules
    const char* scope;
    const char* day;
  };
  // Rights decide how far the removal reaches, and the scope decides how much goes. The four
  // combinations have four different results, one for each branch below.
  const Row rows[] = {
      {"with every right, all of it", true, "", ""},
      {"with every right, this day", true, "1", "20240112"},
      {"without, all of it", false, "", ""},
      {"without, this day", false, "1", "20240112"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const schedule_test::Snapshot empty = snapshot();
    if (row.rights) {
      grant("7", {"8"});
      grant("9", {"8"});
    }
    const int id = series("7");
    const int copy8 = copy_of("8");
    const int copy9 = copy_of("9");
    const std::string seven = get("user/7/schedule");
    const std::string nine = get("user/9/schedule");
    UserScheduleEntry w;
    prepare(w, "8");
    ASSERT_EQ(w.remove(copy8, user(8), nullptr, &user(8), row.scope, row.day, 0, nullptr), 0);
    const bool whole = *row.scope == '\0';
    if (row.rights && whole) {
      // The entry goes for everybody.
      EXPECT_TRUE(ids_in("7").empty());
      EXPECT_TRUE(ids_in("8").empty());
      EXPECT_TRUE(ids_in("9").empty());
    } else if (row.rights) {
      // Each schedule knows the series by another id, the source's for user 7 and the copy's for
      // the others. The deleted day must appear in all three.
      for (auto [u, rec] : {std::pair{"7", id}, {"8", copy8}, {"9", copy9}}) {
        EXPECT_EQ(record(std::string("user/") + u + "/schedule", rec)["deldates"], Values{"20240112"}) << u;
      }
    } else if (whole) {
      // He leaves: his copy and his name go, nothing else.
      EXPECT_TRUE(ids_in("8").empty());
      // Leaving does touch the source, but only to take user 8 off its list. That is why user 7's
      // file is not compared as a whole here, while user 9's is.
      EXPECT_EQ(record("user/7/schedule", id)["otherto"], Values{"9"});
      EXPECT_EQ(get("user/9/schedule"), nine);
    } else {
      // He keeps taking part on the other days.
      EXPECT_EQ(record("user/8/schedule", copy8)["deldates"], Values{"20240112"});
      // The source is not told about the missing day and goes on listing user 8, because he still
      // takes part on the others.
      EXPECT_EQ(get("user/7/schedule"), seven);
      EXPECT_EQ(get("user/9/schedule"), nine);
    }
    restore(empty);
  }
}

// The holder edits a series registered by user 9 without the right over
// its participants: only his own schedule changes.
TEST_F(SharedSeriesTest, ChangingDaysOfASeriesWithoutTheRightOverItsParticipants) {
  struct Row {
    const char* what;
    const char* scope;
    const char* day;
    Values deldates;  // of the series that stays
    const char* enddate;
    const char* split_start;  // the days split off as the user's own entry ("" none)
    const char* split_end;
  };
  // Changing 12 January alone leaves the series to the 14th without that day and puts the day into
  // a new entry. Changing it "and later" ends the series on the 11th, and the new entry runs from
  // the 12th to the 14th. Changing every day needs no second entry.
  const Row rows[] = {
      {"every day", "", "", {}, "20240114", "", ""},
      {"this day", "1", "20240112", {"20240112"}, "20240114", "20240112", "20240112"},
      {"this day and later", "2", "20240112", {}, "20240111", "20240112", "20240114"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const schedule_test::Snapshot empty = snapshot();
    const int id = series("9");
    const std::string eight = get("user/8/schedule");
    const std::string nine = get("user/9/schedule");
    ASSERT_EQ(edit_as_holder(id, row.scope, row.day), 0);
    EXPECT_EQ(get("user/8/schedule"), eight);
    EXPECT_EQ(get("user/9/schedule"), nine);
    auto kept = record("user/7/schedule", id);
    EXPECT_EQ(kept["deldates"], row.deldates);
    EXPECT_EQ(kept["enddate"], Values{row.enddate});
    EXPECT_EQ(kept["otherto"], (Values{"8", "9"}));
    const Values ids = ids_in("7");
    if (*row.split_start == '\0') {
      EXPECT_EQ(ids, Values{std::to_string(id)});
      EXPECT_EQ(kept["event"], Values{"edited"});
    } else {
      ASSERT_EQ(ids.size(), 2u);
      EXPECT_EQ(kept["event"], Values{"daily"});
      // Takes whichever of the two ids is not that of the series, so the test does not depend on
      // the order of the records in the file.
      auto split = record("user/7/schedule", std::stoi(ids[0] == std::to_string(id) ? ids[1] : ids[0]));
      EXPECT_EQ(split["event"], Values{"edited"});
      EXPECT_EQ(split["startdate"], Values{row.split_start});
      EXPECT_EQ(split["enddate"], Values{row.split_end});
      // The participants still have these days in their own unchanged copies. Listing them here as
      // well would tie them to an entry they have no copy of.
      EXPECT_TRUE(split["otherto"].empty());
      EXPECT_EQ(split["entry"], Values{"7"});
    }
    expect_canonical("user/7/schedule");
    restore(empty);
  }
}

// ---- A participant's own reminder through the source ---------------------------------------

class OwnReminderTest : public SharedChangesTest {
 protected:
  // The moments user `u`'s alarm index lists.
  std::vector<std::string> reminders_of(const char* u) {
    std::vector<std::string> out;
    const std::string rel = std::string("user/") + u + "/alarm/index";
    // A user who has no index file has no reminders, so this counts as an empty list and not as an
    // error.
    if (!std::filesystem::exists(data(rel))) return out;
    const std::string bytes = get(rel);
    // The step of 6 is the length of "_item=", so the search goes on behind the match. The 14
    // characters after it are the moment as year, month, day, hour, minute and second; the rest of
    // the line is ignored.
    for (std::size_t at = 0; (at = bytes.find("_item=", at)) != std::string::npos; at += 6) {
      out.push_back(bytes.substr(at + 6, 14));
    }
    return out;
  }
  // User 8's edit of his copy, with his own settings `personal`.
  int edit_own(int copy_id, const Fields& personal) {
    UserScheduleEntry e;
    prepare(e, "8", {
                {"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1030"}, {"endtime", "1130"},
                {"otherto", "8"}, {"otherto", "9"}, {"event", "moved"}});
    // The personal settings are added after the shared ones, so each test can send a reminder or a
    // tag colour with otherwise the same edit.
    for (auto [key, text] : personal) EXPECT_EQ(e.set_field(key, text), 0) << key;
    return e.modify(copy_id, user(8), 0, &user(8), "", "", nullptr, true, nullptr);
  }
  int edit_with_reminder(int copy_id, const char* alarm) {
    // The 30 minutes are sent even when the reminder is switched off, so it is the "alarm" value
    // alone that turns it off.
    return edit_own(copy_id, {{"alarm", alarm}, {"alarmtime", "30"}});
  }
};

TEST_F(OwnReminderTest, TheParticipantsReminderFollowsHisEditThroughTheSource) {
  const int id = shared_entry("0");
  grant("7", {"8"});
  grant("9", {"8"});
  const int copy8 = copy_of("8");
  const int copy9 = copy_of("9");
  ASSERT_EQ(edit_with_reminder(copy8, "1"), 0);
  auto mine = record("user/8/schedule", copy8);
  EXPECT_EQ(mine["alarm"], std::vector<std::string>{"1"});
  EXPECT_EQ(mine["alarmtime"], std::vector<std::string>{"30"});
  // The edit moves the start to 10:30, and 30 minutes before that is 10:00. The old start of 10:00
  // would have given 09:30, so this also shows that the reminder is worked out from the new time.
  EXPECT_EQ(reminders_of("8"), std::vector<std::string>{"20240110100000"});
  // Nobody else's reminder changes.
  EXPECT_NE(record("user/7/schedule", id)["alarm"], std::vector<std::string>{"1"});
  // Tested as "not 1" instead of "0", so a record without the field passes too.
  EXPECT_NE(record("user/9/schedule", copy9)["alarm"], std::vector<std::string>{"1"});
  EXPECT_TRUE(reminders_of("7").empty());
  EXPECT_TRUE(reminders_of("9").empty());

  ASSERT_EQ(edit_with_reminder(copy8, "0"), 0);
  // Switching it off must also take the moment out of the index; a change to the record alone
  // would leave the reminder listed.
  EXPECT_TRUE(reminders_of("8").empty());
  EXPECT_EQ(record("user/7/schedule", id)["event"], std::vector<std::string>{"moved"});
}

TEST_F(OwnReminderTest, EveryFaultDuringTheEditLeavesEntriesAndSpoolAsTheyWere) {
  shared_entry("0");
  grant("7", {"8"});
  grant("9", {"8"});
  const int copy8 = copy_of("8");
  // The index is written besides the three schedules, so a failure at any point must undo both.
  // The check for a completed run looks for the one moment worked out in the test above.
  inject_every_fault([&] { return edit_with_reminder(copy8, "1"); },
                     [&] { EXPECT_EQ(reminders_of("8"), std::vector<std::string>{"20240110100000"}); });
}

// ---- A participant's own tag through the source --------------------------------------------

class OwnTagTest : public OwnReminderTest {
 protected:
  int edit_with_tag(int copy_id, const char* colour) { return edit_own(copy_id, {{"tagcolor", colour}}); }
  std::string tag_of(const char* u, const std::string& id) {
    // A missing file gives an empty text, so comparing with "" tests that the tag was removed.
    const std::string rel = std::string("user/") + u + "/tag/" + id + "/info";
    return std::filesystem::exists(data(rel)) ? get(rel) : "";
  }
  std::string tag_index_of(const char* u) {
    const std::string rel = std::string("user/") + u + "/tag/index";
    return std::filesystem::exists(data(rel)) ? get(rel) : "";
  }
  static bool holds(const std::string& bytes, const std::string& line) {
    // The line end is part of the search, so a longer value does not match: _item=1 is not found
    // in a file that has only _item=12.
    return bytes.find(line + "\r\n") != std::string::npos;
  }
};

TEST_F(OwnTagTest, TheParticipantsTagFollowsHisEditThroughTheSource) {
  const int id = shared_entry("0");
  grant("7", {"8"});
  grant("9", {"8"});
  const int copy8 = copy_of("8");
  const int copy9 = copy_of("9");
  struct Step {
    const char* what;
    const char* colour;
    bool tagged;  // his copy shows a tag of that colour
  };
  // The steps build on each other and nothing is restored in between: the second changes the tag
  // the first one made, and the third removes it.
  const Step steps[] = {
      {"colour set", "3", true},
      {"colour changed", "5", true},
      {"colour off", "0", false},
  };
  std::string tag_id;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(edit_with_tag(copy8, step.colour), 0);
    auto mine = record("user/8/schedule", copy8);
    EXPECT_EQ(record("user/7/schedule", id)["event"], std::vector<std::string>{"moved"});
    if (step.tagged) {
      EXPECT_EQ(mine["tagcolor"], std::vector<std::string>{step.colour});
      // Fatal, because front() below must not be called on an empty list.
      ASSERT_EQ(mine["tagid"].size(), 1u);
      // A changed colour keeps the same tag.
      if (!tag_id.empty()) {
        EXPECT_EQ(mine["tagid"].front(), tag_id);
      }
      tag_id = mine["tagid"].front();
      const std::string tag = tag_of("8", tag_id);
      EXPECT_TRUE(holds(tag, std::string("tagcolor=") + step.colour)) << tag;
      // The tag takes its subject from the entry's title, which the same edit changed to "moved".
      EXPECT_TRUE(holds(tag, "subject=moved")) << tag;
      EXPECT_TRUE(holds(tag_index_of("8"), "_item=" + tag_id)) << tag_index_of("8");
      expect_canonical("user/8/tag/" + tag_id + "/info");
    } else {
      // No colour may be stored as a missing field, an empty one or "0"; all three count as
      // untagged.
      EXPECT_TRUE(mine["tagcolor"].empty() || mine["tagcolor"].front() == "0" || mine["tagcolor"].front().empty());
      // Uses the id remembered from the step before, since the entry itself may no longer name the
      // tag.
      EXPECT_EQ(tag_of("8", tag_id), "");
      EXPECT_FALSE(holds(tag_index_of("8"), "_item=" + tag_id)) << tag_index_of("8");
    }
    // Nobody else gets or loses a tag.
    for (auto [u, entry_id] : {std::pair<const char*, int>{"7", id}, {"9", copy9}}) {
      auto theirs = record(std::string("user/") + u + "/schedule", entry_id);
      EXPECT_TRUE(theirs["tagid"].empty() || theirs["tagid"].front().empty()) << u;
      // An edit through the source writes the other two schedules as well, but the colour is user
      // 8's own, so neither of them may even get a tag index.
      EXPECT_EQ(tag_index_of(u), "") << u;
    }
  }
}

TEST_F(OwnTagTest, EveryFaultDuringTheEditLeavesEntriesAndTagsAsTheyWere) {
  shared_entry("0");
  grant("7", {"8"});
  grant("9", {"8"});
  const int copy8 = copy_of("8");
  struct Row {
    const char* what;
    const char* before;  // his colour before the faulty edit, empty for none
    const char* colour;
  };
  const Row rows[] = {
      {"colour set", "", "3"},
      {"colour changed", "3", "5"},
      {"colour off", "3", "0"},
  };
  // Taken after the entry was added, unlike in the tests that add one for each row. Restoring it
  // brings back the same copies, so copy8 stays valid for all rows.
  const schedule_test::Snapshot empty = snapshot();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (*row.before != '\0') {
      // Two of the rows need a tag to start from. It is set before the faults begin, so it belongs
      // to the state that a failed edit must leave.
      ASSERT_EQ(edit_with_tag(copy8, row.before), 0);
    }
    inject_every_fault([&] { return edit_with_tag(copy8, row.colour); },
                       [&] {
                         const bool on = std::string(row.colour) != "0";
                         // The index must name a tag after colours "3" and "5" and none after "0".
                         EXPECT_EQ(tag_index_of("8").find("_item=") != std::string::npos, on);
                       });
    // Stops at the first row that fails, before the restore, so the later rows do not run and the
    // files stay as the failure left them until the fixture ends.
    if (HasFailure()) return;
    restore(empty);
  }
}

}  // namespace
}  // namespace tlv
