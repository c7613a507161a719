#include "records/links.h"

#include <gtest/gtest.h>

#include "records/menu_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using menu_test::index;
using menu_test::path_of;
using menu_test::record;

class LinksTest : public menu_test::MenuTest {};

TEST_F(LinksTest, WebLinkFieldsAndDefaults) {
  WebLinkItem w;
  EXPECT_STREQ(w.winh().c_str(), "500");
  EXPECT_STREQ(w.off().c_str(), "0");
  EXPECT_STREQ(w.target().c_str(), "0");
  struct Case {
    const char* key;
    const char* text;
    int rc;
  } cases[] = {
      {"WINH", "0", -13010}, {"winh", "-3", -13010}, {"winh", "", -10006}, {"winh", "300", 0},
      {"URL", "http://x/", 0}, {"urlopen", "http://y/", 0}, {"LoginOff", "1", 0}, {"off", "2", -10007},
      {"name", "N", 0}, {"sso", "1", -70},
  };
  for (const Case& c : cases) EXPECT_EQ(w.set_field(c.key, c.text), c.rc) << c.key << "=" << c.text;
  EXPECT_STREQ(w.winh().c_str(), "300");
  WebLinkItem zero;
  EXPECT_EQ(zero.set_field("winh", "0"), -13010);
  EXPECT_STREQ(zero.winh().c_str(), "0");  // the refused height stays set
  zero.clear();
  EXPECT_STREQ(zero.winh().c_str(), "500");
}

TEST_F(LinksTest, Paths) {
  LinkItem l;
  EXPECT_EQ(path_of(l), "-71");
  l.set_id_text("0");
  EXPECT_EQ(path_of(l), "-71");
  l.set_id(4);
  EXPECT_EQ(path_of(l), "link/4");
  l.set_owner("12");
  EXPECT_EQ(path_of(l), "user/12/link/4");
  WebLinkItem w;
  w.set_id(4);
  EXPECT_EQ(path_of(w), "wlink/4");
  LinkList list;
  EXPECT_EQ(path_of(list), "link/index");
  list.set_owner("12");
  EXPECT_EQ(path_of(list), "user/12/link/index");
  WebLinkList wl;
  EXPECT_EQ(path_of(wl), "wlink/index");
  EXPECT_EQ(path_of(WebLinkOrder()), "wlink/dispindex");
  EXPECT_EQ(path_of(TabWindowOrder()), "tabwin/dispindex");
}

TEST_F(LinksTest, LoginOffBelongsToSystemLinksOnly) {
  put("link/1", record("1", {{"Name", "L"}, {"Url", "u"}, {"loginoff", "1"}}));
  put("user/12/link/1", record("1", {{"Name", "L"}, {"Url", "u"}, {"loginoff", "1"}}));
  LinkItem system;
  ASSERT_EQ(system.load_by_id(1), 0);
  EXPECT_STREQ(system.loginoff().c_str(), "1");
  LinkItem own;
  own.set_owner("12");
  ASSERT_EQ(own.load_by_id(1), 0);
  EXPECT_STREQ(own.loginoff().c_str(), "0");
  own.set_field("loginoff", "1");
  own.set_field("Name", "M");
  ASSERT_EQ(own.update(1, nullptr), 0);
  EXPECT_EQ(get("user/12/link/1"), record("1", {{"Name", "M"}, {"Url", "u"}, {"loginoff", "1"}, {"target", "0"},
                                                {"off", "0"}}));
  system.set_field("loginoff", "0");
  ASSERT_EQ(system.update(1, nullptr), 0);
  EXPECT_NE(get("link/1").find("loginoff=0\r\n"), std::string::npos);
}

TEST_F(LinksTest, WritingNeedsNameAndForWebLinksUrl) {
  WebLinkItem w;
  w.set_id(1);
  EXPECT_EQ(DataStore().save_single(w), -10006);
  w.set_field("Name", "N");
  EXPECT_EQ(DataStore().save_single(w), -10006);
  EXPECT_FALSE(there("wlink/1"));
}

TEST_F(LinksTest, ListItemsTakeTheListsOwner) {
  put("user/12/wlink/index", index({2, 1}, 2));
  put("user/12/wlink/1", record("1", {{"Name", "one"}, {"Url", "u1"}, {"winh", "200"}}));
  WebLinkList list;
  list.set_owner("12");
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  ASSERT_EQ(list.count(), 2);
  auto* first = dynamic_cast<WebLinkItem*>(list.item(0));
  auto* second = dynamic_cast<WebLinkItem*>(list.item(1));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->owner().c_str(), "12");
  EXPECT_EQ(first->id(), 2);
  EXPECT_STREQ(first->name().c_str(), "");  // a missing link file keeps the defaults
  EXPECT_STREQ(second->winh().c_str(), "200");
}

TEST_F(LinksTest, DisplayOrderFollowsOffThroughAddUpdateDelete) {
  WebLinkList list;
  WebLinkItem w;
  w.set_field("Name", "W");
  w.set_field("Url", "http://w/");
  w.set_field("off", "1");
  ASSERT_EQ(w.add(list, nullptr), 0);
  EXPECT_EQ(w.id(), 1);
  EXPECT_TRUE(there("wlink/1"));
  EXPECT_EQ(get("wlink/index"), index({1}, 1));
  EXPECT_FALSE(there("wlink/dispindex"));

  w.set_field("off", "0");
  ASSERT_EQ(w.update(1, nullptr), 0);
  EXPECT_EQ(get("wlink/dispindex"), index({1}));
  ASSERT_EQ(w.update(1, nullptr), 0);  // listed once
  EXPECT_EQ(get("wlink/dispindex"), index({1}));

  WebLinkItem second;
  second.set_field("Name", "S");
  second.set_field("Url", "http://s/");
  ASSERT_EQ(second.add(list, nullptr), 0);
  EXPECT_EQ(get("wlink/dispindex"), index({1, 2}));

  ASSERT_EQ(w.delete_entry(1, list, nullptr), 0);
  EXPECT_FALSE(there("wlink/1"));
  EXPECT_EQ(get("wlink/index"), index({2}, 2));
  EXPECT_EQ(get("wlink/dispindex"), index({2}));

  second.set_field("off", "1");
  ASSERT_EQ(second.update(2, nullptr), 0);
  EXPECT_EQ(get("wlink/dispindex"), index({}));
}

TEST_F(LinksTest, AFailedUpdateLeavesTheOrderAlone) {
  put("wlink/dispindex", index({7}));
  WebLinkItem w;
  w.set_field("Name", "W");
  w.set_field("Url", "u");
  w.set_field("off", "1");
  EXPECT_EQ(w.update(7, nullptr), -110);  // no such link file
  EXPECT_EQ(get("wlink/dispindex"), index({7}));
}

}  // namespace
}  // namespace tlv
