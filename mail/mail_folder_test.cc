// Mail folder records, the folder index with its defaults, and the message
// record with its folder sessions.
#include "mail/mail_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "mail/codes.h"
#include "mail/mail_receive_session.h"
#include "mail/mail_test_support.h"
#include "records/catalog.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using mail_test::crlf;

class FolderTest : public mail_test::MailTest {
 protected:
  // ASSERT_EQ leaves only this helper when it fails, so the calling test still runs on.
  void load_catalog() {
    std::filesystem::create_directories(base_ + "/local.jp");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // catalog is loaded from it.
    std::ofstream(base_ + "/local.jp/mail", std::ios::binary)
        << "mailxinbox Inbox\r\nmailxoutbox Sent\r\nmailxdust Waste\r\nmailxdraft Drafts\r\n";
    ASSERT_EQ(msg_load_catalog("mail"), 0);
  }
};

// A message record kept in a file of its own, to show what it reads and writes.
class FiledMessage : public MailMessage {
 public:
  // A plain MailMessage answers path with kNoPath, so it needs this override before it can be
  // loaded or stored. The id and owner play no part in the path.
  int path(std::string& out) const override {
    out = "msg/data";
    return 0;
  }
};

// The lines stand in the order of the field table, the size is beyond 32 bits, and "later" is a
// key no table knows; each would show up as a changed byte if the rewrite mishandled it.
TEST_F(FolderTest, FolderRecordRoundTripsByteIdenticalWithUnknownKeys) {
  const std::string text =
      crlf("object 2\nedit=true\nclosemail=3\nintg=0\nName=Work\ncount=4\nsize=123456789012\nlater=kept\nend\n");
  put("user/5/mail/2/info", text);
  MailFolderInfo info;
  ASSERT_EQ(info.set_owner("5"), 0);
  ASSERT_EQ(info.load_by_id(2), 0);
  EXPECT_STREQ(info.size().c_str(), "123456789012");
  DataStore store;
  ASSERT_EQ(store.update(info, 2), 0);
  ASSERT_EQ(store.close(info), 0);
  EXPECT_EQ(get("user/5/mail/2/info"), text);
}

// The reset after the read makes the count empty, and empty values get no line, so closemail,
// count and size all vanish while edit, intg and Name stay.
TEST_F(FolderTest, NegativeCountsAreReadEmptyAndLeftOut) {
  put("user/5/mail/2/info", crlf("object 2\nedit=true\nclosemail=-1\nintg=0\nName=Work\ncount=-3\nsize=-7\nend\n"));
  MailFolderInfo info;
  info.set_owner("5");
  ASSERT_EQ(info.load_by_id(2), 0);
  EXPECT_TRUE(info.count().is_empty());
  DataStore store;
  ASSERT_EQ(store.open_update(info, false), 0);
  ASSERT_EQ(store.write_object(info), 0);
  ASSERT_EQ(store.close(info), 0);
  EXPECT_EQ(get("user/5/mail/2/info"), crlf("object 2\nedit=true\nintg=0\nName=Work\nend\n"));
}

// The id -1 alone triggers the replacement; "Mine" in the record must not show.
TEST_F(FolderTest, DraftsFolderTakesTheCatalogName) {
  load_catalog();
  put("user/5/mail/-1/info", crlf("object -1\nName=Mine\nend\n"));
  MailFolderInfo info;
  info.set_owner("5");
  ASSERT_EQ(info.load_by_id(-1), 0);
  EXPECT_STREQ(info.name().c_str(), "Drafts");
}

