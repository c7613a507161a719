/*
 * Checks attachment parts on disk and in HTML: directory names, refused suffixes, the required
 * check, copying and removal, and the links and button shown on a form. The disk tests put a small
 * source file in the data tree, attach it, then save or store the part and look at the resulting
 * directory. The HTML tests search the cached text for fragments instead of comparing it whole.
 * The link tests also replace the environment, which their fixture restores.
 */
#include "forms/attachment_part.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/codes.h"
#include "forms/forms_test_support.h"

namespace tlv {
namespace {

class AttachmentPartTest : public forms_test::FormsTest {
 protected:
  // A part with one file taken from a source directory of the data tree.
  void attach_one(FormAttachmentPart& part) {
    // A failed ASSERT in this helper leaves only the helper, and the calling test goes on.
    put("src/a.txt", "hello");
    ASSERT_EQ(part.set_attach_dir(data("src").c_str()), 0);
    ASSERT_EQ(part.attachments.add("a.txt", "a.txt", "text/plain", true), 0);
  }
};

TEST_F(AttachmentPartTest, DirectoryByListOwnerAndSuffix) {
  struct Case {
    int id;
    bool hidden;
    const char* owner;
    const char* suffix;
    int rc;
    const char* rel;
  };
  // The hidden flag changes the folder prefix, the owner moves the folder under "user/5", and the
  // suffix goes between prefix and id. The last row also expects the output string to be empty on
  // failure.
  const std::vector<Case> cases = {
      {7, false, "", "", 0, "tmp/attfm7"},
      {7, true, "", "", 0, "tmp/attfmhide7"},
      {3, false, "5", "ab", 0, "user/5/tmp/attfmab3"},
      {0, false, "", "", kNoOwner, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    FormAttachmentPart part;
    part.set_id(c.id);
    part.hidden_list = c.hidden;
    part.owner_user.set(c.owner);
    ASSERT_EQ(part.set_file_suffix(c.suffix), 0);
    std::string dir;
    EXPECT_EQ(part.attachment_dir(dir), c.rc);
    EXPECT_EQ(dir, c.rc == 0 ? data(c.rel) : std::string());
  }
}

TEST_F(AttachmentPartTest, SuffixThatWouldLeaveTheDirectoryIsRefused) {
  for (const char* bad : {"../x", "a/b", "a\\b", "..", "c:"}) {
    FormPart part;
    ASSERT_EQ(part.set_file_suffix("ok"), 0);
    // A refused suffix must leave the earlier "ok" in place. "c:" is in the list because it
    // contains neither a slash nor dots.
    EXPECT_EQ(part.set_file_suffix(bad), kNotAllowed) << bad;
    EXPECT_EQ(part.file_suffix(), "ok");
  }
}

TEST_F(AttachmentPartTest, RequiredCheckCountsFilesNotPreset) {
  FormAttachmentPart part;
  part.set_field("hissuchk", "1");
  // The preset value must not count as an attachment: the check still fails once the part is
  // display-only, and passes only after a file is added.
  part.set_field("preval", "x");
  EXPECT_EQ(part.check(), 0);
  part.display_only = true;
  EXPECT_EQ(part.check(), kRequiredEmpty);
  attach_one(part);
  EXPECT_EQ(part.check(), 0);
}

TEST_F(AttachmentPartTest, NoFilesNoControlAndHiddenNameRendersNothing) {
  FormAttachmentPart part;
  part.set_field("Name", "Files");
  part.set_field("namehide", "1");
  EXPECT_STREQ(part.cached_html(), "");
  // Control 2 makes the part visible even without files. The second call sees this because setting
  // the links drops the cached HTML.
  part.set_attach_links("", "", "", 2);
  EXPECT_NE(std::string(part.cached_html()).find("s_attpt"), std::string::npos);
}

TEST_F(AttachmentPartTest, CopiesFilesInKeepsThemOnResaveAndRemovesThemWithThePart) {
  FormAttachmentPart part;
  part.set_field("Name", "Files");
  attach_one(part);
  part.copy_files = true;
  ASSERT_EQ(insert(part), 0);
  const std::string dir = data("tmp/attfm1");
  // The copy gets a numbered name with the original extension, not the name "a.txt" it was
  // attached under.
  ASSERT_TRUE(std::filesystem::exists(dir + "/attach00001.txt"));

  FormAttachmentPart back;
  ASSERT_EQ(back.load_by_id(1), 0);
  ASSERT_EQ(back.attachments.count(), 1);
  EXPECT_STREQ(back.attachments.dir(), dir.c_str());
  // After loading, the list's source directory is the very directory the files are copied to, so
  // the save must not clear it before reading from it.
  back.copy_files = true;
  ASSERT_EQ(update(back, 1), 0);
  ASSERT_TRUE(std::filesystem::exists(dir + "/attach00001.txt"));
  EXPECT_EQ(get("tmp/attfm1/attach00001.txt"), "hello");

  ASSERT_EQ(back.remove(1), 0);
  EXPECT_FALSE(std::filesystem::exists(dir));
  // A record already gone still has its directory removed.
  std::filesystem::create_directories(dir);
  FormAttachmentPart gone;
  // The id is enough here: no record is loaded, and the removal has only the folder left to
  // delete.
  gone.set_id(1);
  EXPECT_EQ(gone.remove(1), 0);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(AttachmentPartTest, StoreFilesMakesTheDestination) {
  FormAttachmentPart part;
  attach_one(part);
  // Neither "new" nor "deep" exists yet, so storing has to create the parents as well.
  const std::string target = data("new/deep/attfm2");
  EXPECT_EQ(part.store_files(target), 0);
  EXPECT_EQ(get("new/deep/attfm2/a.txt"), "hello");
  // This part has no source directory, so it succeeds without touching the target the first part
  // filled.
  FormAttachmentPart empty;
  EXPECT_EQ(empty.store_files(target), 0);
  EXPECT_TRUE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace tlv

namespace tlv {
namespace {

class AttachmentLinkTest : public forms_test::FormsTest {
 protected:
  void TearDown() override {
    // The environment is restored before the base teardown, so the session cookie does not reach
    // later tests.
    platform::testing::set_env(std::nullopt);
    forms_test::FormsTest::TearDown();
  }
};

// The download link carries the file number, the form's query and the
// session value each as a parameter of its own.
TEST_F(AttachmentLinkTest, LinkCarriesTheSessionAsItsOwnParameter) {
  platform::testing::set_env(std::vector<std::pair<std::string, std::string>>{{"HTTP_COOKIE", "User=S123"}});
  put("src/a.txt", "hello");
  // "a=1" and "&a=1" must give the same link. For id 4 both become "&a=1&id=4", and the session
  // parameter is then placed in front; an empty query leaves just the session and the id.
  for (const char* query : {"", "a=1", "&a=1"}) {
    FormAttachmentPart part;
    part.set_id(4);
    ASSERT_EQ(part.set_attach_dir(data("src").c_str()), 0);
    ASSERT_EQ(part.attachments.add("a.txt", "a.txt", "text/plain", true), 0);
    part.set_attach_links("tlvform.exe", "formdown", query, 0);
    const std::string html = part.cached_html();
    const std::string want_query = std::string("&attssid=S123") + (*query ? "&a=1" : "") + "&id=4";
    EXPECT_NE(html.find("cmd=formdown&fno=1" + want_query + "&filename="), std::string::npos) << query << ": " << html;
  }
}

// Control 1 adds its button after the caption and the required mark.
TEST_F(AttachmentLinkTest, ButtonFollowsCaptionAndRequiredMark) {
  FormAttachmentPart part;
  part.set_id(2);
  part.set_field("Name", "Plan");
  part.set_field("namehide", "0");
  part.set_field("hissuchk", "1");
  // No program or command is given, so only the button is under test, found by its name "s_attpt"
  // plus the id 2.
  part.set_attach_links("", "", "", 1);
  const std::string html = part.cached_html();
  const std::size_t caption = html.find("Plan");
  const std::size_t mark = html.find("color=\"#FF0000\">*");
  const std::size_t button = html.find("s_attpt2");
  ASSERT_NE(caption, std::string::npos) << html;
  ASSERT_NE(mark, std::string::npos) << html;
  ASSERT_NE(button, std::string::npos) << html;
  // The order of the three positions is the point: caption, then mark, then button.
  EXPECT_LT(caption, mark);
  EXPECT_LT(mark, button);
}

}  // namespace
}  // namespace tlv
