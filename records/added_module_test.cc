/*
 * Runs the added-module record and its index list against a scratch data directory and the
 * attachment directory kept beside it. Cases seed records with put and attachments with put_file,
 * call one record or list method, then compare the return code, the members and the exact bytes
 * left behind. Records and attachments are separate trees that share ids and relative names, so
 * the removal cases look at both.
 */
#include "records/added_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/codes.h"
#include "records/menu_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using menu_test::index;
using menu_test::path_of;
using menu_test::record;
namespace fs = store_test::fs;

class AddedModuleTest : public menu_test::MenuTest {
 protected:
  std::string file_dir(const std::string& rel) const { return base_ + "/file/" + rel; }
  // The parent directories come first because an ofstream creates none. Binary mode keeps the
  // bytes free of newline translation, and empty bytes still leave a zero-length file, which the
  // icon cases rely on.
  void put_file(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(file_dir(rel)).parent_path());
    std::ofstream(file_dir(rel), std::ios::binary) << bytes;
  }
  // symlink_status does not follow a link, so a link whose target is gone still counts as there
  // and a removal check cannot pass by accident.
  bool file_there(const std::string& rel) const { return fs::exists(fs::symlink_status(file_dir(rel))); }
  static std::vector<int> ids(const DataObjectList& list) {
    std::vector<int> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->id());
    return out;
  }
};

TEST_F(AddedModuleTest, FreshAndClearedModulesHaveTheDefaultUrl) {
  AddedModule m;
  EXPECT_STREQ(m.url().c_str(), "http://");
  ASSERT_EQ(m.set_field("Name", "Wiki"), 0);
  ASSERT_EQ(m.set_field("Url", "http://wiki/"), 0);
  ASSERT_EQ(m.set_field("filename", "logo.gif"), 0);
  ASSERT_EQ(m.set_field("mimetype", "image/gif"), 0);
  m.clear();
  EXPECT_STREQ(m.url().c_str(), "http://");
  EXPECT_STREQ(m.filename().c_str(), "");
  EXPECT_STREQ(m.mimetype().c_str(), "");
  EXPECT_STREQ(m.name().c_str(), "");
}

TEST_F(AddedModuleTest, SetFieldTakesItsKeysWithoutCase) {
  struct Case {
    const char* key;
    const char* text;
    int rc;
  } cases[] = {
      {"NAME", "Wiki", 0},       {"Off", "1", 0},           {"TARGET", "1", 0},   {"URL", "http://x/", 0},
      {"FileName", "a.gif", 0},  {"MIMETYPE", "image/gif", 0}, {"id", "4", 0},   {"name", "", kRequiredEmpty},
      {"toppage", "top", kUnknownKey},   {"image", "x.gif", kUnknownKey},   {"Urls", "x", kUnknownKey},
  };
  // A fresh module per case keeps one accepted value from hiding the next refusal. "Urls" shows
  // that a key must match whole, not by its beginning.
  for (const Case& c : cases) {
    AddedModule m;
    EXPECT_EQ(m.set_field(c.key, c.text), c.rc) << c.key;
  }
}

TEST_F(AddedModuleTest, PathNeedsAnId) {
  AddedModule m;
  // Without an id, path_of is expected to give the refusal code as decimal text instead of a path.
  EXPECT_EQ(path_of(m), std::to_string(kNoOwner));
  ASSERT_EQ(m.set_id(7), 0);
  EXPECT_EQ(path_of(m), "moduleadd/7");
  AddedModuleList list;
  EXPECT_EQ(path_of(list), "moduleadd/index");
}

TEST_F(AddedModuleTest, AddingWritesTheIndexAndTheModuleFile) {
  AddedModule m;
  ASSERT_EQ(m.set_field("Name", "Wiki"), 0);
  ASSERT_EQ(m.set_field("filename", "logo.gif"), 0);
  AddedModuleList list;
  ASSERT_EQ(m.add(list, nullptr), 0);
  EXPECT_EQ(get("moduleadd/index"), index({1}, 1));
  // Url is written although the case never set it, because its default is not empty; mimetype is
  // empty and so gets no line.
  EXPECT_EQ(get("moduleadd/1"), record("1", {{"Name", "Wiki"}, {"off", "0"}, {"target", "0"}, {"Url", "http://"}, {"filename", "logo.gif"}}));

  // A refused add must use up no id: the index still lists 1 alone, with 1 as its last id.
  AddedModule unnamed;
  EXPECT_EQ(unnamed.add(list, nullptr), kRequiredEmpty);
  EXPECT_EQ(get("moduleadd/index"), index({1}, 1));
}

