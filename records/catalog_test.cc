/*
 * Checks catalog loading, lookup, formatting and line parsing, mostly against files in a temporary
 * installation. Building the fixture's TestInstallation resets the process-wide catalog, so a
 * CatalogTest starts with no entries and the language "jp", then loads what it needs and compares
 * the answers of the msg_ functions. Expected lengths count Shift_JIS bytes, in which the Japanese
 * characters used here take two each. The line parsing test works on strings alone.
 */
#include "records/catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "records/catalog_test_support.h"
#include "records/codes.h"
#include "store/dates_test_support.h"
#include "store/install_paths.h"

namespace tlv {
namespace {

// Repeats whole strings, so a two-byte character stays intact; n of 0 or less gives an empty
// string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtest skips the test body once SetUp has recorded a fatal failure, so no test runs against a
    // half-made installation.
    ASSERT_TRUE(install_.ok());
    install_.install_fixture("catalog_com.txt", "com");
    install_.install_fixture("catalog_message.txt", "message");
  }

  // Built before SetUp runs and destroyed after the test, which resets the catalog and the
  // directories at both ends.
  testsupport::TestInstallation install_;
};

TEST_F(CatalogTest, LoadsKeysAndTextsOfAShiftJisFileWithCrLf) {
  ASSERT_EQ(msg_load_catalog("com"), 0);
  ASSERT_NE(msg_text("comxmenu"), nullptr);
  EXPECT_STREQ(msg_text("comxmenu"), "メニュー 一覧 表示");  // inner blanks kept, tab ends
  EXPECT_STREQ(msg_text("comindented"), "値");
  EXPECT_STREQ(msg_text("comkeyonly"), "");
  EXPECT_STREQ(msg_text("comhash"), "");
  EXPECT_EQ(msg_text("#"), nullptr);
  EXPECT_EQ(msg_text("# comment line"), nullptr);
  EXPECT_EQ(msg_text("nosuchkey"), nullptr);
  EXPECT_EQ(msg_text(nullptr), nullptr);
}

TEST_F(CatalogTest, LookupIgnoresAsciiCaseAndTheFirstEntryWins) {
  ASSERT_EQ(msg_load_catalog("com"), 0);
  // Comparing pointers, not contents, shows that the three spellings reach the very same entry.
  EXPECT_EQ(msg_text("COMXMENU"), msg_text("comxmenu"));
  EXPECT_EQ(msg_text("ComXMenu"), msg_text("comxmenu"));
  EXPECT_STREQ(msg_text("comdup"), "first");
  // A catalog loaded later does not override, and texts handed out before
  // stay valid.
  const char* before = msg_text("comxmenu");
  // The upper-case COMDUP counts as the same key as comdup, so its text "third" must stay hidden
  // behind the entry loaded earlier.
  install_.write_catalog("more", "COMDUP\tthird\r\ncommore\tmore\r\n");
  ASSERT_EQ(msg_load_catalog("more"), 0);
  EXPECT_STREQ(msg_text("comdup"), "first");
  EXPECT_STREQ(msg_text("commore"), "more");
  EXPECT_EQ(msg_text("comxmenu"), before);
  EXPECT_STREQ(before, "メニュー 一覧 表示");
}

TEST_F(CatalogTest, LongLineIsReadAsSeveralAndItsValueCutOnACharacter) {
  ASSERT_EQ(msg_load_catalog("com"), 0);
  // The first 510 bytes of the line form one line (the 511th byte begins a
  // character); its value is cut to 255 bytes without halving a character.
  EXPECT_EQ(std::string(msg_text("comlong")), repeat("表", 127));
  // The rest of the line is a line of its own whose key is too long.
  EXPECT_STREQ(msg_text("comafterlong"), "ok");
  EXPECT_EQ(message_catalog().size(), 19u);
}

