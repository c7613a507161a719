/*
 * Checks that date and time values are shown with the formats of a loaded catalog, that empty
 * values clear the output, and that long texts are cut to the display size.
 */
#include "records/date_format.h"

#include <gtest/gtest.h>

#include "records/catalog.h"
#include "records/catalog_test_support.h"

namespace tlv {
namespace {

class DateValueDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_.ok());
    ASSERT_EQ(date_.set("20040811"), 0);
  }
  // A null com loads the shared fixture; other text is written as the whole catalog. Meant for one
  // call per test, since a second load would only append and the earlier entries would win.
  void load(const char* com) {
    if (com) {
      install_.write_catalog("com", com);
    } else {
      install_.install_fixture("catalog_com.txt", "com");
    }
    ASSERT_EQ(msg_load_catalog("com"), 0);
  }

  testsupport::TestInstallation install_;
  DateValue date_;
};

TEST_F(DateValueDisplay, UsesTheCatalogFormats) {
  load(nullptr);
  std::string out;
  EXPECT_EQ(date_value_format_ymd(date_, out), 0);
  EXPECT_EQ(out, "2004/08/11");
  EXPECT_EQ(date_value_format_ymd(date_, out, true), 0);
  EXPECT_EQ(out, "04-08-11(水)");
  EXPECT_EQ(date_value_format_md(date_, out), 0);
  EXPECT_EQ(out, "08月11日");

  TimeValue time;
  ASSERT_EQ(time.set("0905"), 0);
  EXPECT_EQ(time_value_format(time, out), 0);
  EXPECT_EQ(out, "09:05");

  date_.reset();
  time.reset();
  // Old content shows that an empty value clears out.
  out = "old";
  EXPECT_EQ(date_value_format_ymd(date_, out), 0);
  EXPECT_EQ(out, "");
  out = "old";
  EXPECT_EQ(time_value_format(time, out), 0);
  EXPECT_EQ(out, "");
}

// The display buffer holds 15 bytes; the cut never halves a character.
TEST_F(DateValueDisplay, CutsToTheDisplayBuffer) {
  load("comtimemd2\t%m月%d日%m月%d日\r\n");
  std::string out;
  date_value_format_md(date_, out);
  // The first date takes 8 bytes and "08月11" another 6.
  EXPECT_EQ(out, "08月11日08月11");  // 14 bytes: the 15th begins 日
}

}  // namespace
}  // namespace tlv
