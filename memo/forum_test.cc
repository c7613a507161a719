/*
 * Exercises forum records, the forum index and forum deletion against small record files that the
 * tests write into a scratch tree. A typical test puts files down, runs a load, an update or a
 * deletion through the real store, then compares both the objects in memory and the bytes left on
 * disk. The deletion tests go further: they repeat one deletion with a platform call failing, or
 * with the process dying, and demand that the forum is either whole or gone. That demand rests on
 * an order: index entry and record go together first, folders afterwards, and
 * forum_finish_deletions clears what an interrupted run left behind.
 */
#include "memo/forum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "memo/forum_unread.h"
#include "memo/memo_test_support.h"
#include "platform/platform.h"
#include "records/user_record.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/fault_matrix_test_support.h"

namespace tlv {
namespace {

using memo_test::crlf;
using memo_test::ids_of;

class ForumTest : public memo_test::MemoTest {
 protected:
  // discussion/<id>/info with the given lines inside record <id>.
  void forum_file(int id, std::initializer_list<std::string_view> lines) {
    // The caller's lines may open nested objects but must close them, because only the outer
    // record is closed here. For example, id 3 with "fstatus=1" gives "object 3", "fstatus=1",
    // "end", one per line.
    std::string text = crlf({"object " + std::to_string(id)});
    for (std::string_view l : lines) text += crlf({l});
    put("discussion/" + std::to_string(id) + "/info", text + crlf({"end"}));
  }
  // Formats the object in memory without going through a store, so a test can compare exact output
  // with no file on disk. The record has to be added first, as write_fields fills the current one.
  // The checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a
  // value.
  static std::string written(DataObject& object) {
    DataFile file;
    file.add_record(object.id_text());
    EXPECT_EQ(object.write_fields(file), 0);
    std::string out;
    EXPECT_EQ(format_record(out, *file.current()), 0);
    return out;
  }
};

// Separates two sets of defaults: clear() also brings in the catalog texts and save=0, while a
// freshly constructed record has quot and save empty but already holds the defaults 1 for
// anonymouse and 3 for accesskind.
TEST_F(ForumTest, ResetRecordWritesItsDefaultsAndTheCatalogTexts) {
  load_catalog("forumxdefquot >\nforumxliststopmsg stopped\n");
  ForumRecord forum;
  forum.set_id(4);
  forum.clear();
  // The id set before clear() survives it. The five lists are written as empty blocks rather than
  // dropped, and Name, which has no value here, gets no line.
  EXPECT_EQ(written(forum), crlf({"object 4", "entry=0", "fstatus=1", "ftype=1", "fdisp=2", "anonymouse=1",
                                  "maxcontribute=1", "maxcont=0", "fctrl=2", "attachsize=0", "quot=>",
                                  "accesskind=3", "save=0", "stopmsg=stopped", "object users", "end",
                                  "object uaccess", "end", "object group", "end", "object gaccess", "end",
                                  "object articles", "end", "end"}));
  ForumRecord fresh;
  EXPECT_TRUE(fresh.quot.is_empty());
  EXPECT_TRUE(fresh.save.is_empty());
  EXPECT_STREQ(fresh.anonymouse.c_str(), "1");
  EXPECT_STREQ(fresh.rights.accesskind().c_str(), "3");
}

TEST_F(ForumTest, ForumFileRoundTripsByteForByteKeepingUnknownKeys) {
  TLV_NEED_DATAFILE_TOOL();
  // The two equal _item=1 lines under uaccess are one right for each of users 5 and 6, matched by
  // position. Treating them as duplicates would leave the two lists out of step. x-kept stands for
  // a key the record has no field for.
  forum_file(3, {"entry=5", "cretime=20260105101010", "fstatus=1", "Name=\x8c\x66\x8e\xa6\x94\xc2", "x-kept=1",
                 "ftype=1", "fdisp=2", "anonymouse=0", "maxcontribute=1", "maxcont=20", "fctrl=1", "attachsize=100",
                 "ngword=a,b", "accesskind=0", "save=6", "lastentry=20260106101010", "object users", "_item=5",
                 "_item=6", "end", "object uaccess", "_item=1", "_item=1", "end", "object group", "end",
                 "object gaccess", "end", "object articles", "_item=10", "_item=11", "end"});
  const std::string before = get("discussion/3/info");
  // Precondition for the byte comparison at the end: the text must already be in canonical form,
  // or a mere difference in layout would look like lost data.
  ASSERT_EQ(canon("discussion/3/info"), before);
  ForumRecord forum;
  {
    DataStore store;
    ASSERT_EQ(store.load_by_id(forum, 3), 0);
  }
  EXPECT_EQ(ids_of(forum.articles), (std::vector<int>{10, 11}));
  EXPECT_EQ(ids_of(forum.rights.users()), (std::vector<int>{5, 6}));
  // A second store does the update, so the unknown key has to survive without help from the store
  // that did the loading.
  DataStore store;
  ASSERT_EQ(store.update(forum, 3), 0);
  EXPECT_EQ(store.close(forum), 0);
  EXPECT_EQ(get("discussion/3/info"), before);
}

// Users and their rights are parallel lists, and reading mends them when the lengths disagree.
// With no rights at all, users 1, 2, 3 get right 1 each and the kind goes from 3 to 0. With three
// users and two rights the pairing cannot be known, so both lists are emptied and the kind stays
// 3. Lists of equal length are left alone.
TEST_F(ForumTest, RightsReadRepairsUserListsWithoutTheirRights) {
  struct Case {
    const char* what;
    std::initializer_list<std::string_view> lines;
    std::vector<int> users;
    std::vector<int> rights;
    const char* kind;
    bool subs_left;  // the users and uaccess sub-objects still in the parsed record
  } cases[] = {
      {"no rights at all", {"accesskind=3", "object users", "_item=1", "_item=2", "_item=3", "end"}, {1, 2, 3},
       {1, 1, 1}, "0", true},
      {"one right short",
       {"accesskind=3", "object users", "_item=1", "_item=2", "_item=3", "end", "object uaccess", "_item=1",
        "_item=4", "end"},
       {},
       {},
       "3",
       false},
      {"in step", {"accesskind=2", "object users", "_item=1", "end", "object uaccess", "_item=4", "end"}, {1}, {4},
       "2", true},
  };
  for (const Case& c : cases) {
    forum_file(2, c.lines);
    DataStore store;
    ForumRecord forum;
    forum.set_id(2);
    ASSERT_EQ(store.open_update(forum, nullptr, true), 0);
    ASSERT_EQ(store.read_current(forum), 0) << c.what;
    EXPECT_EQ(ids_of(forum.rights.users()), c.users) << c.what;
    EXPECT_EQ(ids_of(forum.rights.user_rights()), c.rights) << c.what;
    EXPECT_STREQ(forum.rights.accesskind().c_str(), c.kind) << c.what;
    DataFile* file = nullptr;
    ASSERT_GE(store.file_of(forum, file), 0);
    // Reading has moved the position within the parsed record, so it is rewound before the
    // sub-object is looked up. A users block that is absent and one that is empty both count as
    // not left.
    file->rewind();
    EXPECT_EQ(file->select_sub_object("users") == 0 && file->sub_object_count() > 0, c.subs_left) << c.what;
    // Written back, the repaired rights stand in the file.
    ASSERT_EQ(store.write_object(forum), 0);
    EXPECT_EQ(store.close(forum), 0);
    ForumRecord again;
    ASSERT_EQ(DataStore().load_by_id(again, 2), 0);
    EXPECT_EQ(ids_of(again.rights.user_rights()), c.rights) << c.what;
  }
}

// Keys match without regard to case, so "USERS" adds to the same list as "users". Adding user 5
// again answers 0 but changes nothing, which leaves 5 and 7 with one right each. A refused value
// keeps the old one: ftype stays 1 and fdisp stays 2.
TEST_F(ForumTest, SetByKeyListsUsersGroupsAndThreadsOnce) {
  ForumRecord forum;
  struct Step {
    const char* key;
    const char* text;
    int code;
  } steps[] = {{"users", "5", 0},   {"USERS", "7", 0},      {"users", "5", 0},     {"groups", "3", 0},
               {"articles", "9", 0}, {"articles", "9", 0}, {"ftype", "3", kNotAllowed}, {"fstatus", "3", 0},
               {"Name", "", kRequiredEmpty}, {"owner", "1", kUnknownKey},   {"fdisp", "0", kNotAllowed}};
  for (const Step& s : steps) EXPECT_EQ(forum.set_field(s.key, s.text), s.code) << s.key << "=" << s.text;
  EXPECT_EQ(ids_of(forum.rights.users()), (std::vector<int>{5, 7}));
  EXPECT_EQ(ids_of(forum.rights.user_rights()), (std::vector<int>{1, 1}));
  EXPECT_EQ(ids_of(forum.rights.groups()), (std::vector<int>{3}));
  EXPECT_EQ(ids_of(forum.rights.group_rights()), (std::vector<int>{1}));
  EXPECT_EQ(ids_of(forum.articles), (std::vector<int>{9}));
  EXPECT_STREQ(forum.ftype.c_str(), "1");
  EXPECT_STREQ(forum.fstatus.c_str(), "3");
  EXPECT_STREQ(forum.fdisp.c_str(), "2");
}

TEST_F(ForumTest, IndexLeavesOutWhatTheViewerIsNotToSee) {
  user(5);
  user(6, 1);
  user(7);
  // Seven forums, one for each reason to show or hide. The fields of each file below decide the
  // outcome together with the viewer and the viewer's own list, which names forums to leave out.
  put("discussion/index", crlf({"object 1", "_lastid=9", "_item=1", "_item=2", "_item=3", "_item=4", "_item=5",
                                "_item=6", "_item=7", "end"}));
  forum_file(1, {"fstatus=1", "ftype=1", "fdisp=2"});                   // open to all (kind 3)
  forum_file(2, {"fstatus=3", "ftype=2"});                              // stopped
  forum_file(3, {"fstatus=1", "ftype=1", "fdisp=2"});                   // taken off user 5's display
  forum_file(4, {"fstatus=1", "ftype=1", "fdisp=1"});                   // taken off, but shown to all
  forum_file(5, {"fstatus=1", "ftype=1", "accesskind=0", "entry=7"});   // nobody but its creator
  forum_file(6, {"fstatus=1", "ftype=1", "accesskind=2"});              // a kind without right 1
  forum_file(7, {"fstatus=1", "ftype=2", "accesskind=0"});              // rights not applied
  put("user/5/discussion/index", crlf({"object 1", "_item=3", "_item=4", "end"}));
  struct Case {
    int viewer;
    std::vector<int> listed;
  } cases[] = {{5, {1, 4, 7}}, {6, {1, 3, 4, 5, 6, 7}}, {7, {1, 3, 4, 5, 7}}};
  for (const Case& c : cases) {
    UserRecord viewer;
    ASSERT_EQ(viewer.load_by_id(c.viewer), 0);
    UserForumList own;
    own.list_set_user_id(viewer.id_text());
    // The result is not asserted here, since this test writes an own list for user 5 only.
    own.load();
    ForumIndex index;
    index.set_load_details(true);
    // The index is handed pointers, so the viewer and the own list must be filled before load()
    // and outlive it.
    index.set_user(&viewer, &own);
    ASSERT_EQ(index.load(), 0);
    EXPECT_EQ(ids_of(index), c.listed) << "viewer " << c.viewer;
  }
  // Loaded as ids only, only the user's own list applies.
  UserRecord viewer;
  ASSERT_EQ(viewer.load_by_id(5), 0);
  UserForumList own;
  own.list_set_user_id("5");
  ASSERT_EQ(own.load(), 0);
  ForumIndex ids;
  ids.set_user(&viewer, &own);
  ASSERT_EQ(ids.load(), 0);
  // Forum 4 is now missing although its fdisp=1 would show it, and the stopped forum 2 is present:
  // both decisions need the forum files, which are not read in this mode.
  EXPECT_EQ(ids_of(ids), (std::vector<int>{1, 2, 5, 6, 7}));
}

// Forum 1's file holds record 101 and forum 2 has no file. Both stay listed with empty names, so
// neither the name "other" nor the stopped state is taken from the foreign record, and loading
// changes nothing on disk.
TEST_F(ForumTest, IndexTakesAFileHoldingAnotherRecordForAMissingForum) {
  put("discussion/index", crlf({"object 1", "_item=1", "_item=2", "end"}));
  put("discussion/1/info", crlf({"object 101", "fstatus=3", "Name=other", "end"}));  // stopped, were it forum 1
  const auto before = tree();
  ForumIndex index;
  index.set_load_details(true);
  ASSERT_EQ(index.load(), 0);
  EXPECT_EQ(ids_of(index), (std::vector<int>{1, 2}));
  for (int i = 0; i < index.count(); ++i) {
    auto* forum = dynamic_cast<ForumRecord*>(index.item(i));
    ASSERT_NE(forum, nullptr);
    EXPECT_STREQ(forum->name.c_str(), "") << forum->id();
  }
  EXPECT_EQ(tree(), before);
}

TEST_F(ForumTest, MissingIndexIsAnEmptyList) {
  ForumIndex index;
  EXPECT_EQ(index.load(), 0);
  EXPECT_EQ(index.count(), 0);
  EXPECT_EQ(index.id(), 0);
}

TEST_F(ForumTest, DeletingAForumTakesItsEntryDirectoryAndAttachments) {
  put("discussion/index", crlf({"object 1", "_lastid=3", "_item=2", "_item=3", "end"}));
  forum_file(3, {"fstatus=1"});
  put("discussion/3/1", crlf({"object 1", "title=t", "end"}));
  // Attachments live under the file directory, apart from the data directory that put() writes to,
  // so a deletion has two trees to clear.
  const std::string attachments = base_ + "/file/discussion/3/1";
  std::filesystem::create_directories(attachments);
  std::ofstream(attachments + "/attach00001.txt") << "x";
  ForumRecord forum;
  EXPECT_EQ(forum_delete_forum(forum, 3), 0);
  // _lastid stays 3 even though forum 3 was the one removed.
  EXPECT_EQ(get("discussion/index"), crlf({"object 1", "_lastid=3", "_item=2", "end"}));
  EXPECT_FALSE(there("discussion/3"));
  EXPECT_FALSE(std::filesystem::exists(base_ + "/file/discussion/3"));
  // A forum that is not listed leaves the index as it is.
  EXPECT_EQ(forum_delete_forum(forum, 8), 0);
  EXPECT_EQ(get("discussion/index"), crlf({"object 1", "_lastid=3", "_item=2", "end"}));
}

// Each platform call of a forum's deletion failing in turn: a failure leaves
// every file as it was; a success has taken the index entry and the record
// together, and what is left of the directory after them is unreachable.
TEST_F(ForumTest, EveryFaultDuringAForumsDeletionLeavesItsEntryAndRecordAsTheyWere) {
  put("discussion/index", crlf({"object 1", "_lastid=3", "_item=2", "_item=3", "end"}));
  forum_file(3, {"fstatus=1"});
  put("discussion/3/1", crlf({"object 1", "title=t", "end"}));
  std::filesystem::create_directories(base_ + "/file/discussion/3/1");
  const auto before = tree();
  std::vector<platform::testing::Op> calls;
  platform::testing::set_call_hook([&](platform::testing::Op op) { calls.push_back(op); });
  {
    ForumRecord forum;
    ASSERT_EQ(forum_delete_forum(forum, 3), 0);
  }
  // The hook must be off before the loop below: it appends to calls, and the loop runs to
  // calls.size(), so each deletion would lengthen the list being walked.
  platform::testing::set_call_hook(nullptr);
  const std::string index_after = crlf({"object 1", "_lastid=3", "_item=2", "end"});
  std::map<platform::testing::Op, int> seen;
  int failures = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A fault is addressed by kind and occurrence. If the recorded calls were A, B, A, the rounds
    // fail A number 1, B number 1 and A number 2.
    const int nth = ++seen[calls[i]];
    // The tree is emptied before the snapshot is put back, because writing the old files again
    // would not remove extra ones from the previous round.
    std::filesystem::remove_all(base_ + "/data");
    for (const auto& [rel, bytes] : before) put(rel, bytes);
    std::filesystem::create_directories(base_ + "/file/discussion/3/1");
    platform::testing::reset_faults();
    platform::testing::fail_nth(calls[i], nth);
    ForumRecord forum;
    const int rc = forum_delete_forum(forum, 3);
    // Faults are cleared before the checks, so that a fault which is still pending cannot hit the
    // file access of the checks themselves.
    platform::testing::reset_faults();
    SCOPED_TRACE("call " + std::to_string(i + 1) + " failed, answer " + std::to_string(rc));
    // A sync that failed after the commit point is answered; the change stands.
    if (rc != 0 && rc != kSyncFailed) {
      ++failures;
      EXPECT_EQ(tree(), before);
      EXPECT_TRUE(std::filesystem::exists(base_ + "/file/discussion/3/1"));
    } else {
      EXPECT_EQ(get("discussion/index"), index_after);
      EXPECT_FALSE(there("discussion/3/info"));
    }
    for (const std::string& path : backups_left()) std::filesystem::remove(path);
  }
  // Guards against an empty proof: if no fault had made the deletion fail, the unchanged-tree
  // branch would never have run.
  EXPECT_GT(failures, 0);
}

// Adds a forum 3 with a thread and an attachment, next to a forum 2 that the deletions must leave
// in place.
class ForumDeletionTest : public ForumTest {
 protected:
  void SetUp() override {
    ForumTest::SetUp();
    put("discussion/index", crlf({"object 1", "_lastid=3", "_item=2", "_item=3", "end"}));
    forum_file(2, {"fstatus=1"});
    forum_file(3, {"fstatus=1"});
    put("discussion/3/index", crlf({"object 1", "_lastid=1", "_item=1", "end"}));
    put("discussion/3/1", crlf({"object 1", "title=t", "end"}));
    std::filesystem::create_directories(base_ + "/file/discussion/3/1");
    std::ofstream(base_ + "/file/discussion/3/1/attach00001.txt") << "x";
  }
  bool attachments_there() const { return std::filesystem::exists(base_ + "/file/discussion/3"); }
};

// A failure after the commit leaves the forum's folders with its deleted
// mark, and the next deletion (of any forum) takes them.
TEST_F(ForumDeletionTest, EveryFaultLeavesTheForumWholeOrGoneOnceTheNextDeletionRuns) {
  const int failed = store_test::expect_all_or_nothing_at_every_fault(
      base_ + "/data",
      [] {
        ForumRecord forum;
        return forum_delete_forum(forum, 3);
      },
      [&] {
        // Finishing comes first, since a fault after the commit may leave folders behind. Only
        // then must the attachments exist exactly when the record does.
        ASSERT_EQ(forum_finish_deletions(), 0);
        EXPECT_EQ(attachments_there(), there("discussion/3/info"));
        // The helper is given the data directory only, so the attachment folder outside it has to
        // be restored here for the next run.
        std::filesystem::create_directories(base_ + "/file/discussion/3/1");
      });
  EXPECT_GT(failed, 0);
}

TEST_F(ForumDeletionTest, ADeletionLeftAfterItsCommitIsFinishedByTheNextOne) {
  // What a deletion whose folder removal failed leaves: the entry and the
  // record gone, the folders there with the mark.
  put("discussion/index", crlf({"object 1", "_lastid=3", "_item=2", "end"}));
  std::filesystem::remove(data("discussion/3/info"));
  put("discussion/3.deleted", "");
  // A dead store's mark that never committed is no deletion: forum 2 stays.
  put("discussion/2.deleted", "");
  // The sticky bit tells this mark from the one for forum 3. Both marks are gone afterwards, but
  // only forum 3 loses its folders.
  std::filesystem::permissions(data("discussion/2.deleted"), std::filesystem::perms::sticky_bit,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(forum_finish_deletions(), 0);
  EXPECT_FALSE(there("discussion/3"));
  EXPECT_FALSE(there("discussion/3.deleted"));
  EXPECT_FALSE(attachments_there());
  EXPECT_TRUE(there("discussion/2/info"));
  EXPECT_FALSE(there("discussion/2.deleted"));
}

// After the next opens and the next deletion's finish: the forum whole, or
// gone with nothing of it left over.
TEST_F(ForumDeletionTest, ADeletionThatDiesAtAnyCallOrIsKilledLeavesTheForumWholeOrGone) {
  store_test::expect_old_or_new_after_every_death(
      store_test::DyingHelper{"forum_delete_helper", {base_}}, base_, store_test::kill_rounds(20), 20260301,
      [] { EXPECT_EQ(forum_finish_deletions(), 0); },
      [&](bool is_new, const std::string& what) { EXPECT_EQ(attachments_there(), !is_new) << what; });
}

}  // namespace
}  // namespace tlv