TEST_F(CatalogTest, MissingCatalogAndFreeing) {
  EXPECT_EQ(msg_load_catalog("nosuch"), kCatalogOpenFailed);
  ASSERT_EQ(msg_load_catalog("com"), 0);
  // This call fills the week-day caches, so that the null after msg_free_catalog proves they were
  // emptied and not merely never filled.
  EXPECT_STREQ(msg_weekday_name(3), "水曜日");
  EXPECT_EQ(msg_free_catalog(), 0);
  EXPECT_EQ(msg_text("comxmenu"), nullptr);
  EXPECT_EQ(msg_weekday_name(3), nullptr);  // the caches went with the catalog
  // Names of a catalog loaded after a lookup that found none are found.
  install_.write_catalog("days", "comweekthursday\t木曜日\r\n");
  // The lookup of day 3 above found nothing on an empty catalog; that result must not be
  // remembered as final, or Thursday would stay null here.
  ASSERT_EQ(msg_load_catalog("days"), 0);
  EXPECT_STREQ(msg_weekday_name(4), "木曜日");
  EXPECT_EQ(msg_short_weekday_name(4), nullptr);
  // Days run from 0 (Sunday) to 6, so 7 is the first one out of range.
  EXPECT_EQ(msg_weekday_name(7), nullptr);
}

TEST_F(CatalogTest, CatalogPathUsesTheLanguage) {
  std::string path;
  msg_catalog_path("com", path);
  // No language has been set yet, so the path shows the default "jp".
  EXPECT_EQ(path, install_.base() + "/local.jp/com");
  EXPECT_EQ(message_catalog().set_language("en"), 0);
  msg_catalog_path("com", path);
  EXPECT_EQ(path, install_.base() + "/local.en/com");
  // A stray lead byte hides no slash.
  for (const char* bad : {"../x", "en/..", "a\\b", "c:", "e\nn", "x\x82/.."}) {
    EXPECT_EQ(message_catalog().set_language(bad), kBadLanguage) << bad;
  }
  // Six refusals later the language set before them is still in force.
  EXPECT_EQ(message_catalog().language(), "en");
}

TEST_F(CatalogTest, FormatSubstitutesOnlyTheTextArgument) {
  ASSERT_EQ(msg_load_catalog("com"), 0);
  std::string out = "old";
  // The returned pointer and out carry the same text when a substitution is made.
  EXPECT_STREQ(msg_format("comfmt", "12", out, 256), "合計12件");
  EXPECT_EQ(out, "合計12件");
  // Conversions other than %s stay as written; a second %s has no argument.
  EXPECT_STREQ(msg_format("comevil", "x", out, 256), "%nx%d % 100%");
  // Cut to size - 1 bytes on a character boundary.
  EXPECT_STREQ(msg_format("comfmt", "12", out, 4), "合");
  // Size 3 leaves exactly the 2 bytes of the first character.
  EXPECT_STREQ(msg_format("comfmt", "12", out, 3), "合");
  // Without an argument the catalog text itself comes back.
  EXPECT_STREQ(msg_format("comfmt", nullptr, out, 256), msg_text("comfmt"));
  EXPECT_EQ(out, "");
  // The old content makes it visible whether a failing call empties out or leaves it alone.
  out = "old";
  EXPECT_EQ(msg_format("nosuchkey", "x", out, 256), nullptr);
  EXPECT_EQ(out, "");
  out = "old";
  // The text of comfmt is 8 bytes long (three characters and "%s"), so 8,184 more reach the limit
  // of 8,192 and are refused; with one byte less the sum is 8,191 and passes.
  EXPECT_EQ(msg_format("comfmt", std::string(8192 - 8, 'a').c_str(), out, 256), nullptr);
  EXPECT_EQ(out, "");
  EXPECT_NE(msg_format("comfmt", std::string(8192 - 9, 'a').c_str(), out, 256), nullptr);
  out = "old";
  EXPECT_EQ(msg_format("comfmt", "x", out, 0), nullptr);
  EXPECT_EQ(out, "old");
}

// One date formatting call: with a strftime format, or with a catalog key.
struct DateCase {
  // The two kinds ending in With take format_or_key as the strftime format itself; the other two
  // look it up in the catalog.
  enum Kind { kDateWith, kDate, kDateTimeWith, kDateTime } kind;
  const char* format_or_key;
  const char* text;
  int size;
  const char* expected;
};

