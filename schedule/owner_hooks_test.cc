// The answers each kind of owner gives to the participant and approval
// machinery, one table per group of hooks.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/approval.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/group_schedule_entry.h"
#include "schedule/schedule_test_support.h"
#include "schedule/shared_changes.h"
#include "schedule/sync_group_schedule_entry.h"
#include "schedule/user_schedule_entry.h"
#include "store/codes.h"

namespace tlv {
namespace {

// Reads the ids out in list order and keeps repeats, so a comparison with a vector checks order
// and count as well as membership: {30, 30} does not equal {30}.
std::vector<int> ids(const IdList& list) {
  std::vector<int> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->id());
  return out;
}

// Replaces the list's contents rather than adding to them. Repeats are allowed by default because
// a list of copy ids may hold the same number twice, one for each of two participants.
void fill(IdList& list, std::vector<int> values, bool duplicates = true) {
  list.clear();
  for (int v : values) list.add_id(v, duplicates);
}

// The owner classes, owner 4 (user 7 for a personal group).
enum class Kind { User, Group, PersonalGroup, SyncOff, SyncOn, Facility };

const char* name(Kind k) {
  switch (k) {
    case Kind::User: return "user";
    case Kind::Group: return "group";
    case Kind::PersonalGroup: return "personal group";
    case Kind::SyncOff: return "sync group, sync off";
    case Kind::SyncOn: return "sync group, sync on";
    case Kind::Facility: return "facility";
  }
  return "";
}

// Gives each kind the owner id 4 and the entry id 30. The tests rely on both numbers, for example
// as srctarget "4" and srcsid "30" on a copy.
std::unique_ptr<ScheduleEntry> make(Kind k) {
  std::unique_ptr<ScheduleEntry> e;
  switch (k) {
    case Kind::User: e = std::make_unique<UserScheduleEntry>(); break;
    case Kind::Group: e = std::make_unique<GroupScheduleEntry>(); break;
    case Kind::PersonalGroup: {
      // The user is set while the pointer still has the concrete type. 7 differs from owner 4, so
      // a copy's stamp shows which of the two ids it took.
      auto g = std::make_unique<UserGroupScheduleEntry>();
      g->set_user("7");
      e = std::move(g);
      break;
    }
    case Kind::SyncOff: e = std::make_unique<SyncGroupScheduleEntry>(false, false, false); break;
    case Kind::SyncOn: e = std::make_unique<SyncGroupScheduleEntry>(true, false, false); break;
    case Kind::Facility: e = std::make_unique<FacilityScheduleEntry>(); break;
  }
  e->set_owner("4");
  e->set_id(30);
  return e;
}

using ListOf = IdList ScheduleEntry::*;

class OwnerHooksTest : public schedule_test::ScheduleTest {};

// Which lists of another entry name each owner, and how it is put in,
// taken out and found missing.
TEST_F(OwnerHooksTest, EachOwnerIsNamedInTheListsOfItsKind) {
  // The sync row holds null member pointers, so sync_lists must be tested before `ids` or `copies`
  // is applied to an entry.
  struct Row {
    Kind kind;
    char letter;
    bool sync_lists;  // named in gsyncid/gsyncsid of a person's entry
    ListOf ids;
    ListOf copies;
  };
  const Row rows[] = {
      {Kind::User, 'u', false, &ScheduleEntry::otherto, &ScheduleEntry::otherscheduleid},
      {Kind::Group, 'g', false, &ScheduleEntry::gids, &ScheduleEntry::gsids},
      {Kind::PersonalGroup, 'g', false, &ScheduleEntry::gids, &ScheduleEntry::gsids},
      {Kind::SyncOff, 'g', false, &ScheduleEntry::gids, &ScheduleEntry::gsids},
      {Kind::SyncOn, 's', true, nullptr, nullptr},
      {Kind::Facility, 'p', false, &ScheduleEntry::pids, &ScheduleEntry::psids},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(name(row.kind));
    auto e = make(row.kind);
    EXPECT_EQ(e->owner_kind(), row.letter);
    UserScheduleEntry other;
    IdList& other_ids = row.sync_lists ? other.gsyncid : other.*row.ids;
    IdList& other_copies = row.sync_lists ? other.gsyncsid : other.*row.copies;
    // Owner 4 stands in the middle of the list: taking it out must remove position 1 from both
    // lists, so 14 goes with 4 while 13 and 15 stay.
    fill(other_ids, {3, 4, 5});
    fill(other_copies, {13, 14, 15});
    other.gsyncflg.set("1");
    e->unlist_owner_from(other);
    EXPECT_EQ(ids(other_ids), (std::vector<int>{3, 5}));
    EXPECT_EQ(ids(other_copies), (std::vector<int>{13, 15}));
    e->unlist_owner_from(other);  // not listed: nothing happens
    EXPECT_EQ(ids(other_ids), (std::vector<int>{3, 5}));
    // The first round leaves 3 and 5 listed. With 4 as the one entry, the removal empties the list
    // and must clear gsyncflg too.
    if (row.sync_lists) {
      fill(other_ids, {4});
      fill(other_copies, {14});
      e->unlist_owner_from(other);
      EXPECT_STREQ(other.gsyncflg.c_str(), "") << "the last group gone";
    }

    // The hand-over's test whether the other entry still names the owner.
    UserScheduleEntry holder;
    // The holder first names 5 and not 4, which counts as missing once took_over is set. Adding 4
    // turns the answer back to false.
    IdList& holder_ids = row.sync_lists ? holder.gsyncid : holder.*row.ids;
    fill(holder_ids, {5});
    if (row.kind != Kind::Facility) {
      EXPECT_FALSE(e->owner_missing_from(holder)) << "only a successor asks";
      e->took_over = true;
      EXPECT_TRUE(e->owner_missing_from(holder));
      holder_ids.add_id(4, false);
      EXPECT_FALSE(e->owner_missing_from(holder));
    }

    if (row.sync_lists) continue;
    // Listing the owner in its own lists, and taking it out again before a write.
    e->otherscheduleid.clear();
    IdList& own = (*e).*row.ids;
    IdList& own_copies = (*e).*row.copies;
    // Two calls show how the paired lists differ: the owner's id is entered once, but the entry's
    // id 30 is appended at each call, so they end as {4} and {30, 30}.
    ASSERT_EQ(e->list_owner_in(true), 0);
    ASSERT_EQ(e->list_owner_in(true), 0);
    EXPECT_EQ(ids(own), std::vector<int>{4}) << "no duplicate owner";
    EXPECT_EQ(ids(own_copies), (std::vector<int>{30, 30}));
    e->remove_owner_from_own_list();
    EXPECT_TRUE(ids(own).empty());
  }
}

// The copy object each owner makes for a participant of each kind, and
// how it is stamped with its source.
TEST_F(OwnerHooksTest, CopiesAreMadeByKindAndStampedWithTheirSource) {
  struct Row {
    Kind kind;
    const char* letter;
    int want;
    const char* srctype;
    const char* srctargetpri;
  };
  // A person's entry copies to u, g, s and p, while the group rows for s are refused. Groups stamp
  // "g" whatever the participant's kind, and the personal group adds its user, 7, as srctargetpri.
  // The sync-off group has the positive owner id 4 and so is stamped like a public group.
  const Row rows[] = {
      {Kind::User, "u", 0, "u", ""},        {Kind::User, "g", 0, "u", ""},
      {Kind::User, "s", 0, "u", ""},        {Kind::User, "p", 0, "u", ""},
      {Kind::User, "x", kMissingArgument, "", ""},       {Kind::Group, "u", 0, "g", ""},
      {Kind::Group, "s", kMissingArgument, "", ""},      {Kind::PersonalGroup, "u", 0, "g", "7"},
      {Kind::PersonalGroup, "s", kMissingArgument, "", ""}, {Kind::SyncOff, "p", 0, "g", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(name(row.kind)) + " for " + row.letter);
    auto e = make(row.kind);
    e->set_field("startdate", "20240110");
    e->set_field("enddate", "20240110");
    e->entry.set("4");
    // The source asks for approval, so that the row for s can show the request gone from the copy.
    e->approvreq.set("1");
    std::unique_ptr<ScheduleEntry> copy;
    ASSERT_EQ(e->make_copy(copy, row.letter, true, false), row.want);
    if (row.want != 0) {
      // The kind is refused before an object is created, so the holder stays empty.
      EXPECT_FALSE(copy);
      continue;
    }
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->is_copy);
    EXPECT_STREQ(copy->srctype.c_str(), row.srctype);
    EXPECT_STREQ(copy->srcsid.c_str(), "30");
    EXPECT_STREQ(copy->srctarget.c_str(), "4");
    EXPECT_STREQ(copy->srctargetpri.c_str(), row.srctargetpri);
    // Copies for g and for s share one class. The cast tells them from user and facility copies,
    // and sync_mode tells s from g.
    auto* sync = dynamic_cast<SyncGroupScheduleEntry*>(copy.get());
    EXPECT_EQ(sync != nullptr, std::string(row.letter) == "g" || std::string(row.letter) == "s");
    if (std::string(row.letter) == "s") {
      EXPECT_TRUE(sync->sync_mode());
      EXPECT_TRUE(copy->approvreq.is_empty()) << "a synchronised group approves nothing";
    }
    // With keep the copy is not stamped.
    std::unique_ptr<ScheduleEntry> kept;
    ASSERT_EQ(e->make_copy(kept, row.letter, true, true), 0);
    EXPECT_TRUE(kept->srctype.is_empty());
  }
}

