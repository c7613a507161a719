/*
 * Checks the module handover, the prefix table and the two URL builders. The dispatch tests share
 * a fixture that loads the configuration and gives it an empty module list, which a test fills
 * with the modules it needs. The table and engine URL tests use plain calls, while the outside
 * search tests install a catalog before they ask for a URL.
 */
#include "page/header_search.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cgi/form_input.h"
#include "records/app_config.h"
#include "records/menu_test_support.h"
#include "records/module_list.h"

namespace tlv {
namespace {

std::string field(const FormInput& form, const char* name) {
  const int i = cgi_find_field(name, form);
  return i < 0 ? std::string("<none>") : form.values[i];
}

class HeaderSearchTest : public menu_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    ASSERT_EQ(app_load_config(), 0);
    // The configuration has to be loaded before its list can be replaced. The fresh list means
    // that a test sees just the modules it adds.
    app_config()->module_list = std::make_unique<ModuleGroupList>();
  }
  void add_module(int id, const char* toppage, const char* cginame) {
    ModuleGroupList& list = *app_config()->module_list;
    ASSERT_EQ(list.add_id(id, false), 0);
    // Relies on add_id putting the new entry at the end of the list. A failed ASSERT leaves this
    // helper, not the test that called it.
    auto* entry = dynamic_cast<ModuleEntry*>(list.item(list.count() - 1));
    ASSERT_NE(entry, nullptr);
    entry->set_toppage(toppage);
    entry->set_cginame(cginame);
  }

  FormInput handover;
  FormInput request;
  // Both strings start with a value, so that a test can tell an overwritten result from an
  // untouched one.
  std::string extra = "a=1";
  std::string key = "search";
};

TEST_F(HeaderSearchTest, AllModulesHandOverUnderScarchall) {
  // No module has been added, which shows that id "0" does not need an entry in the list.
  ASSERT_EQ(search_all_dispatch(handover, &request, "0", "abc", extra, key), 0);
  EXPECT_EQ(field(request, "lc"), "tlvsearch.exe?cmd=searchalldisp");
  EXPECT_EQ(extra, "s_hsearch=1");
  EXPECT_EQ(key, "scarchall");
  ASSERT_EQ(handover.count(), 1);
  EXPECT_EQ(handover.names[0], "srch_key");
  EXPECT_EQ(handover.values[0], "abc");
}

TEST_F(HeaderSearchTest, ModuleRowComesFromTheTopPagePrefixAnyCase) {
  add_module(1, "SCHweek", "tlvsch");
  add_module(7, "todolist", "");
  // The old "lc" has to be replaced and not doubled, hence the count of 1 below.
  request.names = {"lc"};
  request.values = {"old"};
  ASSERT_EQ(search_all_dispatch(handover, &request, "1", "a,b", extra, key), 0);
  EXPECT_EQ(field(request, "lc"), "tlvsch.exe?cmd=schsearch");
  EXPECT_EQ(request.count(), 1);
  EXPECT_EQ(key, "schsrch");
  EXPECT_EQ(handover.values[0], "a,b");

  // The request is used again, so its "lc" must change from the first module's page to this one's.
  // Module 7 has an empty cginame, and the expected program is then "tlvn".
  FormInput second;
  ASSERT_EQ(search_all_dispatch(second, &request, "7", "x", extra, key), 0);
  EXPECT_EQ(field(request, "lc"), "tlvn.exe?cmd=todosearch");
  EXPECT_EQ(key, "todosrch");
}

TEST_F(HeaderSearchTest, DispatchRefusals) {
  add_module(4, "nosuchpage", "tlvaddr");
  struct Case {
    const char* module;
    const char* keywords;
    int rc;
  };
  // Module 9 does not exist, while module 4 does but has a top page that no row matches. The pair
  // of empty strings fixes the order of the checks, and "x" succeeds because it reads as 0.
  const Case cases[] = {
      {"0", "", kNoSearchKeywords},   {"0", ",", kNoSearchKeywords},   {"0", ",,", kNoSearchKeywords},
      {"", "abc", kNoSearchModule},   {nullptr, "abc", kNoSearchModule}, {"9", "abc", kNoSearchModule},
      {"4", "abc", kNoSearchModule},  {"", "", kNoSearchKeywords},      {"x", "abc", 0},
  };
  for (const Case& c : cases) {
    FormInput h, r;
    std::string q = "a=1", k = "search";
    EXPECT_EQ(search_all_dispatch(h, &r, c.module, c.keywords, q, k), c.rc) << (c.module ? c.module : "null");
    // A refusal must leave the query, the key and the handover as they were.
    if (c.rc != 0) {
      EXPECT_EQ(q, "a=1");
      EXPECT_EQ(k, "search");
      EXPECT_EQ(h.count(), 0);
    }
  }
}