TEST_F(AddedModuleTest, RewriteIsByteExactAndKeepsUnknownKeys) {
  // color and note are not keys of the module, and note runs on into a line led by a tab. Both
  // must survive a rewrite in their places.
  const std::string original =
      "object 7\r\nName=\x95\x5C\x8E\xA6\r\ncolor=red\r\noff=1\r\ntarget=1\r\nUrl=http://a/?q=1\r\n"
      "note=one\r\n\ttwo\r\nfilename=logo.gif\r\nmimetype=image/gif\r\nend\r\n";
  put("moduleadd/7", original);
  AddedModule m;
  ASSERT_EQ(m.load_by_id(7), 0);
  EXPECT_STREQ(m.url().c_str(), "http://a/?q=1");
  ASSERT_EQ(m.update(7, nullptr), 0);
  EXPECT_EQ(get("moduleadd/7"), original);

  // An emptied member loses its line while a changed one is replaced where it stood, so Url stays
  // between target and note.
  ASSERT_EQ(m.set_field("mimetype", ""), 0);
  ASSERT_EQ(m.set_field("Url", "http://b/"), 0);
  ASSERT_EQ(m.update(7, nullptr), 0);
  EXPECT_EQ(get("moduleadd/7"),
            "object 7\r\nName=\x95\x5C\x8E\xA6\r\ncolor=red\r\noff=1\r\ntarget=1\r\nUrl=http://b/\r\n"
            "note=one\r\n\ttwo\r\nfilename=logo.gif\r\nend\r\n");
}

TEST_F(AddedModuleTest, IconInfoPrefersANonEmptyIconFile) {
  struct Case {
    const char* filename;
    const char* icon_file;  // under file/moduleadd, or none
    const char* icon_bytes;
    const char* id;
    const char* icon;
    const char* mime;
  } cases[] = {
      {"logo.gif", "7.gif", "GIF89a", "", "7.gif", "image/gif"},
      {"logo.gif", "7.gif", "", "7", "logo.gif", ""},
      {"logo.gif", nullptr, "", "7", "logo.gif", ""},
      {"logo", "7", "data", "", "7", "image/gif"},
      {"", "7", "data", "", "7", "image/gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    // The attachments of the previous case would otherwise satisfy a case that expects no icon.
    fs::remove_all(base_ + "/file");
    if (c.icon_file != nullptr) put_file(std::string("moduleadd/") + c.icon_file, c.icon_bytes);
    // The icon of module 8 is a decoy: a lookup for module 7 must not settle for it.
    put_file("moduleadd/8.gif", "other");
    AddedModule m;
    ASSERT_EQ(m.set_id(7), 0);
    ASSERT_EQ(m.set_filename(c.filename), 0);
    ASSERT_EQ(m.set_mimetype("image/gif"), 0);
    // The marks show that icon_info assigns all three outputs, the empty ones included.
    std::string id = "?", icon = "?", mime = "?";
    m.icon_info(id, icon, mime);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(mime, c.mime);
  }
}

TEST_F(AddedModuleTest, RemoveDeletesTheModuleItsDirectoryAndItsIcon) {
  put("moduleadd/index", index({3, 7}, 7));
  put("moduleadd/3", record("3", {{"Name", "Three"}}));
  put("moduleadd/7", record("7", {{"Name", "Seven"}, {"filename", "logo.gif"}}));
  put_file("moduleadd/7/page.html", "x");
  put_file("moduleadd/7.gif", "GIF89a");
  put_file("moduleadd/3.gif", "GIF89a");
  AddedModule m;
  AddedModuleList list;
  ASSERT_EQ(m.remove(7, list), 0);
  // Only the item goes; the last id stays 7 although module 7 no longer exists.
  EXPECT_EQ(get("moduleadd/index"), index({3}, 7));
  EXPECT_FALSE(there("moduleadd/7"));
  EXPECT_FALSE(file_there("moduleadd/7"));
  EXPECT_FALSE(file_there("moduleadd/7.gif"));
  EXPECT_TRUE(there("moduleadd/3"));
  EXPECT_TRUE(file_there("moduleadd/3.gif"));
}

// The index lists 7 but no record file for it exists, so the load that opens the removal fails
// before the index or an attachment is touched.
TEST_F(AddedModuleTest, RemoveOfAMissingModuleAnswers110AndDeletesNothing) {
  put("moduleadd/index", index({3, 7}, 7));
  put_file("moduleadd/7/page.html", "x");
  put_file("moduleadd/7.gif", "GIF89a");
  AddedModule m;
  AddedModuleList list;
  EXPECT_EQ(m.remove(7, list), kMissing);
  EXPECT_EQ(get("moduleadd/index"), index({3, 7}, 7));
  EXPECT_TRUE(file_there("moduleadd/7/page.html"));
  EXPECT_TRUE(file_there("moduleadd/7.gif"));
}

// The ids are deliberately unsorted, and 5 has no record file: it keeps its place in the list with
// the default Url.
TEST_F(AddedModuleTest, ListLoadsModulesInIndexOrderAndDropsNone) {
  put("moduleadd/index", index({7, 3, 5}, 9));
  put("moduleadd/7", record("7", {{"Name", "Seven"}, {"Url", "http://7/"}}));
  put("moduleadd/3", record("3", {{"Name", "Three"}}));
  AddedModuleList list;
  list.set_load_details(true);
  ASSERT_EQ(list.load(), 0);
  EXPECT_EQ(ids(list), (std::vector<int>{7, 3, 5}));
  // The cast succeeds only if the list created its items as AddedModule.
  auto* seven = dynamic_cast<AddedModule*>(list.item(0));
  ASSERT_NE(seven, nullptr);
  EXPECT_STREQ(seven->name().c_str(), "Seven");
  EXPECT_STREQ(seven->url().c_str(), "http://7/");
  auto* five = dynamic_cast<AddedModule*>(list.item(2));
  ASSERT_NE(five, nullptr);
  EXPECT_STREQ(five->url().c_str(), "http://");
}

}  // namespace
}  // namespace tlv
