/*
 * Checks single entries and the loaded list against a module/sengine file written for the test.
 * The list, selection and rewrite tests share the three records of three_engines, while the
 * missing-file test writes none. The rewrite test goes the whole way from load_by_id through a
 * store's update and close back to the bytes on disk.
 */
#include "records/search_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/codes.h"
#include "records/menu_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using menu_test::path_of;
using menu_test::record;

class SearchEngineTest : public menu_test::MenuTest {
 protected:
  void three_engines() {
    // The ids 2, 9 and 4 are out of order, so file order cannot be mistaken for id order. Record 9
    // carries a key the entry does not know, and record 4 has no Url.
    put("module/sengine", record("2", {{"Name", "Alpha"}, {"Url", "http://a/?q=%s"}}) +
                              record("9", {{"Name", "Beta"}, {"lang", "jp"}, {"Url", "http://b/"}}) +
                              record("4", {{"Name", "\x8C\x9F\x8D\xF5"}}));  // kensaku
  }
  static std::vector<std::string> names(const SearchEngineList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.entry(i)->name().c_str());
    return out;
  }
};

TEST_F(SearchEngineTest, SetFieldTakesNameAndUrl) {
  SearchEngineEntry e;
  EXPECT_EQ(e.set_field("NAME", "Alpha"), 0);
  // The refused empty text leaves the earlier name in place.
  EXPECT_EQ(e.set_field("name", ""), kRequiredEmpty);
  EXPECT_STREQ(e.name().c_str(), "Alpha");
  EXPECT_STREQ(e.display_text(), "Alpha");
  // A name of 600 characters is kept whole, not cut.
  const std::string long_name(600, 'n');
  EXPECT_EQ(e.set_field("Name", long_name.c_str()), 0);
  EXPECT_EQ(e.name().c_str(), long_name);
  EXPECT_EQ(e.set_field("url", "http://a/"), 0);
  EXPECT_EQ(e.set_field("id", "3"), kUnknownKey);
  // The whole key has to match; starting with a known key is not enough.
  EXPECT_EQ(e.set_field("Urls", "x"), kUnknownKey);
  e.clear();
  EXPECT_STREQ(e.name().c_str(), "");
  EXPECT_STREQ(e.url().c_str(), "");
  EXPECT_EQ(path_of(e), "module/sengine");
}

TEST_F(SearchEngineTest, LoadsEveryRecordInFileOrder) {
  three_engines();
  SearchEngineList list;
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha", "Beta", "\x8C\x9F\x8D\xF5"}));
  EXPECT_EQ(list.entry(0)->id(), 2);
  EXPECT_STREQ(list.entry(1)->url().c_str(), "http://b/");
  EXPECT_EQ(path_of(list), "module/sengine");
}

TEST_F(SearchEngineTest, MissingFileIsAnEmptyList) {
  SearchEngineList list;
  EXPECT_EQ(list.load(), 0);
  EXPECT_EQ(list.count(), 0);
  EXPECT_FALSE(list.select_by_id(1));
  EXPECT_EQ(list.current(), nullptr);
}

TEST_F(SearchEngineTest, SelectByIdMakesTheFirstMatchCurrent) {
  three_engines();
  SearchEngineList list;
  ASSERT_EQ(list.load(), 0);
  // Loading alone selects nothing.
  EXPECT_EQ(list.current(), nullptr);
  ASSERT_TRUE(list.select_by_id(9));
  EXPECT_STREQ(list.current()->name().c_str(), "Beta");
  EXPECT_FALSE(list.select_by_id(42));
  EXPECT_STREQ(list.current()->name().c_str(), "Beta");
  // A new load frees the items the current one pointed into.
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(list.current(), nullptr);
}

TEST_F(SearchEngineTest, RewriteOfAnEntryIsByteExactAndKeepsUnknownKeys) {
  three_engines();
  const std::string original = get("module/sengine");
  SearchEngineEntry e;
  ASSERT_EQ(e.load_by_id(9), 0);
  DataStore store;
  // Nothing was changed, so the rewrite must reproduce the file exactly, including the lang line
  // and the neighbouring records.
  ASSERT_EQ(store.update(e, 9), 0);
  EXPECT_EQ(store.close(e), 0);
  EXPECT_EQ(get("module/sengine"), original);

  // The entry still holds the name it loaded, so only the Url value differs afterwards, and lang
  // keeps its place between Name and Url.
  ASSERT_EQ(e.set_field("Url", "http://c/"), 0);
  DataStore again;
  ASSERT_EQ(again.update(e, 9), 0);
  EXPECT_EQ(again.close(e), 0);
  EXPECT_EQ(get("module/sengine"), record("2", {{"Name", "Alpha"}, {"Url", "http://a/?q=%s"}}) +
                                       record("9", {{"Name", "Beta"}, {"lang", "jp"}, {"Url", "http://c/"}}) +
                                       record("4", {{"Name", "\x8C\x9F\x8D\xF5"}}));
}

}  // namespace
}  // namespace tlv