// The synchronised groups a person's entry keeps; groups keep none.
TEST_F(OwnerHooksTest, OnlyAPersonsEntryKeepsSynchronisedGroups) {
  for (Kind k : {Kind::User, Kind::Group, Kind::PersonalGroup, Kind::SyncOff}) {
    SCOPED_TRACE(name(k));
    auto e = make(k);
    // The cast is unchecked, so a kind may join this loop only if its class derives from
    // UserScheduleEntry.
    auto& person = static_cast<UserScheduleEntry&>(*e);
    fill(person.gsyncid, {4, 9});
    fill(person.gsyncsid, {41, 91});
    person.gsyncflg.set("1");
    const bool user = k == Kind::User;
    // The lists are filled for the group kinds too, so a count of 0 comes from the class and not
    // from empty lists.
    EXPECT_EQ(e->sync_group_count(), user ? 2 : 0);

    UserScheduleEntry target;
    // The 1 makes both outcomes visible: a person's entry replaces it with {4, 9} instead of
    // appending, and a group's leaves it standing.
    fill(target.gsyncid, {1});
    e->give_extra_lists(target, true);
    EXPECT_EQ(ids(target.gsyncid), user ? (std::vector<int>{4, 9}) : std::vector<int>{1});
    UserScheduleEntry receiver;
    receiver.receive_extra_lists(*e, true);
    EXPECT_EQ(ids(receiver.gsyncsid), user ? (std::vector<int>{41, 91}) : std::vector<int>{});

    // Two entries differ when the lengths differ or they share no group.
    struct Pair {
      std::vector<int> other;
      int want;
    };
    // Against {4, 9}: {9, 4} matches whatever the order, {9, 5} matches through the shared 9, {5,
    // 6} shares nothing, and {4} fails on its length although 4 is shared. The group kinds are
    // expected to give the same answers.
    for (const Pair& p : {Pair{{9, 4}, 0}, Pair{{9, 5}, 0}, Pair{{5, 6}, -1}, Pair{{4}, -1}}) {
      UserScheduleEntry other;
      fill(other.gsyncid, p.other);
      EXPECT_EQ(e->compare_sync_lists(other), p.want);
      EXPECT_EQ(e->compare_sync_lists_of(other), p.want);
    }

    UserScheduleEntry copy;
    // With several groups listed the stamp comes from the first position: group 4 as srctarget and
    // its copy 41 as srcsid. The 1 says that there was a group to stamp from; an entry without
    // groups answers 0 below.
    EXPECT_EQ(e->stamp_sync_source(copy), 1);
    EXPECT_STREQ(copy.srctype.c_str(), "s");
    EXPECT_STREQ(copy.srctarget.c_str(), "4");
    EXPECT_STREQ(copy.srcsid.c_str(), "41");

    // A copy keeps its lists when participants are cleared; a source does not.
    e->is_copy = true;
    e->clear_participants();
    EXPECT_EQ(person.gsyncid.count(), 2);
    e->is_copy = false;
    e->clear_participants();
    EXPECT_EQ(person.gsyncid.count(), 0);
    // Refilled because the call before has emptied the list; otherwise the next count of 0 would
    // prove nothing.
    fill(person.gsyncid, {4});
    e->forget_lists();
    EXPECT_EQ(person.gsyncid.count(), 0);
    fill(person.gsyncid, {4});
    person.gsyncflg.set("1");
    e->drop_sync_membership();
    EXPECT_EQ(person.gsyncid.count(), 0);
    EXPECT_STREQ(person.gsyncflg.c_str(), "");
    UserScheduleEntry none;
    EXPECT_EQ(e->stamp_sync_source(none), 0);
  }
}

