/*
 * Checks the mail server setting by saving it, reading the file's text and loading it into a fresh
 * object. The password gets most of the attention: it must not appear plain in the file, must
 * survive a posted mask, and must keep its stored text until it really changes. The other tests
 * cover defaults, port checks at save time and the codes of the field setter.
 */
#include "records/mail_server_setting.h"

#include <gtest/gtest.h>

#include "records/codes.h"
#include "records/settings_test_support.h"

namespace tlv {
namespace {

using settings_test::crlf;

class MailServerSettingTest : public settings_test::SettingsTest {
 protected:
  // Saves a record holding `password` and returns the file's bytes.
  std::string save_with_password(const char* password) {
    // Works on an object of its own, as does the loading helper, so a password can pass between
    // them only through the file.
    MailServerSetting mail;
    mail.clear();
    EXPECT_EQ(mail.set_field("pop3server", "pop.example"), 0);
    EXPECT_EQ(mail.set_field("pop3pwd", password), 0);
    EXPECT_EQ(mail.save_as_record_one(), 0);
    return get("mailserver");
  }
  std::string loaded_password() {
    MailServerSetting mail;
    EXPECT_EQ(mail.load(), 0);
    return mail.pop3_password();
  }
};

TEST_F(MailServerSettingTest, MissingFileLoadsDefaults) {
  MailServerSetting mail;
  // A missing file is reported, yet the defaults are filled in. The "2" of pop3apop comes from its
  // value type, as the field table names no default for it.
  EXPECT_EQ(mail.load(), kMissing);
  EXPECT_STREQ(mail.timeout().c_str(), "3");
  EXPECT_STREQ(mail.pop3().c_str(), "110");
  EXPECT_STREQ(mail.smtp().c_str(), "25");
  EXPECT_STREQ(mail.mhmsgid().c_str(), "0");
  EXPECT_STREQ(mail.popbsmtp().c_str(), "0");
  EXPECT_STREQ(mail.pop3apop().c_str(), "2");
  EXPECT_EQ(mail.pop3_password(), "");
}

TEST_F(MailServerSettingTest, PasswordIsStoredScrambledOnly) {
  const std::string file = save_with_password("s3cret-pw");
  EXPECT_EQ(file.find("s3cret-pw"), std::string::npos);
  // The key must be present, or a password that was simply dropped would pass the check above.
  EXPECT_NE(file.find("pop3pwd="), std::string::npos);
  EXPECT_EQ(loaded_password(), "s3cret-pw");
}

TEST_F(MailServerSettingTest, PostedMaskKeepsOrReplacesThePassword) {
  struct Case {
    std::string posted;
    const char* after;  // the password after save and load; null: no "pop3pwd" in the file
  };
  // Fifteen, three and one asterisks count as the mask and keep the password. Sixteen are longer
  // than the mask and become the password themselves, and empty text removes the line from the
  // file.
  const Case cases[] = {
      {std::string(15, '*'), "old-secret"},
      {"***", "old-secret"},
      {"*", "old-secret"},
      {std::string(16, '*'), "****************"},
      {"new-secret", "new-secret"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Stores the old password again, since the case before may have replaced it.
    save_with_password("old-secret");
    MailServerSetting mail;
    ASSERT_EQ(mail.load(), 0);
    EXPECT_EQ(mail.set_field("POP3PWD", c.posted.c_str()), 0) << c.posted;
    ASSERT_EQ(mail.save_as_record_one(), 0);
    if (c.after == nullptr) {
      EXPECT_EQ(get("mailserver").find("pop3pwd"), std::string::npos);
    } else {
      EXPECT_EQ(loaded_password(), c.after) << c.posted;
    }
  }
}

TEST_F(MailServerSettingTest, SaveWithoutPasswordChangeKeepsTheStoredText) {
  // The note line is no key of this setting and must survive the save. Every other value is
  // written back as loaded, so the whole file can be compared, with only its line ends turned to
  // CRLF.
  const char* record =
      "object 1\n"
      "note=kept\n"
      "pop3server=pop.example\n"
      "pop3=995\n"
      "smtpserver=smtp.example\n"
      "smtp=587\n"
      "timeout=10\n"
      "mhmsgid=1\n"
      "popbsmtp=1\n"
      "pop3apop=1\n"
      "pop3uid=mailer\n"
      "pop3pwd=notAScrambledText\n"
      "end\n";
  put_lines("mailserver", record);
  MailServerSetting mail;
  ASSERT_EQ(mail.load(), 0);
  ASSERT_EQ(mail.set_field("pop3pwd", "***************"), 0);
  ASSERT_EQ(mail.set_field("timeout", "10"), 0);
  ASSERT_EQ(mail.save_as_record_one(), 0);
  EXPECT_EQ(get("mailserver"), crlf(record));

  // A real scrambled text is not scrambled anew either.
  const std::string scrambled = save_with_password("secret");
  MailServerSetting reloaded;
  ASSERT_EQ(reloaded.load(), 0);
  // Posting the password already held is no change, so the scrambled text in the file stays
  // identical.
  ASSERT_EQ(reloaded.set_field("pop3pwd", "secret"), 0);
  ASSERT_EQ(reloaded.save_as_record_one(), 0);
  EXPECT_EQ(get("mailserver"), scrambled);

  // A stored password of any length is written back as it was read.
  const std::string long_text = "object 1\npop3pwd=" + std::string(400, 'A') + "\nend\n";
  put_lines("mailserver", long_text);
  MailServerSetting again;
  ASSERT_EQ(again.load(), 0);
  ASSERT_EQ(again.save_as_record_one(), 0);
  EXPECT_NE(get("mailserver").find(std::string(400, 'A')), std::string::npos);
}

TEST_F(MailServerSettingTest, PortsAreTrimmedAndMustBeIntegers) {
  MailServerSetting mail;
  mail.clear();
  ASSERT_EQ(mail.set_field("pop3", "110 \r\n"), 0);
  ASSERT_EQ(mail.save_as_record_one(), 0);
  // The trimming shows in the object as well as in the file.
  EXPECT_STREQ(mail.pop3().c_str(), "110");
  EXPECT_NE(get("mailserver").find("pop3=110\r\n"), std::string::npos);

  const std::string before = get("mailserver");
  // A letter, a lone minus, a fraction and a leading blank: only trailing blanks are trimmed. The
  // setter takes them all, and only the save refuses them, leaving the file as it was.
  for (const char* bad : {"11a", "-", "1.5", " 25"}) {
    MailServerSetting next;
    ASSERT_EQ(next.load(), 0);
    ASSERT_EQ(next.set_field("smtp", bad), 0);
    EXPECT_EQ(next.save_as_record_one(), kNotAllowed) << bad;
    EXPECT_EQ(get("mailserver"), before) << bad;
  }
  MailServerSetting empty_port;
  ASSERT_EQ(empty_port.load(), 0);
  ASSERT_EQ(empty_port.set_field("pop3", ""), 0);
  // The port check asks only for an integer, so a negative one passes, and so does an empty port.
  ASSERT_EQ(empty_port.set_field("smtp", "-25"), 0);
  EXPECT_EQ(empty_port.save_as_record_one(), 0);
}

TEST_F(MailServerSettingTest, SetFieldRules) {
  struct Case {
    const char* key;
    const char* text;
    int code;
  };
  // One byte over the limit and exactly at it: 86 bytes are refused, 85 accepted.
  const std::string long_password(MailServerSetting::kPasswordMax + 1, 'p');
  const std::string longest_password(MailServerSetting::kPasswordMax, 'p');
  for (const Case& c : {Case{"timeout", "-5", kNegativeTimeout}, Case{"TimeOut", "30", 0}, Case{"timeout", "x", kNotNumber},
                        Case{"mhmsgid", "checked", 0}, Case{"popbsmtp", "2", kNotAllowed}, Case{"pop3apop", "any", 0},
                        Case{"pop3pwd", long_password.c_str(), kTooLong}, Case{"pop3pwd", longest_password.c_str(), 0},
                        Case{"pop3server", "pop", 0}, Case{"imap", "x", kUnknownKey}}) {
    MailServerSetting mail;
    mail.clear();
    EXPECT_EQ(mail.set_field(c.key, c.text), c.code) << c.key << "=" << c.text;
  }
  MailServerSetting mail;
  mail.clear();
  mail.set_field("timeout", "-5");
  EXPECT_STREQ(mail.timeout().c_str(), "-5");
  mail.set_field("pop3pwd", "kept");
  // The length is tested before anything is stored, so the refused text leaves "kept" in place,
  // unlike the refused timeout above.
  mail.set_field("pop3pwd", long_password.c_str());
  EXPECT_EQ(mail.pop3_password(), "kept");
}

TEST_F(MailServerSettingTest, LongestPasswordSurvivesSaveAndLoad) {
  // At up to three stored characters per byte, 85 bytes need at most 255, so the longest password
  // must come back uncut.
  const std::string longest(MailServerSetting::kPasswordMax, 'q');
  save_with_password(longest.c_str());
  EXPECT_EQ(loaded_password(), longest);
}

}  // namespace
}  // namespace tlv