TEST_F(FolderTest, UserWithoutIndexGetsTheFourDefaultFolders) {
  load_catalog();
  MailFolderIndex index;
  ASSERT_EQ(index.list_set_user_id("5"), 0);
  ASSERT_EQ(index.load(), 0);
  ASSERT_EQ(index.count(), 4);
  // The order is that of the defaults table, so drafts come last in spite of the id -1.
  const std::pair<int, const char*> expected[] = {{1, "Inbox"}, {2, "Sent"}, {3, "Waste"}, {-1, "Drafts"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(index.folder(i)->id(), expected[i].first);
    EXPECT_STREQ(index.folder(i)->name().c_str(), expected[i].second);
  }
  // Loading the defaults must not create anything on disk.
  EXPECT_FALSE(there("user/5/mail"));
  MailFolderIndex nobody;
  std::string path;
  EXPECT_EQ(nobody.path(path), kNoOwner);
}

// "intg" is in the table but closed to setting by key, so it answers like an unknown one. "name"
// is accepted for "Name", as case does not matter in keys.
TEST_F(FolderTest, FolderSetterRules) {
  struct Case {
    const char* key;
    const char* text;
    int rc;
  } cases[] = {{"intg", "1", kUnknownKey},  {"Name", "", kRequiredEmpty}, {"name", "Box", 0}, {"closemail", "2", 0},
               {"edit", "x", 0},    {"count", "x", kNotNumber}, {"other", "1", kUnknownKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A new record for each case keeps one case's value from affecting the next.
    MailFolderInfo info;
    int rc = info.set_field(c.key, c.text);
    // For a text that is no number only a refusal is required, not a certain code.
    if (c.rc == kNotNumber) {
      EXPECT_NE(rc, 0);
    } else {
      EXPECT_EQ(rc, c.rc);
    }
  }
  MailFolderInfo info;
  EXPECT_EQ(info.set_field("id", "7"), 0);
  EXPECT_EQ(info.id(), 7);
}

// Unlike the folder cases, these all go to one record, so the values checked after the loop are
// what the whole series leaves: "open" with "2" gives 0, and the empty priority gives "3".
TEST_F(FolderTest, MessageSetterRules) {
  MailMessage m;
  EXPECT_STREQ(m.priority.c_str(), "3");
  EXPECT_STREQ(m.togetall.c_str(), "0");
  struct Case {
    const char* key;
    const char* text;
    int rc;
  } cases[] = {{"open", "2", 0}, {"flag", "1", 0}, {"priority", "", 0}, {"textkind", "1", 0},
               {"textkind", "2", kNotAllowed}, {"subject", "Hi", 0}, {"nokey", "x", kUnknownKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(m.set_field(c.key, c.text), c.rc);
  }
  EXPECT_EQ(m.open, 0);
  EXPECT_EQ(m.flag, 1);
  EXPECT_STREQ(m.priority.c_str(), "3");
  EXPECT_STREQ(m.subject.c_str(), "Hi");
  std::string dir;
  EXPECT_EQ(m.attachment_dir(dir), kNoOwner);
  std::string path;
  EXPECT_EQ(m.path(path), kNoPath);
}

// The known keys from and subject are passed over on reading just like "unknown", and all three
// lines must survive the update.
TEST_F(FolderTest, MessageRecordRewriteKeepsEveryByte) {
  const std::string text = crlf("object 1\nfrom=a@x\nsubject=Hi\nunknown=kept\nend\n");
  put("msg/data", text);
  FiledMessage m;
  ASSERT_EQ(m.set_owner("5"), 0);
  ASSERT_EQ(m.load_by_id(1), 0);
  EXPECT_STREQ(m.from.c_str(), "");  // the fields belong to the mail pages' own files
  DataStore store;
  ASSERT_EQ(store.update(m, 1), 0);
  ASSERT_EQ(store.close(m), 0);
  EXPECT_EQ(get("msg/data"), text);
}

// Only the inbox has a list, so of the four default folders just place 0 gets a session. The last
// undeleted entry is uid-a, as uid-b is deleted, and so only the file of uid-a has to exist.
TEST_F(FolderTest, MessageOpensSessionsOnlyForFoldersWithAList) {
  put("user/5/mail/1/UIDL.log", "202401010000000001 uid-a 0 0 0 1\r\n202401010000000002 uid-b 1 0 1 1\r\n");
  put("user/5/mail/1/202401010000000001", "a");
  MailMessage m;
  ASSERT_EQ(m.set_owner("5"), 0);
  m.set_all_folders(true);
  ASSERT_EQ(m.open_sessions(true), 0);
  int open = 0;
  for (MailReceiveSession* s : m.sessions()) open += s != nullptr ? 1 : 0;
  EXPECT_EQ(open, 1);
  ASSERT_NE(m.sessions()[0], nullptr);
  EXPECT_EQ(m.sessions()[0]->current_file_name(), "202401010000000001");
  ASSERT_EQ(m.sessions()[0]->set_entry_flag(1), 0);
  ASSERT_EQ(m.write_sessions(), 0);
  // Only the flag set on uid-a changes, from 0 to 1; the line of uid-b is written back as it was.
  EXPECT_EQ(get("user/5/mail/1/UIDL.log"),
            "202401010000000001 uid-a 1 0 0 1\r\n202401010000000002 uid-b 1 0 1 1\r\n");
  m.close_sessions();
  EXPECT_EQ(m.current_session(), nullptr);
  EXPECT_TRUE(m.sessions().empty());
}

// A folder without a list has no session: the write of all folders passes
// over the inbox without one to the later folders, whose changes are saved.
TEST_F(FolderTest, WriteOfAllFoldersSavesTheListsAfterAFolderWithoutOne) {
  // No index is stored, so the open uses the default folders, and only ids 2 and 3 have lists.
  put("user/5/mail/2/UIDL.log", "202401010000000001 uid-a 0 0 0 1\r\n");
  put("user/5/mail/2/202401010000000001", "a");
  put("user/5/mail/3/UIDL.log", "202401010000000002 uid-b 0 0 0 1\r\n");
  put("user/5/mail/3/202401010000000002", "b");
  MailMessage m;
  ASSERT_EQ(m.set_owner("5"), 0);
  m.set_all_folders(true);
  ASSERT_EQ(m.open_sessions(true), 0);
  ASSERT_EQ(m.sessions().size(), 4u);  // inbox, sent, waste, drafts
  EXPECT_EQ(m.sessions()[0], nullptr);
  // These are places in the list, not folder ids: places 1 and 2 hold folders 2 and 3.
  for (std::size_t later : {1u, 2u}) {
    ASSERT_NE(m.sessions()[later], nullptr) << later;
    ASSERT_EQ(m.sessions()[later]->set_entry_flag(1), 0) << later;
  }
  ASSERT_EQ(m.write_sessions(), 0);
  EXPECT_EQ(get("user/5/mail/2/UIDL.log"), "202401010000000001 uid-a 1 0 0 1\r\n");
  EXPECT_EQ(get("user/5/mail/3/UIDL.log"), "202401010000000002 uid-b 1 0 0 1\r\n");
  // Passing over the inbox must not leave an empty list behind.
  EXPECT_FALSE(there("user/5/mail/1/UIDL.log"));
}

// The open succeeds although the folder's session was freed again. Writing then reports
// kRecvNoEntries, whereas a write of all folders passes over an empty place and returns 0.
TEST_F(FolderTest, OneFolderWithoutListHasNoCurrentSession) {
  MailMessage m;
  m.set_owner("5");
  m.set_folder_to_open(2);
  ASSERT_EQ(m.open_sessions(false), 0);
  EXPECT_EQ(m.current_session(), nullptr);
  EXPECT_EQ(m.write_sessions(), kRecvNoEntries);
}

}  // namespace
}  // namespace tlv
