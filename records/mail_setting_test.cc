/*
 * Runs the mail options and the mail count against data files, comparing whole file texts, so that
 * key order, number form and left-out keys are checked together. Tests plant a file with put, act
 * on a record object and look at the result with get or through a fresh object. Where a user's
 * record is meant, the user id is set before loading or saving, since it moves the path and
 * selects the keys.
 */
#include "records/mail_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "records/codes.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"

namespace tlv {
namespace {

class MailSettingTest : public store_test::StoreTest {
 protected:
  // The store lives only for this call, so it is gone before a test reads the file back.
  int save(MailSetting& s) {
    DataStore store;
    return store.save_single(s);
  }
  // Keeps the list's order, so a comparison also shows where an id was placed.
  std::vector<int> accounts(const MailSetting& s) {
    std::vector<int> ids;
    for (int i = 0; i < s.defacc.count(); ++i) ids.push_back(s.defacc.item(i)->id());
    return ids;
  }
};

TEST_F(MailSettingTest, NewSettingHoldsTheDefaults) {
  MailSetting s;
  EXPECT_STREQ(s.indent.c_str(), ">");
  for (const FieldValue* off : {&s.body, &s.mhmsgid, &s.brflg, &s.mailintg}) EXPECT_STREQ(off->c_str(), "0");
  for (const FieldValue* on : {&s.send, &s.sendsave, &s.sendlog, &s.recvlog, &s.pfilter, &s.mailuse}) {
    EXPECT_STREQ(on->c_str(), "1");
  }
  // Numbers without a default start empty, not 0; a system save still writes bodysize and brsize
  // as 0.
  for (const FieldValue* n : {&s.bodysize, &s.signdefault, &s.brsize}) EXPECT_TRUE(n->is_empty());
  EXPECT_STREQ(s.row_value().c_str(), "100");
  EXPECT_STREQ(s.keep_period().c_str(), "24");
  EXPECT_EQ(s.defacc.count(), 0);
  EXPECT_TRUE(s.is_system_record());
}

// The path is worked out at each call, so the same object moves to the user's file once the id is
// set.
TEST_F(MailSettingTest, PathFollowsTheOwner) {
  MailSetting s;
  std::string path;
  ASSERT_EQ(s.path(path), 0);
  EXPECT_EQ(path, "mail/setting");
  ASSERT_EQ(s.setting_set_user_id("12"), 0);
  ASSERT_EQ(s.path(path), 0);
  EXPECT_EQ(path, "user/12/mail/setting");
}

TEST_F(MailSettingTest, SetTakesEveryKeyWithoutRegardToCase) {
  MailSetting s;
  ASSERT_EQ(s.setting_set_user_id("4"), 0);
  EXPECT_EQ(s.set_field("BODYSIZE", "300"), 0);  // a system key, accepted on a user's record
  EXPECT_STREQ(s.bodysize.c_str(), "300");
  EXPECT_EQ(s.set_field("Indent", "| "), 0);
  EXPECT_STREQ(s.indent.c_str(), "| ");
  // A checkbox takes the word checked as 1, but refuses a word it does not know, as the sendlog
  // line below shows.
  EXPECT_EQ(s.set_field("mailuse", "checked"), 0);
  EXPECT_STREQ(s.mailuse.c_str(), "1");
  EXPECT_EQ(s.set_field("sendlog", "maybe"), kNotAllowed);
  EXPECT_EQ(s.set_field("brsize", "ten"), kNotNumber);
  EXPECT_EQ(s.set_field("ROW", "20"), 0);
  EXPECT_STREQ(s.row_value().c_str(), "20");
  EXPECT_EQ(s.set_field("save", "-1"), kNotAllowed);
  // One letter more than the row key: keys must match whole, and the user id cannot be set by key
  // at all.
  EXPECT_EQ(s.set_field("rows", "5"), kUnknownKey);
  EXPECT_EQ(s.set_field("owner", "5"), kUnknownKey);
}

// Setting defacc adds to the list instead of replacing it. The second 3 is accepted with 0 but
// neither repeated nor moved, so 3, 7, 3, 1 gives 3, 7, 1.
TEST_F(MailSettingTest, DefaultAccountsAreAddedOnceAtTheEnd) {
  MailSetting s;
  for (const char* id : {"3", "7", "3", "1"}) EXPECT_EQ(s.set_field("defacc", id), 0);
  EXPECT_EQ(accounts(s), (std::vector<int>{3, 7, 1}));
}

// Four values are set that must not show up in the file: the two log flags, and defacc and
// signdefault, which belong to users. The empty brsize is written as 0 and passes because brflg is
// 0.
TEST_F(MailSettingTest, SystemRecordWritesItsKeysAndNeverTheLogFlags) {
  MailSetting s;
  s.sendlog.set("0");
  s.recvlog.set("0");
  s.set_field("defacc", "2");
  s.signdefault.set("3");
  ASSERT_EQ(save(s), 0);
  EXPECT_EQ(get("mail/setting"),
            "object 1\r\nsend=1\r\nsendsave=1\r\nindent=>\r\nbody=0\r\npfilter=1\r\nbodysize=0\r\nbrflg=0\r\n"
            "brsize=0\r\nmailintg=0\r\nmailuse=1\r\nrow=100\r\nsave=24\r\nend\r\n");
}

TEST_F(MailSettingTest, UserRecordWritesNoSystemKeys) {
  MailSetting s;
  ASSERT_EQ(s.setting_set_user_id("12"), 0);
  s.set_field("defacc", "5");
  s.set_field("defacc", "2");
  s.signdefault.set("3");
  s.bodysize.set("400");
  // With the size still empty, this flag would make a system record fail to save.
  s.brflg.set("1");  // no break-size rule for a user's record
  s.sendlog.set("0");
  ASSERT_EQ(save(s), 0);
  // The account list is first in the key table, yet it is stored as a sub-object after the plain
  // keys, in the order 5, 2 in which the ids were added.
  EXPECT_EQ(get("user/12/mail/setting"),
            "object 1\r\nsend=1\r\nsendsave=1\r\nindent=>\r\nbody=0\r\nmailuse=1\r\nsigndefault=3\r\n"
            "mhmsgid=0\r\nrow=100\r\nobject defacc\r\n_item=5\r\n_item=2\r\nend\r\nend\r\n");
}

TEST_F(MailSettingTest, BreakSizeOfTheSystemRecordMustLieIn30To250) {
  struct Case {
    const char* brflg;
    const char* brsize;
    int rc;
  } cases[] = {
      {"1", "29", kBadBreakSize}, {"1", "30", 0}, {"1", "250", 0}, {"1", "251", kBadBreakSize},
      {"1", "", kBadBreakSize},   {"0", "5", 0},  {"0", "999", 0},
  };
  // The cases share one file, so after a refusal it may still hold an earlier case's text; the
  // content is therefore checked only where the save succeeds.
  for (const Case& c : cases) {
    MailSetting s;
    s.brflg.set(c.brflg);
    s.brsize.set(c.brsize);
    EXPECT_EQ(save(s), c.rc) << c.brflg << " " << c.brsize;
    if (c.rc == 0) {
      // The line end is part of the search, so that a size of 5 could not be matched by a longer
      // number such as 50.
      EXPECT_NE(get("mail/setting").find("brsize=" + std::to_string(s.brsize.as_int()) + "\r\n"), std::string::npos);
    }
  }
}

// The size check comes after several keys have been put, send among them. The planted send=0
// differs from the object's default 1, so a partly written record would show.
TEST_F(MailSettingTest, ARefusedBreakSizeLeavesTheFileAsItWas) {
  const std::string before = "object 1\r\nsend=0\r\nend\r\n";
  put("mail/setting", before);
  MailSetting s;
  s.brflg.set("1");
  s.brsize.set("10");
  EXPECT_EQ(save(s), kBadBreakSize);
  EXPECT_EQ(get("mail/setting"), before);
}

// The same text lies under both paths, so a difference between the two objects comes only from the
// kind of record. Skipped keys keep their cleared state: the system record has mhmsgid 0 although
// the file says 1, and the user's bodysize stays empty.
TEST_F(MailSettingTest, ReadsTheKeysOfItsKindOfRecord) {
  const std::string record =
      "object 1\r\nsend=0\r\nsendlog=0\r\nrecvlog=0\r\nindent=#\r\nbodysize=80\r\nmailintg=1\r\n"
      "signdefault=4\r\nmhmsgid=1\r\nbrflg=1\r\nbrsize=100\r\nrow=30\r\nsave=12\r\n"
      "object defacc\r\n_item=6\r\n_item=9\r\nend\r\nend\r\n";
  put("mail/setting", record);
  put("user/5/mail/setting", record);

  MailSetting system;
  ASSERT_EQ(system.load(), 0);
  EXPECT_STREQ(system.send.c_str(), "0");
  // The log switches are read from the file even though a save leaves them out.
  EXPECT_STREQ(system.sendlog.c_str(), "0");
  EXPECT_STREQ(system.recvlog.c_str(), "0");
  EXPECT_STREQ(system.indent.c_str(), "#");
  EXPECT_STREQ(system.bodysize.c_str(), "80");
  EXPECT_STREQ(system.mailintg.c_str(), "1");
  EXPECT_TRUE(system.signdefault.is_empty());
  EXPECT_STREQ(system.mhmsgid.c_str(), "0");
  EXPECT_STREQ(system.brsize.c_str(), "100");
  EXPECT_STREQ(system.row_value().c_str(), "30");
  EXPECT_EQ(accounts(system), (std::vector<int>{6, 9}));

  MailSetting user;
  ASSERT_EQ(user.setting_set_user_id("5"), 0);
  ASSERT_EQ(user.load(), 0);
  EXPECT_TRUE(user.bodysize.is_empty());
  EXPECT_STREQ(user.mailintg.c_str(), "0");
  EXPECT_STREQ(user.signdefault.c_str(), "4");
  EXPECT_STREQ(user.mhmsgid.c_str(), "1");
  // brflg is read for a user too, though only the system record writes it.
  EXPECT_STREQ(user.brflg.c_str(), "1");
  EXPECT_EQ(accounts(user), (std::vector<int>{6, 9}));
}

// Loading falls back to the system file but keeps the user id, so the save that follows goes to
// the user's own path. The values taken over, indent and mailuse, are then stored there; bodysize
// is not, being a system key. An empty account list still leaves its sub-object in the file.
TEST_F(MailSettingTest, UserWithoutAFileReadsTheSystemRecordAndSavesHisOwn) {
  put("mail/setting", "object 1\r\nindent=%\r\nmailuse=0\r\nbodysize=80\r\nend\r\n");
  MailSetting s;
  ASSERT_EQ(s.setting_set_user_id("7"), 0);
  ASSERT_EQ(s.load(), 0);
  EXPECT_STREQ(s.indent.c_str(), "%");
  EXPECT_STREQ(s.mailuse.c_str(), "0");
  EXPECT_STREQ(s.owner().c_str(), "7");
  ASSERT_EQ(save(s), 0);
  EXPECT_EQ(get("user/7/mail/setting"),
            "object 1\r\nsend=1\r\nsendsave=1\r\nindent=%\r\nbody=0\r\nmailuse=0\r\nmhmsgid=0\r\nrow=100\r\n"
            "object defacc\r\nend\r\nend\r\n");
}

// ---- MailCount -------------------------------------------------------------------

TEST_F(MailSettingTest, StoringTheCountOfANewUserCreatesRecordOne) {
  // The first store finds no record and inserts one; the second replaces it. Since the whole text
  // is compared, a second record added by mistake would fail the test.
  MailCount count;
  EXPECT_EQ(count.store("12", 5), 0);
  EXPECT_EQ(get("user/12/mail/count"), "object 1\r\ncount=5\r\nend\r\n");
  MailCount again;
  EXPECT_EQ(again.store("12", 17), 0);
  EXPECT_EQ(get("user/12/mail/count"), "object 1\r\ncount=17\r\nend\r\n");

  MailCount read;
  ASSERT_EQ(read.record_set_user_id("12"), 0);
  ASSERT_EQ(read.load(), 0);
  EXPECT_STREQ(read.count.c_str(), "17");
  EXPECT_EQ(read.id(), 1);
}

TEST_F(MailSettingTest, CountWithoutOwnerHasNoPath) {
  MailCount count;
  std::string path;
  EXPECT_EQ(count.path(path), kNoOwner);
  EXPECT_EQ(count.load(), kNoOwner);
  // An empty user id passes the setter and fails later for want of a path, while letters are
  // refused by the setter itself, hence the two codes.
  EXPECT_EQ(count.store("", 3), kNoOwner);
  EXPECT_EQ(count.store("abc", 3), kNotNumber);
  EXPECT_EQ(count.set_field("count", "3"), kUnknownKey);
}

// Unlike the options, the count has no system record to fall back on.
TEST_F(MailSettingTest, CountOfAUserWithoutFileIsMissing) {
  MailCount count;
  ASSERT_EQ(count.record_set_user_id("3"), 0);
  EXPECT_EQ(count.load(), kMissing);
  EXPECT_TRUE(count.count.is_empty());
}

// Only the count line is rewritten; a key this class does not know stays in the record. The new
// value 0 is written out, not treated as empty.
TEST_F(MailSettingTest, StoringKeepsOtherKeysOfRecordOne) {
  put("user/12/mail/count", "object 1\r\ncount=2\r\nlast=x\r\nend\r\n");
  MailCount count;
  EXPECT_EQ(count.store("12", 0), 0);
  EXPECT_EQ(get("user/12/mail/count"), "object 1\r\ncount=0\r\nlast=x\r\nend\r\n");
}

}  // namespace
}  // namespace tlv
