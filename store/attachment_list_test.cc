/*
 * Fills attachment lists through add or read, writes them into a record and checks both results:
 * the files on disk and the record's formatted text. The fixture points the upload check at a
 * changeable user id and gives each test a record directory below the store's base directory. Its
 * helpers place and read back files, while the text builders supply the input for parsing as well
 * as the expected output. A record must be current in the DataFile before a list is read from it
 * or written to it, so tests first parse a text or add a record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/attachment_list.h"
#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/install_paths.h"
#include "store/store_fixture_test_support.h"

namespace tlv::store_test {
namespace {

// "C:\\フォルダ\\表.txt" as a browser sends it; ダ and 表 end in 0x5C.
const std::string kBrowserPath = "C:\\\x83\x74\x83\x48\x83\x8B\x83\x5F\\\x95\x5C.txt";
// The second byte of 表 is 0x5C, the code of a backslash, so a search for separators byte by byte
// would cut this name down to ".txt".
const std::string kHyouTxt = "\x95\x5C.txt";  // 表.txt

// No values give a sub-object without items, which differs from a missing one: read accepts the
// first and answers kNoSubObject for the second.
std::string items(const std::string& name, const std::vector<std::string>& values) {
  std::string out = "object " + name + "\r\n";
  for (const std::string& v : values) out += "_item=" + v + "\r\n";
  return out + "end\r\n";
}

// Comparisons with this text are exact to the byte, so the order attach, attachdisp, mimetype and
// the CRLF line ends are part of what the tests demand of write.
std::string record_text(const std::vector<std::string>& attach, const std::vector<std::string>& disp,
                        const std::vector<std::string>& mime) {
  return "object 1\r\n" + items("attach", attach) + items("attachdisp", disp) + items("mimetype", mime) +
         "end\r\n";
}

// An empty user_ stands for a guest. Tests that change it need not register the provider again,
// because the provider reads the member at each call.
class AttachmentTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    user_ = 7;
    app_set_current_user_provider([this] { return user_; });
    record_dir_ = base_ + "/file/rec/1";
  }
  void TearDown() override {
    // The uploads are no store backups.
    std::error_code ec;
    // The overload with an error code does not throw on a filesystem error, so the base class's
    // TearDown still runs.
    fs::remove_all(data("user"), ec);
    StoreTest::TearDown();
  }

  // A file of the user's temporary directory, as an upload lands there.
  std::string upload(const std::string& name, const std::string& bytes) {
    // put takes the path relative to the data directory, while the returned path is the full one
    // that add and the upload check expect.
    put("user/7/tmp/" + name, bytes);
    return data("user/7/tmp/" + name);
  }
  void put_abs(const std::string& path, const std::string& bytes) {
    // Parent directories are made first because an ofstream does not create them. The temporary
    // stream closes at the end of its statement, so the bytes are on disk when the helper returns.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
  // proves that the file exists.
  std::string get_abs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A missing directory gives an empty result just like an empty one, since the error code is
  // ignored. Only direct children are listed, and they are sorted because directory iteration has
  // no fixed order.
  std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The parsed record of a text, first record current.
  void parse(DataFile& file, const std::string& text) { ASSERT_EQ(read_data_text(file, text), 0); }
  // Needs a current record, whose pointer is dereferenced unchecked. A formatting failure is
  // recorded without ending the test, and the text built so far is returned.
  std::string bytes_of(DataFile& file) {
    std::string out;
    EXPECT_EQ(format_record(out, *file.current()), 0);
    return out;
  }

  std::optional<int> user_;
  std::string record_dir_;
};

// The extension comes from the display name with its case kept, not from the source: "tmp2.100"
// shown as "scan.PDF" is stored as attach00002.PDF.
TEST_F(AttachmentTest, ThreeEntriesWrittenIntoANewDirectoryAreNumberedWithTheirExtensions) {
  AttachmentList list;
  // Both kinds of separator are cut off display names: this one becomes "report.txt", and
  // "/home/x/memo.doc" below becomes "memo.doc".
  ASSERT_EQ(list.add(upload("tmp1.100", "one"), "C:\\docs\\report.txt", "text/plain", false), 0);
  ASSERT_EQ(list.add(upload("tmp2.100", "two"), "scan.PDF", "application/pdf", false), 0);
  ASSERT_EQ(list.add(upload("tmp3.100", "three"), "/home/x/memo.doc", "application/msword", false), 0);
  DataFile file;
  file.add_record("1");
  ASSERT_EQ(list.write(file, record_dir_, false), 0);

  EXPECT_EQ(listing(record_dir_),
            (std::vector<std::string>{"attach00001.txt", "attach00002.PDF", "attach00003.doc"}));
  EXPECT_EQ(get_abs(record_dir_ + "/attach00001.txt"), "one");
  EXPECT_EQ(get_abs(record_dir_ + "/attach00002.PDF"), "two");
  EXPECT_EQ(get_abs(record_dir_ + "/attach00003.doc"), "three");
  EXPECT_EQ(bytes_of(file), record_text({"attach00001.txt", "attach00002.PDF", "attach00003.doc"},
                                        {"report.txt", "scan.PDF", "memo.doc"},
                                        {"text/plain", "application/pdf", "application/msword"}));
  // The entries keep where their files came from.
  EXPECT_EQ(std::string(list.entry(0)->file_name.c_str()), data("user/7/tmp/tmp1.100"));
}

// no_check skips only the look at the file itself. An empty path and a name of 127 bytes are
// refused even with it, while 126 bytes just fit.
TEST_F(AttachmentTest, AddRefusals) {
  std::string full = upload("full", "x");
  std::string empty = upload("empty", "");
  struct Case {
    const char* what;
    std::string path;
    bool no_check;
    int code;
  } cases[] = {
      {"missing path", data("user/7/tmp/none"), false, kAttachmentMissing},
      {"missing path unchecked", data("user/7/tmp/none"), true, 0},
      {"empty file", empty, false, kAttachmentEmpty},
      {"no path", "", true, kNoAttachmentFile},
      {"name beyond 126 bytes", std::string(127, 'n'), true, kTooLong},
      {"name of 126 bytes", std::string(126, 'n'), true, 0},
  };
  // A new list for each case makes the count tell whether the entry was added: a refused add must
  // leave nothing behind.
  for (const Case& c : cases) {
    AttachmentList list;
    EXPECT_EQ(list.add(c.path, "a.txt", "text/plain", c.no_check), c.code) << c.what;
    EXPECT_EQ(list.count(), c.code == 0 ? 1 : 0) << c.what;
  }
  AttachmentList list;
  // The file exists and has content, so the length of the MIME type is the only reason left for
  // refusal.
  EXPECT_EQ(list.add(full, "a.txt", std::string(127, 'm'), false), kTooLong);
  EXPECT_EQ(list.count(), 0);
}

TEST_F(AttachmentTest, TheThousandAndFirstEntryIsRefused) {
  AttachmentList list;
  // These paths name no files, so no_check must be set to reach the limit.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(list.add("f" + std::to_string(i), "a.txt", "text/plain", true), 0);
  EXPECT_EQ(list.add("f1000", "a.txt", "text/plain", true), kTooManyAttachments);
  EXPECT_EQ(list.count(), 1000);
}

TEST_F(AttachmentTest, BrowserPathGivesItsLastComponentAsDisplayName) {
  AttachmentList list;
  ASSERT_EQ(list.add(upload("tmp1.1", "x"), kBrowserPath, "text/plain", false), 0);
  EXPECT_EQ(std::string(list.entry(0)->display_name.c_str()), kHyouTxt);
  DataFile file;
  file.add_record("1");
  ASSERT_EQ(list.write(file, record_dir_, false), 0);
  EXPECT_EQ(bytes_of(file), record_text({"attach00001.txt"}, {kHyouTxt}, {"text/plain"}));
}

// A display name that is too long is cut, not refused like a path or MIME type. A cut at 126 bytes
// would keep 125 letters and the lead byte 0x95 alone, so the whole character goes. With 124
// letters the two bytes end exactly at 126 and stay.
TEST_F(AttachmentTest, DisplayNameCutNeverSplitsACharacter) {
  AttachmentList list;
  std::string name = std::string(125, 'a') + "\x95\x5C";  // 127 bytes ending in hyou
  ASSERT_EQ(list.add("f", name, "text/plain", true), 0);
  EXPECT_EQ(std::string(list.entry(0)->display_name.c_str()), std::string(125, 'a'));
  ASSERT_EQ(list.add("g", std::string(124, 'a') + "\x95\x5C", "text/plain", true), 0);
  EXPECT_EQ(std::string(list.entry(1)->display_name.c_str()), std::string(124, 'a') + "\x95\x5C");
}

// The entries keep the bare names from the record and the directory is held apart from them. No
// files are put on disk here: read works from the record alone.
TEST_F(AttachmentTest, ReadGivesParallelEntriesAndTheDirectory) {
  DataFile file;
  parse(file, record_text({"attach00001.txt", "attach00002.doc"}, {"a.txt", kHyouTxt}, {"text/plain", "x/y"}));
  AttachmentList list;
  ASSERT_EQ(list.read(file, record_dir_), 0);
  ASSERT_EQ(list.count(), 2);
  EXPECT_STREQ(list.dir(), record_dir_.c_str());
  EXPECT_STREQ(list.entry(1)->file_name.c_str(), "attach00002.doc");
  EXPECT_EQ(std::string(list.entry(1)->display_name.c_str()), kHyouTxt);
  EXPECT_STREQ(list.entry(1)->mime_type.c_str(), "x/y");
}

// Entries are made from "attach" before the other sub-objects are read, so two names with one
// display name leave two entries behind the error. An empty "attach" succeeds even though the
// other two sub-objects are missing.
TEST_F(AttachmentTest, ReadRefusesMissingOrShortSubObjects) {
  struct Case {
    const char* what;
    std::string text;
    int code;
    int entries;
  } cases[] = {
      {"no attach", "object 1\r\nname=x\r\nend\r\n", kNoSubObject, 0},
      {"short attachdisp",
       "object 1\r\n" + items("attach", {"a", "b"}) + items("attachdisp", {"a"}) + items("mimetype", {"m", "n"}) +
           "end\r\n",
       kNoCurrentItem, 2},
      {"no mimetype", "object 1\r\n" + items("attach", {"a"}) + items("attachdisp", {"a"}) + "end\r\n", kNoSubObject, 1},
      {"empty attach", "object 1\r\n" + items("attach", {}) + "end\r\n", 0, 0},
  };
  for (const Case& c : cases) {
    DataFile file;
    parse(file, c.text);
    AttachmentList list;
    EXPECT_EQ(list.read(file, record_dir_), c.code) << c.what;
    EXPECT_EQ(list.count(), c.entries) << c.what;
  }
}

// Although keep is false, the list's directory is the record directory, so the files stay in place
// under their names. The unchanged text also shows that write replaces the old sub-objects instead
// of appending to them.
TEST_F(AttachmentTest, ListReadFromItsOwnDirectoryKeepsItsFilesWhenSavedAgain) {
  put_abs(record_dir_ + "/attach00001.txt", "one");
  put_abs(record_dir_ + "/attach00002.pdf", "two");
  std::string text = record_text({"attach00001.txt", "attach00002.pdf"}, {"a.txt", "b.pdf"}, {"t/a", "t/b"});
  DataFile file;
  parse(file, text);
  AttachmentList list;
  ASSERT_EQ(list.read(file, record_dir_), 0);
  // Spelled otherwise, the directory is still the record's own.
  ASSERT_EQ(list.write(file, record_dir_ + "/", false), 0);
  EXPECT_EQ(listing(record_dir_), (std::vector<std::string>{"attach00001.txt", "attach00002.pdf"}));
  EXPECT_EQ(get_abs(record_dir_ + "/attach00001.txt"), "one");
  EXPECT_EQ(get_abs(record_dir_ + "/attach00002.pdf"), "two");
  EXPECT_EQ(bytes_of(file), text);
}

// The new number follows the entry's position in the list, so attach00003.txt arrives as
// attach00001.txt. With the default filter even "unrelated" leaves the target, and the source file
// is copied, not moved.
TEST_F(AttachmentTest, CopyFromAnotherRecordEmptiesTheTargetFirst) {
  std::string source = base_ + "/file/rec/2";
  put_abs(source + "/attach00003.txt", "from two");
  put_abs(record_dir_ + "/attach00001.old", "stale");
  put_abs(record_dir_ + "/unrelated", "stale");
  DataFile file;
  parse(file, record_text({"attach00003.txt"}, {"c.txt"}, {"t/c"}));
  AttachmentList list;
  ASSERT_EQ(list.read(file, source), 0);
  ASSERT_EQ(list.write(file, record_dir_, false), 0);
  EXPECT_EQ(listing(record_dir_), std::vector<std::string>{"attach00001.txt"});
  EXPECT_EQ(get_abs(record_dir_ + "/attach00001.txt"), "from two");
  EXPECT_EQ(get_abs(source + "/attach00003.txt"), "from two");
  EXPECT_EQ(bytes_of(file), record_text({"attach00001.txt"}, {"c.txt"}, {"t/c"}));
}

TEST_F(AttachmentTest, NamesFromARecordStayInsideTheSourceDirectory) {
  std::string source = base_ + "/file/rec/2";
  put_abs(source + "/" + kHyouTxt, "hyou");
  // This file and sub/x.txt really exist, so a refusal of those names cannot come from a missing
  // source.
  put_abs(base_ + "/file/rec/secret.txt", "secret");
  put_abs(source + "/sub/x.txt", "deeper");
  struct Case {
    std::string name;
    int code;
  } cases[] = {
      {"../secret.txt", kCopyFailed}, {"sub/x.txt", kCopyFailed},  {"sub\\x.txt", kCopyFailed}, {"..", kCopyFailed},
      {"C:secret.txt", kCopyFailed},  {kHyouTxt, 0},  // the trail byte 0x5C is no separator
  };
  for (const Case& c : cases) {
    fs::remove_all(record_dir_);
    DataFile file;
    parse(file, record_text({c.name}, {"d.txt"}, {"t/d"}));
    AttachmentList list;
    // read takes such names as they are; the check comes when write looks for the source file.
    ASSERT_EQ(list.read(file, source), 0) << c.name;
    EXPECT_EQ(list.write(file, record_dir_, false), c.code) << c.name;
    EXPECT_EQ(listing(record_dir_).size(), c.code == 0 ? 1u : 0u) << c.name;
  }
}

// An empty source directory makes each name a full path. The third case begins with the allowed
// directory, but its three ".." steps climb from user/7/tmp back to the data directory and end at
// "secret". The temporary directory itself is refused too.
TEST_F(AttachmentTest, FullPathsMustLieInTheUsersTemporaryDirectory) {
  std::string inside = upload("tmp1.5", "upload");
  put("user/8/tmp/tmp1.5", "other user");
  put("secret", "secret");
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {inside, 0},
      {data("user/8/tmp/tmp1.5"), kCopyFailed},
      {data("user/7/tmp/../../../secret"), kCopyFailed},
      {data("user/7/tmp"), kCopyFailed},
      {data("secret"), kCopyFailed},
      {"/etc/hostname", kCopyFailed},
  };
  for (const Case& c : cases) {
    fs::remove_all(record_dir_);
    DataFile file;
    parse(file, record_text({c.path}, {"d.txt"}, {"t/d"}));
    AttachmentList list;
    ASSERT_EQ(list.read(file, ""), 0) << c.path;
    EXPECT_EQ(list.write(file, record_dir_, false), c.code) << c.path;
    EXPECT_EQ(listing(record_dir_).size(), c.code == 0 ? 1u : 0u) << c.path;
  }
}

// For a guest, lying in the shared temporary directory is not enough: tmp1.42 and tmp2.42.3 are
// accepted, temp42.1 is not. A path with ".." is refused even where it leads back to an accepted
// file.
TEST_F(AttachmentTest, GuestUploadsAreTheParsersFilesInTheDataTemporaryDirectory) {
  user_.reset();
  EXPECT_EQ(app_upload_directory(""), data("tmp") + "/");
  EXPECT_EQ(app_upload_directory("7"), data("user/7/tmp") + "/");
  put_abs(data("tmp/tmp1.42"), "guest upload");
  put_abs(data("tmp/tmp2.42.3"), "guest upload, second name");
  put_abs(data("tmp/temp42.1"), "someone's temporary file");
  put_abs(data("tmp/sub/tmp1.42"), "deeper");
  put_abs(base_ + "/tlvn.exe", "the portal program");
  put_abs(base_ + "/tmp1.42", "beside the program");
  struct Case {
    std::string path;
    int code;
  } cases[] = {{data("tmp/tmp1.42"), 0},       {data("tmp/tmp2.42.3"), 0},     {data("tmp\\tmp1.42"), kCopyFailed},
               {data("tmp/temp42.1"), kCopyFailed},    {data("tmp/sub/tmp1.42"), kCopyFailed}, {data("tmp/../tmp/tmp1.42"), kCopyFailed},
               {base_ + "/tlvn.exe", kCopyFailed},     {base_ + "/tmp1.42", kCopyFailed}};
  for (const Case& c : cases) {
    fs::remove_all(record_dir_);
    AttachmentList list;
    // no_check lets paths without a file through, such as the one with a backslash, so that write
    // is what judges every case.
    ASSERT_EQ(list.add(c.path, "g.txt", "text/plain", true), 0);
    DataFile file;
    file.add_record("1");
    EXPECT_EQ(list.write(file, record_dir_, false), c.code) << c.path;
  }
  // TearDown removes only the "user" tree, so the guest files have to go here.
  fs::remove_all(data("tmp"));
}

TEST_F(AttachmentTest, FailedCopyAtAnyPositionLeavesTheOldFilesAsTheyWere) {
  const std::vector<std::string> uploads = {upload("tmp1.5", "new one"), upload("tmp2.5", "new two"),
                                            upload("tmp3.5", "new three")};
  // Rounds 1 to 3 make the copy with that number fail, and round 4 runs without a fault. In round
  // 3 two new files have already been copied, yet the old ones must still be untouched.
  for (int failing = 1; failing <= 4; ++failing) {
    fs::remove_all(record_dir_);
    put_abs(record_dir_ + "/attach00001.txt", "old one");
    put_abs(record_dir_ + "/attach00002.pdf", "old two");
    AttachmentList list;
    for (const std::string& u : uploads) ASSERT_EQ(list.add(u, "n.txt", "text/plain", false), 0);
    DataFile file;
    file.add_record("1");
    if (failing <= 3) platform::testing::fail_nth(platform::testing::Op::Copy, failing);
    int rc = list.write(file, record_dir_, false);
    // Faults are cleared before the checks and the next round, so an armed failure cannot reach a
    // later copy.
    platform::testing::reset_faults();
    if (failing <= 3) {
      EXPECT_EQ(rc, kCopyFailed) << failing;
      EXPECT_EQ(listing(record_dir_), (std::vector<std::string>{"attach00001.txt", "attach00002.pdf"})) << failing;
      EXPECT_EQ(get_abs(record_dir_ + "/attach00001.txt"), "old one");
      EXPECT_EQ(get_abs(record_dir_ + "/attach00002.pdf"), "old two");
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(listing(record_dir_),
                (std::vector<std::string>{"attach00001.txt", "attach00002.txt", "attach00003.txt"}));
      EXPECT_EQ(get_abs(record_dir_ + "/attach00002.txt"), "new two");
    }
    // Looks at the parent directory, since the copies are gathered beside the record directory.
    // Only "1" may remain there, after a failure as well as after success.
    EXPECT_EQ(listing(base_ + "/file/rec"), std::vector<std::string>{"1"}) << "nothing staged is left";
  }
}

// Both modes must agree because the list's directory is the record's own. Number 1 is taken by the
// file in place, so the upload gets attach00002 with the extension of "b.pdf".
TEST_F(AttachmentTest, NewEntriesOfAReopenedRecordAreCopiedInEitherMode) {
  for (bool keep : {false, true}) {
    fs::remove_all(record_dir_);
    put_abs(record_dir_ + "/attach00001.txt", "kept");
    DataFile file;
    parse(file, record_text({"attach00001.txt"}, {"a.txt"}, {"t/a"}));
    AttachmentList list;
    ASSERT_EQ(list.read(file, record_dir_), 0);
    ASSERT_EQ(list.add(upload("tmp1.9", "added"), "b.pdf", "t/b", false), 0);
    ASSERT_EQ(list.write(file, record_dir_, keep), 0) << keep;
    EXPECT_EQ(bytes_of(file), record_text({"attach00001.txt", "attach00002.pdf"}, {"a.txt", "b.pdf"}, {"t/a", "t/b"}))
        << keep;
    EXPECT_EQ(get_abs(record_dir_ + "/attach00001.txt"), "kept");
    EXPECT_EQ(get_abs(record_dir_ + "/attach00002.pdf"), "added");
  }
}

// Two entries may share a file name and still give two items in each sub-object, paired by
// position. The items already in the record are replaced, and no record directory is made.
TEST_F(AttachmentTest, SubObjectsStayParallelWithSharedNames) {
  AttachmentList list;
  ASSERT_EQ(list.add("same", "a.txt", "t/a", true), 0);
  ASSERT_EQ(list.add("same", "b.txt", "t/b", true), 0);
  DataFile file;
  parse(file, record_text({"old"}, {"old"}, {"old"}));
  ASSERT_EQ(list.write(file, record_dir_, true), 0);
  EXPECT_EQ(bytes_of(file), record_text({"same", "same"}, {"a.txt", "b.txt"}, {"t/a", "t/b"}));
  EXPECT_FALSE(fs::exists(record_dir_));
}

// The return value is 0 although the list holds an entry, so a caller cannot tell from it that the
// record was left alone.
TEST_F(AttachmentTest, WriteWithoutRecordDirectoryWritesNothing) {
  AttachmentList list;
  ASSERT_EQ(list.add("x", "a.txt", "t/a", true), 0);
  DataFile file;
  parse(file, "object 1\r\nname=x\r\nend\r\n");
  EXPECT_EQ(list.write(file, "", false), 0);
  EXPECT_EQ(bytes_of(file), "object 1\r\nname=x\r\nend\r\n");
}

// The same empty directory as in the test before, but with keep the names go into the record
// unchanged and the old items disappear.
TEST_F(AttachmentTest, KeepWritesTheListWithoutRecordDirectory) {
  AttachmentList list;
  ASSERT_EQ(list.add("x", "a.txt", "t/a", true), 0);
  DataFile file;
  parse(file, record_text({"old"}, {"old"}, {"old"}));
  ASSERT_EQ(list.write(file, "", true), 0);
  EXPECT_EQ(bytes_of(file), record_text({"x"}, {"a.txt"}, {"t/a"}));
}

TEST_F(AttachmentTest, CopyFailuresAreReported) {
  // A missing source while the record directory exists is a copy failure.
  fs::create_directories(record_dir_);
  AttachmentList list;
  DataFile file;
  file.add_record("1");
  FileRef missing;
  missing.file_name.set(data("user/7/tmp/none").c_str());
  missing.display_name.set("a.txt");
  EXPECT_EQ(list.copy_in(file, missing, 0, "", record_dir_, false), kCopyFailed);
  // The failed copy comes before any item is added, so the record gains not even empty
  // sub-objects.
  EXPECT_EQ(bytes_of(file), "object 1\r\nend\r\n");

  // A record directory that cannot be made.
  put_abs(base_ + "/file/blocked", "a file where a directory should be");
  FileRef present;
  present.file_name.set(upload("tmp9.9", "x").c_str());
  present.display_name.set("a.txt");
  // "blocked" is a regular file, so no directory can be made below it. This has its own code,
  // distinct from that of a failed copy.
  EXPECT_EQ(list.copy_in(file, present, 0, "", base_ + "/file/blocked/1", false), kNoRecordDir);

  // A copy into a fresh directory numbers by index and makes the directory.
  EXPECT_EQ(list.copy_in(file, present, 2, "", record_dir_ + "/new", false), 0);
  // Index 2 gives number 3, taken from the argument alone: the list itself has no entries.
  EXPECT_EQ(listing(record_dir_ + "/new"), std::vector<std::string>{"attach00003.txt"});
}

// The empty path counts as success and removes nothing. The second call must take the whole tree,
// including the nested "a/b".
TEST_F(AttachmentTest, RemoveDirRemovesATreeAndIgnoresAnEmptyPath) {
  put_abs(record_dir_ + "/a/b", "x");
  EXPECT_EQ(AttachmentList::remove_dir(""), 0);
  EXPECT_EQ(AttachmentList::remove_dir(record_dir_), 0);
  EXPECT_FALSE(fs::exists(record_dir_));
}

}  // namespace
}  // namespace tlv::store_test
