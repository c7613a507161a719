/*
 * Checks the office record as a stored file and as an object in memory. The file tests put a
 * record as text, load it or save over it, and compare the result with the expected lines; the
 * others call set_field and clear and look at the fields. Between them they pin the order of the
 * keys, the starting values and what a refused value leaves behind.
 */
#include "records/office_record.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"
#include "store/install_paths.h"

namespace tlv {
namespace {

using settings_test::crlf;

class OfficeRecordTest : public settings_test::SettingsTest {};

// "note" is a key the record does not know, placed between two known ones so that a rewrite must
// keep its position too.
constexpr const char* kOffice =
    "object 1\n"
    "Name=Example Co.\n"
    "note=kept\n"
    "Mail=info@example.com\n"
    "Url=http://example.com/\n"
    "Tel=03-0000-0000\n"
    "Fax=03-0000-0001\n"
    "Login=2\n"
    "loginimg=login.gif\n"
    "loginlogo=Login logo\n"
    "loginmime=image/gif\n"
    "topimg=top.png\n"
    "toplogo=Top logo\n"
    "topmime=image/png\n"
    "mailuse=0\n"
    "savepwdkind=2\n"
    "end\n";

TEST_F(OfficeRecordTest, RoundTripKeepsUnknownKeys) {
  put_lines("office", kOffice);
  OfficeRecord office;
  ASSERT_EQ(office.load(), 0);
  EXPECT_STREQ(office.name().c_str(), "Example Co.");
  EXPECT_STREQ(office.top_image().file_name.c_str(), "top.png");
  EXPECT_STREQ(office.login_image().mime_type.c_str(), "image/gif");
  ASSERT_EQ(office.save_as_record_one(), 0);
  // The whole file is compared, so a moved, lost or doubled line fails as well.
  EXPECT_EQ(get("office"), crlf(kOffice));
}

TEST_F(OfficeRecordTest, NewFileHoldsKeysInWriteOrder) {
  OfficeRecord office;
  ASSERT_EQ(office.set_field("NAME", "Co"), 0);
  ASSERT_EQ(office.set_field("topimg", "t.gif"), 0);
  ASSERT_EQ(office.set_field("SavePwdKind", "1"), 0);
  ASSERT_EQ(office.save_as_record_one(), 0);
  // Login=0 and mailuse=1 were not set above; they are the starting values. Fields still empty,
  // such as Mail, get no line, and "NAME" is written in the table's spelling.
  EXPECT_EQ(get("office"), crlf("object 1\nName=Co\nLogin=0\ntopimg=t.gif\nmailuse=1\nsavepwdkind=1\nend\n"));
}

TEST_F(OfficeRecordTest, NameIsRequired) {
  OfficeRecord office;
  EXPECT_EQ(office.set_field("Name", ""), kRequiredEmpty);
  EXPECT_EQ(office.save_as_record_one(), kRequiredEmpty);
  EXPECT_FALSE(there("office"));
  // A stored record without a name still loads.
  put_lines("office", "object 1\nMail=a@b\nend\n");
  ASSERT_EQ(office.load(), 0);
  EXPECT_STREQ(office.mail().c_str(), "a@b");
}

TEST_F(OfficeRecordTest, LoginOutsideItsChoicesFailsTheLoad) {
  put_lines("office", "object 1\nName=Co\nLogin=3\nend\n");
  OfficeRecord office;
  EXPECT_EQ(office.load(), kMissing);
  // The refused text stays in the field, both after a load and after set_field below. The
  // password-saving kind differs: in SetFieldRules a refused "3" leaves it empty.
  EXPECT_STREQ(office.login().c_str(), "3");
  EXPECT_EQ(office.set_field("login", "1"), 0);
  EXPECT_EQ(office.set_field("Login", "x"), kMissing);
  EXPECT_STREQ(office.login().c_str(), "x");
}

TEST_F(OfficeRecordTest, SetFieldRules) {
  struct Case {
    const char* key;
    const char* text;
    int code;
  };
  // Held in a variable because a Case keeps just the pointer, which must stay good through the
  // loop.
  const std::string long_name(127, 'a');
  for (const Case& c : {Case{"savepwdkind", "3", kNotAllowed}, Case{"mailuse", "checked", 0}, Case{"mailuse", "2", kNotAllowed},
                        Case{"toplogo", long_name.c_str(), kTooLong}, Case{"Tel", "012", 0}, Case{"address", "x", kUnknownKey}}) {
    // A new record for each case, so that no case sees what an earlier one stored.
    OfficeRecord office;
    EXPECT_EQ(office.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
  }
  OfficeRecord office;
  office.set_field("savepwdkind", "3");
  EXPECT_TRUE(office.savepwdkind().is_empty());
}

TEST_F(OfficeRecordTest, ClearResetsCompanyFieldsOnly) {
  OfficeRecord office;
  ASSERT_EQ(office.set_field("Name", "Co"), 0);
  ASSERT_EQ(office.set_field("Login", "2"), 0);
  ASSERT_EQ(office.set_field("topimg", "t.gif"), 0);
  ASSERT_EQ(office.set_field("mailuse", "0"), 0);
  office.clear();
  EXPECT_TRUE(office.name().is_empty());
  // Login returns to "0", its cleared value, not to an empty text.
  EXPECT_STREQ(office.login().c_str(), "0");
  EXPECT_STREQ(office.top_image().file_name.c_str(), "t.gif");
  EXPECT_STREQ(office.mailuse().c_str(), "0");
}

TEST_F(OfficeRecordTest, ImagesLieInTheAttachmentDirectory) {
  OfficeRecord office;
  std::string dir;
  ASSERT_EQ(office.full_path(dir), 0);
  EXPECT_EQ(dir, app_directories().file + "/office");
  std::string path;
  ASSERT_EQ(office.path(path), 0);
  EXPECT_EQ(path, "office");
}

}  // namespace
}  // namespace tlv