// The approval predicates: a person's entry answers them, a group's never.
TEST_F(OwnerHooksTest, ApprovalPredicatesBelongToAPersonsEntry) {
  struct Row {
    const char* entry;
    const char* approvreq;
    const char* approvsts;
    bool is_owner_4, by_other, sts0, req2, req1, foreign0, foreign2;
  };
  // In the first two rows approvsts is 0, yet foreign_and_approvsts_0 is expected only in the
  // second, where 6 and not owner 4 registered the entry. The last row shows that an empty
  // approvsts does not read as 0.
  const Row rows[] = {
      {"4", "1", "0", true, false, true, false, true, false, false},
      {"6", "2", "0", true, true, true, true, false, true, false},
      {"6", "1", "2", true, true, false, false, true, false, true},
      {"4", "", "", true, false, false, false, false, false, false},
  };
  for (Kind k : {Kind::User, Kind::Group, Kind::PersonalGroup, Kind::SyncOff}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(name(k)) + " registered by " + row.entry + ", " + row.approvreq + "/" +
                   row.approvsts);
      const bool user = k == Kind::User;
      auto e = make(k);
      e->entry.set(row.entry);
      e->approvreq.set(row.approvreq);
      e->approvsts.set(row.approvsts);
      EXPECT_EQ(e->is_owner("4"), user && row.is_owner_4);
      // Ownership follows the owner id, so 6 is refused even in the rows where 6 registered the
      // entry.
      EXPECT_FALSE(e->is_owner("6"));
      EXPECT_EQ(e->entered_by_other(), user && row.by_other);
      EXPECT_EQ(e->approvsts_is_0(), user && row.sts0);
      EXPECT_EQ(e->approvreq_is_2(), user && row.req2);
      EXPECT_EQ(e->approvreq_is_1(), user && row.req1);
      EXPECT_EQ(e->foreign_and_approvsts_0(), user && row.foreign0);
      EXPECT_EQ(e->foreign_and_approvsts_2(), user && row.foreign2);
      IdList list;
      // The list holds the number 4 for each kind, but in a group's entry 4 is a group's id, and
      // the hook answers false.
      fill(list, {3, 4});
      EXPECT_EQ(e->owner_in_list(list), user);
    }
  }
}

