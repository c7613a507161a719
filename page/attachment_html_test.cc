/*
 * Checks the drawn lists and links against exact HTML, and the pending form by saving, merging and
 * deleting real files. The first fixture writes files of a chosen size and fills a list by hand;
 * the second builds on it with records whose attachments go through the user's pending directory.
 * Most expectations compare whole strings, so a change in spacing, escaping or tag case in the
 * drawing code shows up here. The pending tests use user "5" and tell copied files apart by their
 * length.
 */
#include "page/attachment_html.h"

#include <filesystem>
#include <string>

#include "page/widgets_test_support.h"
#include "store/attachment_list.h"
#include "store/record_bases.h"

namespace tlv {
namespace {

// GoogleTest makes a new fixture object for each test, so list_ starts empty every time; a test
// that loops over cases has to clear it itself.
class AttachmentHtmlTest : public page_test::PageTest {
 protected:
  // A file of n bytes in the attachment directory.
  std::string file(const std::string& name, std::size_t n) {
    // Returns the directory and not the file's path, since that is what set_dir and the directory
    // argument take. A second call with the same name overwrites the file.
    const std::string dir = base_ + "/file/rec";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name, std::ios::binary) << std::string(n, 'x');
    return dir;
  }
  void entry(const std::string& stored, const std::string& shown) {
    // An ASSERT in a helper leaves the helper alone; the test goes on after a failed add, with the
    // failure recorded.
    ASSERT_EQ(list_.add(stored, shown, "application/octet-stream", true), 0);
  }
  AttachmentList list_;
};

TEST_F(AttachmentHtmlTest, SizesAreKilobytesRoundedUpWithGroupedDigits) {
  // 2,000,000 / 1,024 is 1,953.1, which rounds up to 1,954 and gets its comma. The pair 1,024 and
  // 1,025 pins the step from 1KB to 2KB.
  struct Case {
    std::size_t bytes;
    const char* shown;
  } cases[] = {{1025, "(2KB)"}, {2000000, "(1,954KB)"}, {1024, "(1KB)"}, {0, "(0KB)"}, {1, "(1KB)"}};
  for (const Case& c : cases) {
    list_.clear();
    const std::string dir = file("attach00001.txt", c.bytes);
    entry("attach00001.txt", "a.txt");
    ASSERT_EQ(list_.set_dir(dir.c_str()), 0);
    std::string html;
    ASSERT_EQ(html_attachment_list(list_, "", "", "", html, "", "", {.inline_list = true}), 0);
    EXPECT_EQ(html, std::string("a.txt ") + c.shown) << c.bytes;
  }
}

TEST_F(AttachmentHtmlTest, TableRowsWithLinksAndTheSizeOfAFileStoredWithoutExtension) {
  const std::string dir = file("attach00001.txt", 3000);
  // Listed below as "attach00002.doc", so its size is found on the second try: 10 bytes, shown as
  // 1KB.
  file("attach00002", 10);  // the stored name lost its extension
  entry("attach00001.txt", "a b#c.txt");
  entry("attach00002.doc", "x&y.doc");
  entry("attach00003.gif", "");  // no display name: the stored one; an image
  std::string html;
  // list_ has no directory of its own here, so dir reaches the size lookup through the argument.
  // The default style leaves out the third entry, an image.
  ASSERT_EQ(html_attachment_list(list_, "download", "tlvinfo.exe", "&id=4", html, "", dir, {}), 0);
  // The link carries the sanitised name, where " " and "#" became "_" and then "%5F", while the
  // visible text keeps "a b#c.txt". The "&" of "x&y.doc" is "%26" in the link and "&#38;" in the
  // text.
  EXPECT_EQ(html,
            "<table>\n"
            "<tr><td valign=\"top\"><a href=\"tlvinfo.exe/a%5Fb%5Fc%2Etxt?cmd=download&fno=1&id=4"
            "&filename=a%5Fb%5Fc%2Etxt\" target=\"attach\">a b#c.txt</a></td><td width=\"10\"><br></td>"
            "<td>(3KB)</td></tr>\n"
            "<tr><td valign=\"top\"><a href=\"tlvinfo.exe/x%26y%2Edoc?cmd=download&fno=2&id=4"
            "&filename=x%26y%2Edoc\" target=\"attach\">x&#38;y.doc</a></td><td width=\"10\"><br></td>"
            "<td>(1KB)</td></tr>\n"
            "</table>\n");
  // With all_files the image is drawn as well, under its stored name and as number 3. The pending
  // form "3" turns into "&tmpm=3" ahead of the file name.
  ASSERT_EQ(html_attachment_list(list_, "dl", "p.exe", "", html, "3", dir, {.all_files = true, .small = true}), 0);
  EXPECT_NE(html.find("<a href=\"p.exe/attach00003%2Egif?cmd=dl&fno=3&tmpm=3&filename=attach00003%2Egif\" "
                      "target=\"attach\"><font size=\"-1\">attach00003.gif</font></a>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td><FONT size=\"2\">(3KB)</FONT></td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td></td></tr>\n</table>\n"), std::string::npos) << html;  // no file, no size
}

// Without a directory there is no size, but the blank before it is still written, hence the space
// at the end of each line. A separator replaces the two "&nbsp;" and not the line break before
// them.
TEST_F(AttachmentHtmlTest, InlineLinesAndTheirSeparators) {
  entry("attach00001.txt", "a<b.txt");
  entry("attach00002.txt", "c.txt");
  struct Case {
    AttachmentListStyle style;
    const char* html;
  } cases[] = {
      {{.inline_list = true}, "a&#60;b.txt \n&nbsp;&nbsp;c.txt "},
      {{.inline_list = true, .separator = "<br>"}, "a&#60;b.txt \n<br>c.txt "},
      {{.inline_list = true, .small = true},
       "<font size=\"-1\">a&#60;b.txt</font> \n&nbsp;&nbsp;<font size=\"-1\">c.txt</font> "},
  };
  for (const Case& c : cases) {
    std::string html;
    ASSERT_EQ(html_attachment_list(list_, "", "", "", html, "", "", c.style), 0);
    EXPECT_EQ(html, c.html);
  }
}

TEST_F(AttachmentHtmlTest, NothingToDrawGivesTheCatalogText) {
  catalog("comnoattach No files\r\n");
  std::string html;
  ASSERT_EQ(html_attachment_list(list_, "", "", "", html, "", "", {}), 0);
  EXPECT_EQ(html, "No files");
  // Two images and nothing else: the list has entries, yet none is drawn, so the catalog text
  // appears as for an empty list. "photo.JPG" also covers the upper-case extension.
  entry("attach00001.jpg", "photo.JPG");
  entry("attach00002.png", "map.png");
  ASSERT_EQ(html_attachment_list(list_, "", "", "", html, "", "", {.small = true}), 0);
  EXPECT_EQ(html, "<FONT size=\"2\">No files</FONT>");
  // Without a catalog the text is empty, and the result must be emptied too instead of keeping the
  // HTML of the call before.
  message_catalog_reset();
  ASSERT_EQ(html_attachment_list(list_, "", "", "", html, "", "", {}), 0);
  EXPECT_EQ(html, "");
}

TEST_F(AttachmentHtmlTest, LinkNeedsAProgram) {
  // The old value shows that a refused call leaves the output alone.
  std::string out = "old";
  EXPECT_EQ(html_attachment_link(1, "", "dl", "a.txt", "", "", out), kMissingArgument);
  EXPECT_EQ(out, "old");
  // An empty command or name is allowed: the parameters stay in the link with nothing after the
  // "=".
  EXPECT_EQ(html_attachment_link(2, "tlvx.exe", "", "", "&tmpm=1", "", out), 0);
  EXPECT_EQ(out, "tlvx.exe/?cmd=&fno=2&tmpm=1&filename=");
}

TEST_F(AttachmentHtmlTest, NoLinkPartLeavesTheUrlOrItsAttribute) {
  entry("attach00001.txt", "a.txt");
  std::string html;
  // Quotes are put into the command, the extra query and the pending form in turn. The pending
  // value loses its "&" and "=" to "%26" and "%3D", while the extra query keeps both, along with
  // its ready-made "%41".
  ASSERT_EQ(html_attachment_list(list_, "d\"l", "p.exe", "&id=4\"><script>x</script>&n=%41", html,
                                 "1\" onclick=\"x&y", "", {}),
            0);
  EXPECT_NE(html.find("<a href=\"p.exe/a%2Etxt?cmd=d%22l&fno=1&tmpm=1%22+onclick%3D%22x%26y"
                      "&id=4%22%3E%3Cscript%3Ex%3C/script%3E&n=%41&filename=a%2Etxt\" target=\"attach\">"),
            std::string::npos)
      << html;
  std::string out;
  // Called directly, the pending part keeps its "&" and "=" because list drawing is what encodes
  // the value. The two bytes 0x95 0x5C are escaped one by one, so no bare backslash is left.
  ASSERT_EQ(html_attachment_link(1, "p.exe", "dl", "a.txt", "&tmpm=<'>", "&k=\x95\x5C", out), 0);
  EXPECT_EQ(out, "p.exe/a%2Etxt?cmd=dl&fno=1&tmpm=%3C%27%3E&k=%95%5C&filename=a%2Etxt");
}

TEST_F(AttachmentHtmlTest, NamesAreSanitisedAndEncodedForLinks) {
  // The last row needs string literals held in Shift_JIS, where the character is the two bytes
  // 0x95 0x5C. In UTF-8 it takes three bytes and the expected text would not match.
  struct Case {
    const char* name;
    const char* encoded;
  } cases[] = {
      {"a b#c.txt", "a%5Fb%5Fc%2Etxt"},
      {"50%?.txt", "50%5F%5F%2Etxt"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"表.txt", "%95%5C%2Etxt"},  // the trail byte 0x5C stays part of its character
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(attach_encode_name(c.name, out, kLinkNameSize), 0);
    EXPECT_EQ(out, c.encoded) << c.name;
  }
  std::string name = "a b#c%d?e";
  attach_sanitize_name(name);
  EXPECT_EQ(name, "a_b_c_d_e");
  std::string out = "old";
  // Each dot becomes the three bytes "%2E", so 400 of them need 1,200, over the limit of 1,024.
  // The result is emptied and not cut short, which could split an escape.
  attach_encode_name(std::string(400, '.'), out, kLinkNameSize);  // 1,200 bytes encoded
  EXPECT_EQ(out, "");
}

TEST_F(AttachmentHtmlTest, SessionParameterComesFromTheUserCookie) {
  // The leading case shows the value and the query run together as "K3yid=3", because the query
  // given here has no "&" in front. In the failing cases the query must stay as it was.
  struct Case {
    const char* cookie;
    bool leading;
    int rc;
    const char* query;
  } cases[] = {
      {"User=; User=K3y", false, 0, "attssid=K3y&id=3"},
      {"User=K3y", true, 0, "&attssid=K3yid=3"},
      {"Other=1", false, kNotLoggedIn, "id=3"},
      {"User=", false, kNotLoggedIn, "id=3"},
  };
  for (const Case& c : cases) {
    platform::testing::set_env(page_test::Env{{"HTTP_COOKIE", c.cookie}});
    std::string query = "id=3";
    EXPECT_EQ(attach_add_session_param(query, c.leading), c.rc) << c.cookie;
    EXPECT_EQ(query, c.query) << c.cookie;
  }
  // One byte over the longest session value allowed, 127.
  platform::testing::set_env(page_test::Env{{"HTTP_COOKIE", "User=" + std::string(128, 'k')}});
  std::string query = "id=3";
  EXPECT_EQ(attach_add_session_param(query, false), kTooLong);
  EXPECT_EQ(query, "id=3");
}

}  // namespace
}  // namespace tlv