void format_case(const DateCase& c, std::string& out) {
  switch (c.kind) {
    case DateCase::kDateWith:
      return msg_format_date_with(c.format_or_key, c.text, out, c.size);
    case DateCase::kDate:
      return msg_format_date(c.format_or_key, c.text, out, c.size);
    case DateCase::kDateTimeWith:
      return msg_format_datetime_with(c.format_or_key, c.text, out, c.size);
    case DateCase::kDateTime:
      return msg_format_datetime(c.format_or_key, c.text, out, c.size);
  }
}

TEST_F(CatalogTest, DatesGetTheCatalogsWeekdayNames) {
  ASSERT_EQ(msg_load_catalog("com"), 0);
  // The sizes 7 and 8 straddle the limit for a replaced name: the Japanese Sunday has 6 bytes,
  // which is not below 7 - 1 but is below 8 - 1. A null format copies the date text itself, cut to
  // size - 1 bytes, so size 9 keeps the 8 digits of the date. A time of four digits gets 00 as its
  // seconds.
  const DateCase cases[] = {
      {DateCase::kDateWith, "%A", "20040811", 64, "水曜日"},
      {DateCase::kDateWith, "%a %d", "20040811", 64, "水 11"},
      {DateCase::kDate, "comymd", "20040811", 64, "2004年08月11日(水)"},
      {DateCase::kDateTime, "comstamp", "20040815093005", 64, "2004/08/15 09:30:05 日曜日"},
      {DateCase::kDateTime, "comstamp", "200408150930", 64, "2004/08/15 09:30:00 日曜日"},
      // The catalog has no Thursday: the English name stays.
      {DateCase::kDateWith, "%A", "20040812", 64, "Thursday"},
      // Only the first name searched for (Sunday before Wednesday) is replaced.
      {DateCase::kDateWith, "%A Sunday", "20040811", 64, "Wednesday 日曜日"},
      {DateCase::kDateWith, "%j", "20041231", 64, "366"},
      // A localised name must stay shorter than size - 1 bytes.
      {DateCase::kDateWith, "%A", "20040815", 7, "Sunday"},
      {DateCase::kDateWith, "%A", "20040815", 8, "日曜日"},
      {DateCase::kDate, "nosuchkey", "20040811", 64, ""},
      {DateCase::kDateWith, "%A", nullptr, 64, ""},
      {DateCase::kDateTimeWith, nullptr, "20040811093000", 64, "20040811093000"},
      {DateCase::kDateTimeWith, nullptr, "20040811093000", 9, "20040811"},
      {DateCase::kDateTime, "nosuchkey", "20040811093000", 64, ""},
      {DateCase::kDateWith, "%A", "20040811", 0, "old"},
      // A date that is empty or not digits formats as nothing.
      {DateCase::kDateWith, "%A %Y/%m/%d", "", 64, ""},
      {DateCase::kDateWith, "%A %Y/%m/%d", "2004/08/11", 64, ""},
      {DateCase::kDateWith, "%Y", "2004", 64, ""},
      {DateCase::kDate, "comymd", "", 64, ""},
      {DateCase::kDateTime, "comstamp", "", 64, ""},
      {DateCase::kDateTime, "comstamp", "2004081x093005", 64, ""},
  };
  for (const DateCase& c : cases) {
    // Starting from "old" separates the rows that must empty out from the row with size 0, which
    // must not touch it.
    std::string out = "old";
    format_case(c, out);
    // The rows share this one check, so the message names the format, date and size of the row
    // that failed.
    EXPECT_EQ(out, c.expected) << (c.format_or_key ? c.format_or_key : "(none)") << " "
                               << (c.text ? c.text : "(none)") << " " << c.size;
  }
}

TEST_F(CatalogTest, LocalizeLeavesLongTailsAlone) {
  ASSERT_EQ(msg_load_catalog("com"), 0);
  // Here 4,095 bytes follow the name, one below the limit. The size of 10000 is far above the
  // length, so only the tail can decide.
  std::string text = "Wed" + std::string(4095, 'x');
  msg_localize_weekdays(text, 10000);
  // "Wed" is not followed by the rest of the full name, so the short name replaces it, a single
  // two-byte character.
  EXPECT_EQ(text.substr(0, 2), "水");
  text = "Wed" + std::string(4096, 'x');
  msg_localize_weekdays(text, 10000);
  EXPECT_EQ(text.substr(0, 3), "Wed");
}

