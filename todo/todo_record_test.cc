#include "todo/codes.h"
#include "todo/todo_record.h"

#include <string>

#include <gtest/gtest.h>

#include "alarm/alarm_spool.h"
#include "records/installation_test_support.h"
#include "store/data_store.h"
#include "store/fault_matrix_test_support.h"
#include "store/field_table_test_support.h"

namespace tlv {
namespace {

using installation_test::crlf;
using installation_test::Snapshot;
namespace fs = std::filesystem;

class TodoRecordTest : public installation_test::InstallationTest {};

// The expected text fixes both the key order and what an untouched field looks like on disk. With
// the reminder off, alarmtime is written empty although its value in memory starts as 4320, and
// alarminterval stays empty because alarmcnt was never set.
TEST_F(TodoRecordTest, ANewItemIsWrittenWithEveryKeyInFileOrder) {
  TodoRecord item;
  ASSERT_EQ(item.set_owner("5"), 0);
  // In Shift_JIS the second byte of this character is 0x5c, the same as an ASCII backslash, so
  // code that treated backslashes byte by byte would damage the subject.
  ASSERT_EQ(item.set_field("subject", "Call \x95\x5c"), 0);  // 表
  ASSERT_EQ(item.set_field("entry", "5"), 0);
  DataStore store;
  ASSERT_EQ(store.insert(item), 0);
  ASSERT_EQ(store.close_all_files(), 0);
  EXPECT_EQ(item.id(), 1);
  EXPECT_EQ(get("user/5/todo/todo"),
            crlf("object 1\ncretime=\nfintime=\nsdate=\nedate=\nsubject=Call \x95\x5c\nmemo=\nimportant=3\ncomplete=0\n"
                 "tagcolor=\ntagid=\nalarm=0\nalarmtime=\nalarmcnt=1\nalarminterval=\nentry=5\nwarncnt=\nsrcid=0\n"
                 "srctarget=0\nowninfo=\nsrcattcnt=0\nobject otherto\nend\nobject otherid\nend\nobject othersts\nend\n"
                 "end\n"));
  expect_canonical("user/5/todo/todo");
}

// Several inputs are normalised on the way in, so the values read back differ from those set:
// 2026/12/1 becomes 20261201 and "checked" becomes 1. The key alarminterval is not set here, yet
// reads back as 3, because alarmcnt fills it too.
TEST_F(TodoRecordTest, AFullItemReadsBackAsWritten) {
  TodoRecord item;
  item.set_owner("5");
  for (auto [key, text] : {std::pair<const char*, const char*>{"subject", "s"}, {"entry", "7"}, {"sdate", "2026/12/1"},
                           {"edate", "20261215"}, {"memo", "a\nb"}, {"important", "1"}, {"complete", "1"},
                           {"cretime", "20261201101500"}, {"alarm", "checked"}, {"alarmtime", "60"}, {"alarmcnt", "3"},
                           {"tagcolor", "4"}, {"tagid", "2"}, {"warncnt", "w"}, {"srcid", "4"}, {"srctarget", "9"},
                           {"owninfo", "1"}, {"srcattcnt", "2"}, {"otherto", "3"}, {"otherid", "11"},
                           {"othersts", "0"}}) {
    ASSERT_EQ(item.set_field(key, text), 0) << key;
  }
  DataStore store;
  ASSERT_EQ(store.insert(item), 0);
  ASSERT_EQ(store.close_all_files(), 0);
  expect_canonical("user/5/todo/todo");
  // A line break inside a value is stored as CRLF plus a tab; the tab marks the next line as a
  // continuation rather than a new key.
  EXPECT_NE(get("user/5/todo/todo").find("memo=a\r\n\tb\r\n"), std::string::npos);
  TodoRecord back;
  back.set_owner("5");
  ASSERT_EQ(back.load_by_id(1), 0);
  EXPECT_STREQ(back.sdate.c_str(), "20261201");
  EXPECT_STREQ(back.memo.c_str(), "a\nb");
  EXPECT_STREQ(back.alarm.alarm.c_str(), "1");
  EXPECT_STREQ(back.alarminterval.c_str(), "3");
  EXPECT_STREQ(back.tag.tagcolor.c_str(), "4");
  EXPECT_EQ(back.otherto.count(), 1);
  EXPECT_EQ(back.otherid.item(0)->id(), 11);
  EXPECT_EQ(back.othersts.count(), 1);
  EXPECT_STREQ(back.owninfo.c_str(), "1");
}

// Each case uses a fresh record, so a refused value can't affect the next one. SUBJECT is accepted
// while Alarmcnt is not, because the alarm prefix is matched exactly, and alarminterval is refused
// as a key of its own since it only follows alarmcnt.
TEST_F(TodoRecordTest, KeysGoToTheirSettersAndUnknownOnesAreRefused) {
  struct Case {
    const char* key;
    const char* text;
    int rc;
  };
  // One character more than the longest subject that fits would do; 256 for the subject and 64 for
  // warncnt are both refused with kTooLong.
  const std::string long_subject(256, 's');
  const std::string long_count(64, 'w');
  const Case cases[] = {
      {"SUBJECT", "x", 0},
      {"subject", "", kRequiredEmpty},
      {"subject", long_subject.c_str(), kTooLong},
      {"entry", "", kRequiredEmpty},
      {"entry", "x", kNotNumber},
      {"edate", "20261340", kDateRefusedInteger},
      {"important", "9", kNotAllowed},
      {"complete", "2", kNotAllowed},
      {"alarm", "maybe", kNotAllowed},
      {"alarmcnt", "101", kNotAllowed},
      {"alarminterval", "3", kUnknownKey},
      {"alarmx", "3", kUnknownKey},
      {"Alarmcnt", "3", kUnknownKey},
      {"tagcolor", "9", kNotAllowed},
      {"tagnothing", "1", kUnknownKey},
      {"attachdir", "/etc", kUnknownKey},
      {"warncnt", long_count.c_str(), kTooLong},
      {"owninfo", "12345678", kTooLong},
      {"nosuchkey", "1", kUnknownKey},
      {"syear", "2026", 0},
  };
  for (const Case& c : cases) {
    TodoRecord item;
    EXPECT_EQ(item.set_field(c.key, c.text), c.rc) << c.key;
  }
  TodoRecord item;
  ASSERT_EQ(item.set_field("alarmcnt", "3"), 0);
  EXPECT_STREQ(item.alarminterval.c_str(), "3");
  EXPECT_STREQ(item.alarm.alarmcnt.c_str(), "3");
  // Adding the same recipient twice keeps one entry in otherto, whereas otherid keeps both equal
  // ids.
  item.set_field("otherto", "5");
  item.set_field("otherto", "5");
  item.set_field("otherid", "7");
  item.set_field("otherid", "7");
  EXPECT_EQ(item.otherto.count(), 1);
  EXPECT_EQ(item.otherid.count(), 2);
  EXPECT_EQ(item.set_field("id", "12"), 0);
  EXPECT_EQ(item.id(), 12);
  // Setting the id alone gives the record no attachment directory.
  EXPECT_STREQ(item.attachments().dir(), "");
}

// A reset is partial: alarmcnt goes from 4 back to 1, but its copy in alarminterval stays 4, so
// the two differ afterwards. Code that reuses a record after clear() must expect the reminder
// switch, srcattcnt, the date parts and the owner to be carried over.
TEST_F(TodoRecordTest, DefaultsAndResetKeepWhatTheyShould) {
  TodoRecord item;
  EXPECT_STREQ(item.important.c_str(), "3");
  EXPECT_STREQ(item.complete.c_str(), "0");
  EXPECT_STREQ(item.alarm.alarm.c_str(), "0");
  EXPECT_STREQ(item.alarm.alarmtime.c_str(), "4320");
  EXPECT_STREQ(item.alarm.alarmcnt.c_str(), "1");
  item.set_owner("5");
  item.set_field("alarm", "1");
  item.set_field("alarmcnt", "4");
  item.set_field("srcattcnt", "2");
  item.set_field("subject", "s");
  item.set_field("syear", "2026");
  item.clear();
  EXPECT_STREQ(item.alarm.alarm.c_str(), "1");
  EXPECT_STREQ(item.alarm.alarmcnt.c_str(), "1");
  EXPECT_STREQ(item.alarminterval.c_str(), "4");
  EXPECT_STREQ(item.srcattcnt.c_str(), "2");
  EXPECT_STREQ(item.syear.c_str(), "2026");
  EXPECT_STREQ(item.owner.c_str(), "5");
  EXPECT_TRUE(item.subject.is_empty());
  std::string path;
  TodoRecord nobody;
  EXPECT_EQ(nobody.path(path), kNoOwner);
  EXPECT_EQ(nobody.attachment_dir(path), kNoOwner);
  // The directory is built from owner and id, so both have to be set before asking for it.
  item.set_id(4);
  ASSERT_EQ(item.attachment_dir(path), 0);
  EXPECT_EQ(path, base_ + "/file/user/5/todo/4");
  EXPECT_STREQ(item.clone()->owner.c_str(), "5");
}

// A list's filter reads the fields its keys name, as set_field finds them.
TEST_F(TodoRecordTest, StoredFieldsAreFoundByTheirKeys) {
  // Results are compared by address: the lookup must return the member of this very record,
  // through the const form as well, so that a filter sees its current value.
  TodoRecord item;
  const TodoRecord& fresh = item;
  struct Case {
    const char* key;
    const FieldValue* field;
  } cases[] = {
      {"subject", &item.subject}, {"Entry", &item.entry}, {"owninfo", &item.owninfo}, {"sdate", &item.sdate},
      {"tagcolor", nullptr},  // reached through the tag, not by this key
      {"nosuchkey", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item.stored_field(c.key), c.field) << c.key;
    EXPECT_EQ(fresh.stored_field(c.key), c.field) << c.key;
  }
}

// The factory sets the owner for every record made, because path() answers kNoOwner without one.
TEST_F(TodoRecordTest, EveryKeySetReadsBackToTheSameBytes) {
  field_table_test::expect_round_trip(
      [] {
        auto item = std::make_unique<TodoRecord>();
        item->set_owner("5");
        return item;
      },
      {{"subject", "s"},        {"entry", "7"},       {"sdate", "20261201"},  {"edate", "20261215"},
       {"memo", "m"},           {"important", "1"},   {"complete", "1"},      {"cretime", "20261201101500"},
       {"fintime", "20261202101500"}, {"alarm", "1"}, {"alarmtime", "60"},    {"alarmcnt", "3"},
       {"tagcolor", "4"},       {"tagid", "2"},       {"warncnt", "w"},       {"srcid", "4"},
       {"srctarget", "9"},      {"owninfo", "1"},     {"srcattcnt", "2"},     {"otherto", "3"},
       {"otherid", "11"},       {"othersts", "0"}});
}

// The date order is checked only when both dates are present, and equal dates pass: 20261215 to
// 20261214 is refused, 20261215 to 20261215 is not. A reminder that is switched on needs a lead
// time other than empty or 0.
TEST_F(TodoRecordTest, ValidationRefusesAndWritesNothing) {
  struct Case {
    const char* subject;
    const char* sdate;
    const char* edate;
    const char* alarm;
    const char* lead;
    int rc;
  };
  const Case cases[] = {
      {"s", "20261215", "20261214", "0", "", kTodoEndBeforeStart},
      {"s", "20261215", "", "0", "", 0},
      {"s", "", "20261214", "0", "", 0},
      {"s", "20261215", "20261215", "0", "", 0},
      {"", "", "", "0", "", kRequiredEmpty},
      {"s", "", "", "1", "", kAlarmNoLeadTime},
      {"s", "", "", "1", "0", kAlarmNoLeadTime},
      {"s", "", "", "1", "30", 0},
  };
  for (const Case& c : cases) {
    put_lines("user/5/todo/todo", "object 1\nsubject=old\nentry=5\nend\n");
    const std::string before = get("user/5/todo/todo");
    TodoRecord item;
    item.set_owner("5");
    // The base class setter is called on purpose: the subject's own setter refuses an empty text,
    // which would then never reach the validation in write_fields.
    item.subject.FieldValue::set(c.subject);
    item.set_field("entry", "5");
    item.set_field("sdate", c.sdate);
    item.set_field("edate", c.edate);
    item.set_field("alarm", c.alarm);
    // Overwrites the default lead time of 4320, without which the cases with an empty lead would
    // pass.
    item.alarm.alarmtime.set(c.lead);
    DataStore store;
    EXPECT_EQ(store.update(item, 1), c.rc) << c.subject << c.sdate << "-" << c.edate << " " << c.alarm;
    if (c.rc != 0) {
      // Marking the store as failed makes the close discard the transaction, so the old bytes must
      // still be there.
      store.mark_failed();
      EXPECT_EQ(store.close_all_files(), 0);
      EXPECT_EQ(get("user/5/todo/todo"), before);
    }
  }
}

// A recipient's state is found by position: 5 is the second entry of otherto, so the second entry
// of othersts changes and the first stays 0. State 2 replaces only a 0, hence 1 stays 1 when 2 is
// sent, while 1 replaces a 3. The unknown key and object 5 must survive the rewrite.
TEST_F(TodoRecordTest, TellingTheSenderSetsOneRecipientsState) {
  struct Case {
    const char* state_before;
    const char* state;
    const char* want;
  };
  const Case cases[] = {
      {"0", "2", "0\n_item=2"}, {"1", "2", "0\n_item=1"}, {"1", "1", "0\n_item=1"},
      {"3", "1", "0\n_item=1"}, {"0", "0", "0\n_item=0"},
  };
  for (const Case& c : cases) {
    put_lines("user/9/todo/todo", std::string("object 4\nsubject=sent\nunknown=kept\nobject otherto\n_item=3\n_item=5\nend\n"
                                              "object othersts\n_item=0\n_item=") +
                                      c.state_before + "\nend\nend\nobject 5\nsubject=other\nend\n");
    ASSERT_EQ(TodoRecord::update_sender(4, "9", "5", c.state, nullptr), 0);
    EXPECT_EQ(get("user/9/todo/todo"),
              crlf(std::string("object 4\nsubject=sent\nunknown=kept\nobject otherto\n_item=3\n_item=5\nend\n"
                               "object othersts\n_item=") +
                   c.want + "\nend\nend\nobject 5\nsubject=other\nend\n"))
        << c.state_before << "->" << c.state;
  }
  // The file left by the last case holds only items 4 and 5. A sender who has deleted the item or
  // has no file is no error, and no file may be created for them.
  EXPECT_EQ(TodoRecord::update_sender(8, "9", "5", "2", nullptr), 0);  // no such item
  EXPECT_EQ(TodoRecord::update_sender(4, "10", "5", "2", nullptr), 0);  // no such file
  EXPECT_FALSE(there("user/10/todo/todo"));
  EXPECT_EQ(TodoRecord::update_sender(0, "9", "5", "2", nullptr), kMissingArgument);
  EXPECT_EQ(TodoRecord::update_sender(4, "9", "", "2", nullptr), kMissingArgument);
}

// Owner 5: item 1 open, 2 finished long ago with an attachment, a tag and
// reminders, 3 a received copy finished long ago, 4 finished after the
// cutoff, 6 completed without a finish time.
class TodoPurgeTest : public TodoRecordTest {
 protected:
  void SetUp() override {
    TodoRecordTest::SetUp();
    put_lines("user/5/todo/todo",
              "object 1\nsubject=open\ncomplete=0\nentry=5\nend\n"
              "object 2\nsubject=old\ncomplete=1\nfintime=20250101120000\nedate=20250101\ntagid=1\nalarm=1\n"
              "alarmtime=60\nalarmcnt=1\nentry=5\nobject attach\n_item=attach00001.txt\nend\nend\n"
              "object 3\nsubject=copy\ncomplete=1\nfintime=20250102120000\nsrcid=4\nsrctarget=9\nentry=9\nend\n"
              "object 4\nsubject=recent\ncomplete=1\nfintime=20261201120000\nentry=5\nend\n"
              "object 6\nsubject=undated\ncomplete=1\nentry=5\nend\n");
    put_lines("user/9/todo/todo", "object 4\nsubject=sent\nobject otherto\n_item=5\nend\nobject othersts\n_item=0\nend\nend\n");
    put_lines("user/5/tag/index", "object 1\n_lastid=1\n_item=1\nend\n");
    put_lines("user/5/tag/1/info", "object 1\nmid=7\ndid=2\nend\n");
    fs::create_directories(file_path("user/5/todo/2"));
    std::ofstream(file_path("user/5/todo/2/attach00001.txt")) << "a";
    // Item 1 is open and has an attachment too, to show that the purge removes only the
    // directories of dropped items.
    fs::create_directories(file_path("user/5/todo/1"));
    std::ofstream(file_path("user/5/todo/1/attach00001.txt")) << "b";
    // Files the reminder of item 2: 10:00 on 20250101 less a lead of 60 minutes is 09:00, which
    // gives the spool directory 2025/0101/09/00 read by the tests below.
    AlarmEntry work;
    work.recipients.set("5");
    AlarmSettings s;
    s.set_field("alarm", "1");
    s.set_field("alarmtime", "60");
    ASSERT_EQ(work.add_series(kAlarmEntryType, kAlarmKindTodo, "5", "uid=5&id=2", "20250101", "1000", s), 0);
  }
  // Surviving records keep their ids and order; nothing is renumbered to fill the gaps left by 2
  // and 3.
  const char* const kAfter =
      "object 1\nsubject=open\ncomplete=0\nentry=5\nend\n"
      "object 4\nsubject=recent\ncomplete=1\nfintime=20261201120000\nentry=5\nend\n"
      "object 6\nsubject=undated\ncomplete=1\nentry=5\nend\n";
};

TEST_F(TodoPurgeTest, WithoutACutoffEveryRecordStays) {
  const Snapshot before = snapshot();
  ASSERT_EQ(todo_purge("5", 0), 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(todo_purge("7", 20260101), 0);  // no file
}

// With the cutoff 20260101, items 2 and 3 (finished 20250101 and 20250102) go, and item 4
// (20261201) stays. Item 6 has no finish time to compare and stays although completed.
TEST_F(TodoPurgeTest, DropsOldCompletedItemsThenWhatTheyOwned) {
  ASSERT_EQ(todo_purge("5", 20260101), 0);
  EXPECT_EQ(get("user/5/todo/todo"), crlf(kAfter));
  expect_canonical("user/5/todo/todo");
  EXPECT_FALSE(fs::exists(file_path("user/5/todo/2")));
  EXPECT_TRUE(fs::exists(file_path("user/5/todo/1/attach00001.txt")));
  // Dropping copy 3 changes the state of recipient 5 in the sender's item 4 from 0 to 2.
  EXPECT_EQ(get("user/9/todo/todo"),
            crlf("object 4\nsubject=sent\nobject otherto\n_item=5\nend\nobject othersts\n_item=2\nend\nend\n"));
  EXPECT_FALSE(there("user/5/tag/1/info"));
  EXPECT_EQ(get("scheduler/alarm/2025/0101/09/00/2"), "");
  EXPECT_EQ(get("user/5/alarm/index"), crlf("object 1\nend\n"));
}

// The open handle plays another request using the sender's file and has to live until the purge
// returns. The purge still answers 0 and drops item 2; only the copy is kept, so a later purge can
// tell the sender.
TEST_F(TodoPurgeTest, ACopyWhoseSenderCannotBeToldStays) {
  platform::File held;
  ASSERT_EQ(platform::open_file(data("user/9/todo/todo"), platform::Share::U, platform::Disposition::OpenExisting, held),
            platform::Err::None);
  ASSERT_EQ(todo_purge("5", 20260101), 0);
  EXPECT_NE(get("user/5/todo/todo").find("object 3\r\n"), std::string::npos);
  EXPECT_EQ(get("user/5/todo/todo").find("object 2\r\n"), std::string::npos);
}

TEST_F(TodoPurgeTest, EveryFaultLeavesEveryFileAndAttachmentOrFinishesThePurge) {
  // The second function describes a finished purge: item 2 gone, item 1 and its attachment
  // untouched.
  inject_every_fault([] { return todo_purge("5", 20260101); },
                     [&] {
                       const std::string after = get("user/5/todo/todo");
                       EXPECT_EQ(after.find("object 2\r\n"), std::string::npos);
                       EXPECT_NE(after.find("object 1\r\n"), std::string::npos);
                       EXPECT_TRUE(fs::exists(file_path("user/5/todo/1/attach00001.txt")));
                     });
}

// Both ToDo files, the tag, the reminder's spool file and the user's alarm
// index commit as one: no reminder of a purged item stays filed. A fault at
// the sender's file (its open, read or backup) fails the whole purge: only
// a sender's file held by another request keeps its copy behind an answer of 0.
TEST_F(TodoPurgeTest, EveryFaultLeavesEveryFileOfThePurgeAllOldOrAllNew) {
  // Only the data tree is compared. Attachments lie under base_/file and are removed after the
  // commit, so they are not part of the all-or-nothing promise.
  EXPECT_GT(store_test::expect_all_or_nothing_at_every_fault(base_ + "/data", [] { return todo_purge("5", 20260101); }),
            0);
}

// A purge that dies at any call or is killed at any moment: after the next
// opens, every file old or every file new, no reminder of a purged item left.
TEST_F(TodoPurgeTest, APurgeThatDiesAtAnyCallOrIsKilledLeavesEveryFileOldOrEveryFileNew) {
  store_test::expect_old_or_new_after_every_death(store_test::DyingHelper{"todo_purge_helper", {base_}}, base_,
                                                  store_test::kill_rounds(20), 20260101, {},
                                                  [&](bool is_new, const std::string& what) {
                                                    // If the old files came back, the reminder of item 2
                                                    // rightly remains filed, so the spool is checked
                                                    // only for the new state.
                                                    if (!is_new) return;
                                                    EXPECT_EQ(get("scheduler/alarm/2025/0101/09/00/2"), "") << what;
                                                  });
}

}  // namespace
}  // namespace tlv