namespace tlv {
namespace {

// Supplies the one override these tests need to create a record. They set the directory with
// set_attachment_dir instead of relying on the answer given here.
class NoteRecord : public AttachedRecord {
 public:
  int attachment_dir(std::string& out) const override {
    out = "unused";
    return 0;
  }
};

class PendingAttachmentTest : public AttachmentHtmlTest {
 protected:
  // Two files of a record's attachment directory, listed in the record.
  void fill(NoteRecord& record, const std::string& first = "attach00001.txt") {
    // The files hold 5 and 7 bytes, so a copy read back as "xxxxx" or "xxxxxxx" tells which one it
    // came from. Entries are added to whatever the record already lists.
    const std::string dir = file(first, 5);
    file("attach00002.doc", 7);
    ASSERT_EQ(record.set_attachment_dir(dir.c_str()), 0);
    ASSERT_EQ(record.add_attachment(first, "plan.txt", "text/plain", false), 0);
    ASSERT_EQ(record.add_attachment("attach00002.doc", "memo.doc", "application/msword", false), 0);
  }
  // Display names in list order, so one comparison checks the number, the order and the identity
  // of the entries.
  static std::vector<std::string> shown(const AttachmentList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.entry(i)->display_name.c_str());
    return out;
  }
  std::string pending_dir(const std::string& sub) const { return data("user/5/tmp/" + sub); }
};

TEST_F(PendingAttachmentTest, CopiedAttachmentsComeBackIntoAnotherRecord) {
  NoteRecord record;
  fill(record);
  // No copy_sub and no list of the caller's: the record's own attachments are saved, files
  // included, since data_only is false.
  ASSERT_EQ(attach_save_temp(&record, "5", "edit", nullptr, false, nullptr), 0);
  EXPECT_EQ(page_test::read(pending_dir("edit") + "/attach00001.txt"), "xxxxx");
  EXPECT_EQ(page_test::read(pending_dir("edit") + "/attach00002.doc"), "xxxxxxx");

  NoteRecord next;
  bool merged = false;
  ASSERT_EQ(attach_merge_temp(&next, "5", "edit", &merged, nullptr), 0);
  EXPECT_TRUE(merged);
  EXPECT_EQ(shown(next.attachments()), (std::vector<std::string>{"plan.txt", "memo.doc"}));
  EXPECT_STREQ(next.attachments().entry(1)->mime_type.c_str(), "application/msword");
  // After the merge the record points at the pending copies and no longer at the directory they
  // were copied from.
  EXPECT_EQ(std::string(next.attachments().dir()), pending_dir("edit"));

  AttachmentList given;  // a list of the caller's, emptied first
  ASSERT_EQ(given.add("old", "old.txt", "", true), 0);
  // The caller's list receives the entries in place of the record's, and merged may be null when
  // the answer is not wanted.
  ASSERT_EQ(attach_merge_temp(&next, "5", "edit", nullptr, &given), 0);
  EXPECT_EQ(shown(given), (std::vector<std::string>{"plan.txt", "memo.doc"}));

  attach_delete_temp("5", "edit");
  EXPECT_FALSE(there("user/5/tmp/temp.edit"));
  EXPECT_FALSE(std::filesystem::exists(pending_dir("edit")));
}

TEST_F(PendingAttachmentTest, AStoreWithCopiesOfItsOwnIsKept) {
  NoteRecord record;
  fill(record);
  ASSERT_EQ(attach_save_temp(&record, "5", "edit", "copy", false, nullptr), 0);
  NoteRecord other;
  ASSERT_EQ(other.add_attachment("attach00002.doc", "other.doc", "", false), 0);
  ASSERT_EQ(other.set_attachment_dir(record.attachments().dir()), 0);
  // The form "edit" already holds copies, so this save changes nothing and "other.doc" must not
  // turn up in the merge below.
  ASSERT_EQ(attach_save_temp(&other, "5", "edit", nullptr, false, nullptr), 0);
  NoteRecord back;
  ASSERT_EQ(attach_merge_temp(&back, "5", "edit", nullptr, nullptr), 0);
  EXPECT_EQ(shown(back.attachments()), (std::vector<std::string>{"plan.txt", "memo.doc"}));
  // The copy under the second sub name holds the same.
  ASSERT_EQ(attach_merge_temp(&back, "5", "copy", nullptr, nullptr), 0);
  // back was already filled by the merge before. Two names and not four show that the merge
  // replaces the entries.
  EXPECT_EQ(shown(back.attachments()), (std::vector<std::string>{"plan.txt", "memo.doc"}));
  EXPECT_EQ(page_test::read(pending_dir("copy") + "/attach00001.txt"), "xxxxx");
  attach_delete_temp("5", "edit");
  attach_delete_temp("5", "copy");
}

TEST_F(PendingAttachmentTest, DataOnlyOrMissingPendingFormLeavesTheList) {
  NoteRecord record;
  fill(record);
  bool merged = true;
  ASSERT_EQ(attach_merge_temp(&record, "5", "none", &merged, nullptr), 0);
  EXPECT_FALSE(merged);
  EXPECT_EQ(shown(record.attachments()), (std::vector<std::string>{"plan.txt", "memo.doc"}));
  // The entries stay, but the directory is taken from the form that was not found, which has none.
  EXPECT_STREQ(record.attachments().dir(), "");

  // Needed again because the merge above emptied the record's directory, and the save that follows
  // takes it from there.
  fill(record);
  ASSERT_EQ(attach_save_temp(&record, "5", "ref", nullptr, true, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(pending_dir("ref") + "/attach00001.txt"));  // references only
  // Set to true beforehand, so that the false expected below can only come from the call.
  merged = true;
  NoteRecord next;
  ASSERT_EQ(next.add_attachment("keep", "keep.txt", "", false), 0);
  ASSERT_EQ(attach_merge_temp(&next, "5", "ref", &merged, nullptr), 0);
  EXPECT_FALSE(merged);
  EXPECT_EQ(shown(next.attachments()), (std::vector<std::string>{"keep.txt"}));
  attach_delete_temp("5", "ref");
}

TEST_F(PendingAttachmentTest, AStoredFileWithoutItsExtensionIsStillCopied) {
  NoteRecord record;
  const std::string dir = file("attach00001", 5);  // listed with ".txt", stored without
  ASSERT_EQ(record.set_attachment_dir(dir.c_str()), 0);
  ASSERT_EQ(record.add_attachment("attach00001.txt", "plan.txt", "text/plain", false), 0);
  // The copy of "attach00001.txt" fails, the stored name is cut to "attach00001", and the second
  // save succeeds. The display name "plan.txt" comes through unchanged.
  ASSERT_EQ(attach_save_temp(&record, "5", "edit", nullptr, false, nullptr), 0);
  NoteRecord back;
  ASSERT_EQ(attach_merge_temp(&back, "5", "edit", nullptr, nullptr), 0);
  EXPECT_EQ(shown(back.attachments()), (std::vector<std::string>{"plan.txt"}));
  attach_delete_temp("5", "edit");
}

TEST_F(PendingAttachmentTest, RequiredArguments) {
  NoteRecord record;
  EXPECT_EQ(attach_merge_temp(nullptr, "5", "s", nullptr, nullptr), kMissingArgument);
  EXPECT_EQ(attach_merge_temp(&record, nullptr, "s", nullptr, nullptr), kMissingArgument);
  EXPECT_EQ(attach_merge_temp(&record, "5", nullptr, nullptr, nullptr), kMissingArgument);
  EXPECT_EQ(attach_save_temp(nullptr, "5", "s", nullptr, false, nullptr), kMissingArgument);
  EXPECT_EQ(attach_save_temp(&record, nullptr, "s", nullptr, false, nullptr), kMissingArgument);
  EXPECT_EQ(attach_save_temp(&record, "5", nullptr, nullptr, false, nullptr), kMissingArgument);
  // Nothing to keep: no file is written.
  EXPECT_EQ(attach_save_temp(&record, "5", "s", nullptr, false, nullptr), 0);
  // The record lists nothing and a save passes no form fields, so the call answers 0 before it
  // reaches the store's save.
  EXPECT_FALSE(there("user/5/tmp/temp.s"));
  // Nothing is returned to check; the call just has to come back without doing anything when the
  // user id is null.
  attach_delete_temp(nullptr, "s");
}

}  // namespace
}  // namespace tlv