TEST_F(CatalogTest, FormatNowUsesThePlatformClock) {
  ASSERT_EQ(msg_load_catalog("com"), 0);
  // The expected hour holds only in UTC; without the fixed zone the result would depend on the
  // machine.
  testsupport::ScopedTimeZone zone("UTC");
  platform::testing::set_clock(1092216605);  // 2004-08-11 09:30:05 UTC
  std::string out;
  msg_format_now("comstamp", out, 64);
  platform::testing::set_clock(std::nullopt);
  EXPECT_EQ(out, "2004/08/11 09:30:05 水曜日");
}

TEST_F(CatalogTest, MessageTextsByNumber) {
  std::string out, kind = "unset";
  // No catalog is loaded first: the numbered texts are found in the file "message" without
  // msg_load_catalog.
  msg_text_by_number(100, out, &kind);
  EXPECT_EQ(out, "注意してください");
  EXPECT_EQ(kind, "W");
  msg_text_by_number(200, out, &kind);
  EXPECT_EQ(out, "Wrong value entered");
  // The "W" left by the call before must be cleared for a text that is not a warning.
  EXPECT_EQ(kind, "");
  msg_text_by_number(300, out, nullptr);
  EXPECT_EQ(out, "タブ 区切り");
  msg_text_by_number(kCatalogOpenFailed, out, nullptr);
  EXPECT_EQ(out, "カタログがありません");
  // Set again so that the missing number can be seen to leave kind as it was.
  kind = "unset";
  msg_text_by_number(999, out, &kind);
  EXPECT_EQ(out, "message no[999]");
  EXPECT_EQ(kind, "unset");
  // The file was readable a moment ago under "jp"; the fallback text below shows that the path
  // follows the language at the time of the call.
  EXPECT_EQ(message_catalog().set_language("en"), 0);  // no local.en directory
  msg_text_by_number(100, out, &kind);
  EXPECT_EQ(out, "message no[100]");
}

TEST(CatalogLineParsing, TokensAndLimits) {
  std::string token;
  // Three bytes are skipped and the key takes positions 3 to 5, so the answer 6 is the position of
  // the blank that ended it, where a caller can go on reading.
  EXPECT_EQ(msg_next_token(" \t key value", true, token, 32), 6);
  EXPECT_EQ(token, "key");
  // Without blank_ends the inner blank belongs to the token, which then runs up to the tab at
  // position 12.
  EXPECT_EQ(msg_next_token(" \t key value\tx", false, token, 32), 12);
  EXPECT_EQ(token, "key value");
  // A text of nothing but separators is no error: all 4 bytes are skipped and the token is empty.
  EXPECT_EQ(msg_next_token("  \r\n", true, token, 32), 4);
  EXPECT_EQ(token, "");
  // Four bytes need a size of 5, since one is kept back; the three bytes of the next call just fit
  // into 4.
  EXPECT_EQ(msg_next_token("abcd", true, token, 4), kTokenTooLong);
  EXPECT_EQ(msg_next_token("abc", true, token, 4), 3);
  EXPECT_EQ(msg_next_token("abc", true, token, 0), kMissingArgument);

  std::string key, value;
  EXPECT_EQ(msg_read_line("comxmenu\tA B\n", key, 32, value, 256), 0);
  EXPECT_EQ(key, "comxmenu");
  EXPECT_EQ(value, "A B");
  // Key and value are each tried one byte over their limits of 31 and 255, then both together
  // exactly at them.
  EXPECT_EQ(msg_read_line(std::string(32, 'k') + " v", key, 32, value, 256), kCatalogKeyTooLong);
  EXPECT_EQ(msg_read_line("k " + std::string(256, 'v'), key, 32, value, 256), kCatalogValueTooLong);
  EXPECT_EQ(msg_read_line(std::string(31, 'k') + " " + std::string(255, 'v'), key, 32, value,
                          256),
            0);
}

}  // namespace
}  // namespace tlv