// The approval edit check, by who acts and who takes part.
TEST_F(OwnerHooksTest, TheApprovalEditCheckByActingUserAndParticipants) {
  struct Row {
    Kind kind;
    const char* what;
    const char* approvreq;
    std::vector<int> participants;
    const char* registrant;  // the acting user: nobody is logged in
    bool copy;
    int want;
  };
  // The same list gives different codes by kind. When 6 acts and is the only participant, a
  // person's entry passes, while a group's answers kApprovalOwnerAlone. With nobody listed and 4
  // acting, a person's entry answers kApprovalOwnerAlone and a group's kApprovalNotParticipant.
  const Row rows[] = {
      {Kind::User, "no request", "0", {}, "4", false, 0},
      {Kind::User, "a copy", "1", {}, "6", true, 0},
      {Kind::User, "owner, nobody to ask", "1", {}, "4", false, kApprovalOwnerAlone},
      {Kind::User, "another, nobody to ask", "2", {}, "6", false, kApprovalNotParticipant},
      {Kind::User, "owner with participants", "1", {6}, "4", false, 0},
      {Kind::User, "a participant", "1", {6, 8}, "6", false, 0},
      {Kind::User, "the only participant", "1", {6}, "6", false, 0},
      {Kind::User, "an outsider", "1", {6, 8}, "5", false, kApprovalNotParticipant},
      {Kind::Group, "nobody to ask", "1", {}, "4", false, kApprovalNotParticipant},
      {Kind::Group, "the only participant", "1", {6}, "6", false, kApprovalOwnerAlone},
      {Kind::Group, "a participant", "1", {6, 8}, "8", false, 0},
      {Kind::Group, "an outsider", "1", {6, 8}, "5", false, kApprovalNotParticipant},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(name(row.kind)) + ": " + row.what);
    auto e = make(row.kind);
    e->approvreq.set(row.approvreq);
    e->entry.set(row.registrant);
    for (int p : row.participants) e->otherto.add_id(p, false);
    // The copy row is set apart by its source id; is_copy is left as make gave it.
    if (row.copy) e->srcsid.set("3");
    EXPECT_EQ(e->check_approval(), row.want);
  }
  // Without the acting participant a person's entry checks the rest, and
  // keeps its participants as they were.
  auto e = make(Kind::User);
  e->approvreq.set("1");
  e->entry.set("4");
  for (int p : {6, 8}) e->otherto.add_id(p, false);
  // With 6 set aside, 8 is still there to ask, so the check passes, and the list must be whole
  // again afterwards.
  EXPECT_EQ(e->check_approval_except_actor("6"), 0);
  EXPECT_EQ(ids(e->otherto), (std::vector<int>{6, 8}));
  // Now setting 6 aside leaves nobody, which gives kApprovalOwnerAlone. 6 must be back in the list
  // even though the check failed.
  e->otherto.remove_id(8);
  EXPECT_EQ(e->check_approval_except_actor("6"), kApprovalOwnerAlone);
  EXPECT_EQ(ids(e->otherto), std::vector<int>{6});
}