TEST_F(HeaderSearchTest, DispatchWithoutRequestOnlyFillsTheHandover) {
  ASSERT_EQ(search_all_dispatch(handover, nullptr, "0", "k", extra, key), 0);
  EXPECT_EQ(handover.count(), 1);
  EXPECT_EQ(extra, "s_hsearch=1");
}

TEST(SearchAllTableTest, RowsMatchByPrefix) {
  struct Case {
    const char* toppage;
    const char* command;
  };
  const Case cases[] = {{"searchall", "searchalldisp"}, {"addrlist", "addrrunsearch"},
                        {"MAILlist", "mailrunsearch"},  {"usetdisp", "usetsearch"},
                        {"cabinet", "cabsearch"},       {"forumtop", "forumsearch"}};
  for (const Case& c : cases) {
    const SearchAllRow* row = search_all_row_for(c.toppage);
    ASSERT_NE(row, nullptr) << c.toppage;
    EXPECT_STREQ(row->command, c.command);
  }
  // The key must begin the command, not the other way round: "sc" is shorter than "sch". In the
  // last case a two-byte character stands before "sch", so the key is not at the start.
  EXPECT_EQ(search_all_row_for("sc"), nullptr);
  EXPECT_EQ(search_all_row_for(""), nullptr);
  EXPECT_EQ(search_all_row_for("\x83\x5csch"), nullptr);
}

TEST(SearchUrlTest, EngineUrlTakesEncodedKeywords) {
  std::string url;
  ASSERT_EQ(search_engine_url("http://engine.example/s?q=", "a b", url), 0);
  EXPECT_EQ(url, "http://engine.example/s?q=a+b");
  // A lone comma is a valid keyword for an outside engine, although the module search refuses it.
  ASSERT_EQ(search_engine_url("http://e/?q=", ",", url), 0);
  EXPECT_EQ(url, "http://e/?q=%2C");
  // The second byte of this two-byte character is 0x5C, the ASCII backslash, and has to come out
  // as "%5C" like any other byte to be escaped.
  ASSERT_EQ(search_engine_url("http://e/?q=", "\x95\x5c&\"", url), 0);
  EXPECT_EQ(url, "http://e/?q=%95%5C%26%22");
  EXPECT_EQ(search_engine_url("http://e/?q=", "", url), kNoSearchKeywords);
}

TEST(SearchUrlTest, LongKeywordsAreCutAndTheUrlStaysWithinItsLimit) {
  std::string url;
  // 1023 bytes are kept; a two-byte character across the limit goes whole.
  std::string keywords(1022, 'a');
  keywords += "\x95\x5c";
  ASSERT_EQ(search_engine_url("", keywords, url), 0);
  EXPECT_EQ(url, std::string(1022, 'a'));

  std::string wide;
  // 700 characters are 1400 bytes, cut to 1022 and encoded as 3066. The 12-byte address leaves
  // room for 2035; one byte more than 678 escapes would be a bare '%', so 2034 are added.
  for (int i = 0; i < 700; ++i) wide += "\x95\x5c";
  ASSERT_EQ(search_engine_url("http://e/?q=", wide, url), 0);
  EXPECT_LE(url.size(), 2047u);
  // Never cut inside an escape.
  const std::size_t last = url.rfind('%');
  // From the last '%' to the end there must be exactly the sign and its two digits.
  EXPECT_EQ(url.size() - last, 3u);
}

class OtherSearchTest : public menu_test::MenuTest {};

TEST_F(OtherSearchTest, CatalogPatternTakesTheKeywords) {
  // The text after "%s" checks that the rest of the pattern survives the formatting.
  install_catalog("comxsearchotherurl\thttp://other.example/find?w=%s&lang=ja\r\n");
  std::string url;
  ASSERT_EQ(search_other_url("x y", url), 0);
  EXPECT_EQ(url, "http://other.example/find?w=x+y&lang=ja");
  EXPECT_EQ(search_other_url("", url), kNoSearchKeywords);
}

TEST_F(OtherSearchTest, MissingPatternGivesAnEmptyUrl) {
  install_catalog("comxother\t1\r\n");
  // The old text must go even though the call reports success.
  std::string url = "stale";
  ASSERT_EQ(search_other_url("x", url), 0);
  EXPECT_EQ(url, "");
}

}  // namespace
}  // namespace tlv