// The copy-update hooks and the hand-over's test of a dropped participant.
TEST_F(OwnerHooksTest, CopyUpdatesAndDroppedParticipants) {
  UserScheduleEntry e;
  FieldValue v;
  v.set("2");
  // While copies are being updated, take_approvreq reports success but stores nothing, and
  // reset_when_copy_update empties the value it is given. With the flag off the value is stored
  // and left alone.
  e.updating_copies = true;
  EXPECT_EQ(e.take_approvreq(v), 0);
  EXPECT_TRUE(e.approvreq.is_empty());
  EXPECT_EQ(e.reset_when_copy_update(v), 0);
  EXPECT_TRUE(v.is_empty());
  e.updating_copies = false;
  v.set("2");
  EXPECT_EQ(e.take_approvreq(v), 0);
  EXPECT_STREQ(e.approvreq.c_str(), "2");
  EXPECT_EQ(e.reset_when_copy_update(v), 0);
  EXPECT_STREQ(v.c_str(), "2");

  struct Row {
    const char* srctype;
    ListOf list;
  };
  for (const Row& row : {Row{"u", &ScheduleEntry::otherto}, Row{"g", &ScheduleEntry::gids},
                         Row{"p", &ScheduleEntry::pids}}) {
    SCOPED_TRACE(row.srctype);
    UserScheduleEntry source, participant, copy;
    participant.set_owner("5");
    copy.srctype.set(row.srctype);
    (source.*row.list).add_id(6, false);
    // The list holds 6 and not 5, but that counts as dropped only after took_over is set. Adding 5
    // makes the answer false again.
    EXPECT_FALSE(sched_participant_dropped(source, participant, copy)) << "not taken over";
    source.took_over = true;
    EXPECT_TRUE(sched_participant_dropped(source, participant, copy));
    (source.*row.list).add_id(5, false);
    EXPECT_FALSE(sched_participant_dropped(source, participant, copy));
  }
}

// The pending request a person's entry stores, from the participants' answers.
class ApprovalStateTest : public schedule_test::ScheduleTest {
 protected:
  // User `u`'s copy `id` with the approval state.
  void copy(int u, int id, const char* approvsts) {
    // The file holds a single object, from which an update can read this participant's answer in
    // approvsts.
    put_lines("user/" + std::to_string(u) + "/schedule",
              "object " + std::to_string(id) + "\nstartdate=20240110\nenddate=20240110\nentry=4\napprovsts=" +
                  approvsts + "\nend\n");
  }
};

TEST_F(ApprovalStateTest, ThePendingRequestFollowsTheAnswers) {
  struct Row {
    const char* what;
    const char* approvreq;
    const char* registrant;
    std::vector<int> participants;
    std::vector<const char*> answers;  // per participant; null: no copy
    bool detached;
    int want;
    const char* pending;  // empty: left unset
    std::vector<int> refused;
  };
  // In the first four rows the participant's "1" leads to no pending request: the field becomes
  // "0", or stays unset when not detached. In the others it is "2", and the last row shows that a
  // refusal and a missing copy both put the participant in approval_list.
  const Row rows[] = {
      {"no request", "0", "4", {6}, {"1"}, true, 0, "0", {}},
      {"not detached", "1", "4", {6}, {"1"}, false, 0, "", {}},
      {"registered by the owner", "1", "5", {6}, {"1"}, true, 0, "0", {}},
      {"only the owner takes part", "1", "6", {5}, {"1"}, true, 0, "0", {}},
      {"two approved", "1", "6", {7, 8}, {"1", "1"}, true, 0, "2", {}},
      {"one pending", "2", "6", {7, 8}, {"1", "0"}, true, 0, "2", {}},
      {"one refused, one gone", "2", "6", {7, 8}, {"2", nullptr}, true, 0, "2", {7, 8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Files written for one row would still be there for the next, so the store is put back to
    // this state at the end of each pass.
    const schedule_test::Snapshot empty = snapshot();
    for (std::size_t i = 0; i < row.participants.size(); ++i) {
      // A null answer writes no file, but the copy's id is still listed in the target below, so
      // the entry points at a copy that is gone.
      if (row.answers[i] != nullptr) copy(row.participants[i], 20 + static_cast<int>(i), row.answers[i]);
    }
    // User 5's view of the entry that user 6 registered.
    UserScheduleEntry asking;
    asking.set_owner("5");
    asking.detached = row.detached;
    UserScheduleEntry target;
    target.set_owner("4");
    target.approvreq.set(row.approvreq);
    target.entry.set(row.registrant);
    for (std::size_t i = 0; i < row.participants.size(); ++i) {
      target.otherto.add_id(row.participants[i], false);
      // The ids follow the participants' order and match the objects written above: for {7, 8}, 20
      // is in user 7's file and 21 in user 8's.
      target.otherscheduleid.add_id(20 + static_cast<int>(i), true);
    }
    // The row is picked by its text, so this string has to stay the same as in the table. The list
    // is changed to 4, the target's own owner.
    if (std::string(row.what) == "only the owner takes part") {
      target.otherto.clear();
      target.otherto.add_id(4, false);
    }
    EXPECT_EQ(asking.update_approval(target, 0), row.want);
    EXPECT_STREQ(target.pending_approvreq.c_str(), row.pending);
    EXPECT_EQ(ids(target.approval_list), row.refused);
    restore(empty);
  }
}

TEST_F(ApprovalStateTest, RefusedParticipantsAreDroppedOnlyByTheRegisteringOwner) {
  // User 7 refused with 2, user 8 approved with 1 and user 9 has no file. Dropping takes out 7 and
  // 9, which leaves {8}.
  copy(7, 21, "2");
  copy(8, 22, "1");
  // Builds a fresh entry for each row, because a drop shortens its lists. Ids and copy ids are
  // added in pairs, so they start out parallel.
  const auto entry_for = [](const char* registrant) {
    auto e = std::make_unique<UserScheduleEntry>();
    e->set_owner("4");
    e->approvreq.set("1");
    e->entry.set(registrant);
    for (auto [u, c] : {std::pair{7, 21}, {8, 22}, {9, 23}}) {  // user 9's copy is gone
      e->otherto.add_id(u, false);
      e->otherscheduleid.add_id(c, true);
    }
    return e;
  };
  struct Row {
    const char* what;
    const char* registrant;
    const char* scope;
    std::vector<int> left;
  };
  // In these rows a drop needs owner 4 as registrant and a scope other than "1": "3" and null
  // drop, while "1" or registrant 6 keeps the three participants.
  for (const Row& row : {Row{"all days", "4", "3", {8}}, Row{"no scope", "4", nullptr, {8}},
                         Row{"one day", "4", "1", {7, 8, 9}}, Row{"registered by another", "6", "", {7, 8, 9}}}) {
    SCOPED_TRACE(row.what);
    UserScheduleEntry owner;
    owner.set_owner("4");
    auto e = entry_for(row.registrant);
    EXPECT_EQ(owner.drop_refused_participants(*e, row.scope), 0);
    EXPECT_EQ(ids(e->otherto), row.left);
    // A dropped participant must take his copy id along, or the later ones would be paired with
    // the wrong copies.
    EXPECT_EQ(e->otherscheduleid.count(), e->otherto.count());
  }
  // A group's entry drops nobody.
  GroupScheduleEntry group;
  auto e = entry_for("4");
  EXPECT_EQ(group.drop_refused_participants(*e, "3"), 0);
  EXPECT_EQ(e->otherto.count(), 3);
}

}  // namespace
}  // namespace tlv
