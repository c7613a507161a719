/*
 * Checks pending forms end to end against real files in a temporary installation, comparing exact
 * bytes and directory listings as well as return codes. The fixture's save and load helpers work
 * on user 5 and build a new store per call, so a value read back has gone through the file on
 * disk. The derived fixture adds uploads and attachment records, whose form file and attachment
 * directory must be saved, copied and purged together. Many tests plant neighbours with similar
 * names and then list the directory, so a removal that reaches too far shows up. Process-wide
 * hooks are reset before and after each test.
 */
#include "cgi/process_state_test_support.h"
#include "cgi/temp_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "store/data_file_test_support.h"
#include "store/data_store.h"
#include "store/install_paths.h"
#include "store/temp_installation_test_support.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pushes name and value in step, because the two arrays are parallel: names[i] belongs to
// values[i]. Order and duplicates are kept as given.
FormInput form_of(const Pairs& pairs) {
  FormInput form;
  for (const auto& [name, value] : pairs) {
    form.names.push_back(name);
    form.values.push_back(value);
  }
  return form;
}

// Walks by the size of names, so values must be at least as long; the load under test has to leave
// both arrays at equal length.
Pairs pairs_of(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  Pairs out;
  for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], values[i]);
  return out;
}

class TempStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    // If this fails, googletest skips the test body but still runs TearDown, with base_ left
    // empty.
    ASSERT_TRUE(install_.make("tlv_tempstore_"));
    base_ = install_.path();
    platform::testing::set_sleep_hook([](int) {});
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    // Every store removed its backups (a guest's go to data/tmp).
    EXPECT_TRUE(entries("tmp").empty());
    // Must come after the check above, which reads a directory inside the installation; with the
    // installation gone, the listing would be empty and the check would pass without proving
    // anything.
    install_.remove();
  }

  std::string data(const std::string& rel) const { return base_ + "/data/" + rel; }
  // Fixed to user 5, like save and load; a test for another user has to build its path through
  // data().
  std::string tmp(const std::string& name = "") const {
    return data("user/5/tmp") + (name.empty() ? "" : "/" + name);
  }
  // Creates missing parent directories and replaces an existing file. Binary mode keeps CR LF as
  // written, and the temporary stream closes at the end of the statement, so the bytes are there
  // for the next call.
  void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so comparing it with expected content fails normally
  // instead of throwing.
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Uses symlink_status so that a dangling link still counts as present; plain exists() would
  // follow it and answer false.
  static bool there(const std::string& path) { return fs::exists(fs::symlink_status(path)); }
  // A missing directory gives an empty list, since the error code overload yields an end iterator
  // instead of throwing. An empty result therefore does not prove that the directory exists.
  std::vector<std::string> entries(const std::string& rel) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data(rel), ec)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted bytewise; expected lists must be
    // written in that order, for example "temp.sw12345.1" before "temp.sw2".
    std::sort(names.begin(), names.end());
    return names;
  }

  int save(const Pairs& pairs, const char* sub = "") {
    FormInput form = form_of(pairs);
    TempFormStore store;
    return store.save(form, "5", sub);
  }
  // Passes 0 as the maximum count, which means no bound. Without rc a failed load looks the same
  // as an empty form, so tests of the code itself call load_values directly.
  Pairs load(const char* sub = "", const std::vector<std::string>& excluded = {}, int* rc = nullptr) {
    std::vector<std::string> names, values;
    TempFormStore store;
    int code = store.load_values("5", names, values, excluded, 0, sub);
    if (rc != nullptr) *rc = code;
    return pairs_of(names, values);
  }

  // The keys of record 1 as the independent reader sees them, and whether
  // the file is in its canonical form.
  std::string python_keys(const std::string& path) {
    std::string tool = datafile_test::datafile_tool();
    std::string out_path = base_ + "/python.out";
    std::string script = base_ + "/keys.py";
    // The script loads the reader from the path in its first argument, so the module need not be
    // on Python's search path. It prints the record count and the verdict, then one line per
    // record with the id, keys and sub-object names in hex, which keeps arbitrary bytes printable.
    put(script,
        "import importlib.util, sys\n"
        "spec = importlib.util.spec_from_file_location('datafile', sys.argv[1])\n"
        "m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "recs = m.read(data)\n"
        "print(len(recs), 'canonical' if m.main(['datafile.py', 'check', sys.argv[2]]) == 0 else 'broken')\n"
        "for r in recs:\n"
        "    print(r['id'].hex(), [k.hex() for k, v in r['fields']], [s['name'].hex() for s in r['subs']])\n");
    // Standard error goes to the same output, so a Python failure appears in the mismatch message
    // of the comparing test.
    std::string command = std::string(TLV_PYTHON) + " " + script + " " + tool + " " + path + " > " + out_path + " 2>&1";
    std::system(command.c_str());
    return get(out_path);
  }

  store_test::TempInstallation install_;
  std::string base_;
};

// Matches how Python prints a hex string inside a list, quotes included: "ok" becomes '6f6b'.
std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte such as 0x95 in a signed char would be negative, and the
  // shift would give a negative index into digits.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return "'" + out + "'";
}

TEST_F(TempStoreTest, SavingAgainKeepsTheKeysTheNewPairsDoNotName) {
  ASSERT_EQ(save({{"a", "1"}, {"b", "2"}}), 0);
  // Names only "a", so "b" has to survive from the first save, and the new value of "a" has to
  // take the old one's place in the file.
  ASSERT_EQ(save({{"a", "3"}}), 0);
  EXPECT_EQ(get(tmp("temp")), "object 1\r\na=3\r\nb=2\r\nend\r\n");
  EXPECT_EQ(load(), (Pairs{{"a", "3"}, {"b", "2"}}));
}

TEST_F(TempStoreTest, SubNameBecomesTheFileExtension) {
  // The second byte, 0x5C, is also the ASCII backslash, so any bytewise escaping or path handling
  // of values would damage the pair.
  ASSERT_EQ(save({{"x", "\x95\x5C"}}, "sw"), 0);  // hyou
  EXPECT_EQ(get(tmp("temp.sw")), "object 1\r\nx=\x95\x5C\r\nend\r\n");
  EXPECT_FALSE(there(tmp("temp")));
  EXPECT_EQ(load("sw"), (Pairs{{"x", "\x95\x5C"}}));
}

TEST_F(TempStoreTest, FieldNamesThatWouldCorruptTheFileAreNotStored) {
  // Together with the 64-byte name in the refused list this pins the length limit from both sides:
  // 63 is stored, 64 is not.
  const std::string longest(63, 'k');
  // The first entry would close its own line and open an attachment sub-object if written raw. The
  // NUL entry needs its explicit length of 5, as the literal would otherwise end at the NUL.
  const std::vector<std::string> refused = {
      "x\r\nobject attach\r\n_item=../../app\r\nend",
      "a=b",
      " lead",
      "\tlead",
      "tab\tinside",
      std::string("nul\0x", 5),
      "cr\rinside",
      std::string(64, 'k'),
      "dataonly",
      "DataOnly",
      "object",
      "objects",
      "end x",
      "",
  };
  Pairs pairs{{"ok", "1"}};
  for (const std::string& name : refused) pairs.emplace_back(name, "v");
  // Placed after the refused names to show that they are skipped one by one and do not end the
  // save.
  pairs.emplace_back(longest, "2");
  ASSERT_EQ(save(pairs), 0);

  EXPECT_EQ(load(), (Pairs{{"ok", "1"}, {longest, "2"}}));
  if (datafile_test::datafile_tool().empty()) GTEST_SKIP() << "datafile.py not found";
  // The id prints as 31, the hex of the character "1". The empty last list shows that no refused
  // name produced a sub-object.
  EXPECT_EQ(python_keys(tmp("temp")), "1 canonical\n31 [" + hex("ok") + ", " + hex(longest) + "] []\n");
}

TEST_F(TempStoreTest, ValuesWithLineBreaksReadBackAsSaved) {
  // The tab after the second line break checks that leading blanks of a continued line belong to
  // the value. A "=" is allowed in a value because names cannot contain one.
  ASSERT_EQ(save({{"memo", "one\ntwo\n\tthree"}, {"k", "a=b"}}), 0);
  EXPECT_EQ(load(), (Pairs{{"memo", "one\ntwo\n\tthree"}, {"k", "a=b"}}));
}

TEST_F(TempStoreTest, EmptyValuesAreLeftOutAndRemoveAKeyUnlessKeepingThem) {
  ASSERT_EQ(save({{"a", "1"}, {"b", "2"}}), 0);
  // With the default drop-empty flag, an empty value deletes the stored "a" instead of leaving it
  // at "1", and "c" is never created. This differs from a key that is not named at all, which
  // stays.
  ASSERT_EQ(save({{"a", ""}, {"c", ""}}), 0);
  EXPECT_EQ(get(tmp("temp")), "object 1\r\nb=2\r\nend\r\n");

  FormInput form = form_of({{"c", ""}});
  TempFormStore store;
  store.set_drop_empty(false);
  ASSERT_EQ(store.save(form, "5", ""), 0);
  EXPECT_EQ(get(tmp("temp")), "object 1\r\nb=2\r\nc=\r\nend\r\n");
}

TEST_F(TempStoreTest, LoadSkipsExcludedNamesIgnoringCase) {
  ASSERT_EQ(save({{"CMD", "go"}, {"a", "1"}, {"Page", "2"}}), 0);
  EXPECT_EQ(load("", {"cmd", "PAGE"}), (Pairs{{"a", "1"}}));
}

TEST_F(TempStoreTest, MaxCountBoundsTheArraysIncludingEarlierEntries) {
  ASSERT_EQ(save({{"a", "1"}, {"b", "2"}, {"c", "3"}}), 0);
  std::vector<std::string> names{"old"}, values{"0"};
  TempFormStore store;
  // The bound of 2 counts the entry already in the arrays, so only "a" fits; stopping there is
  // success, not an error.
  ASSERT_EQ(store.load_values("5", names, values, {}, 2, ""), 0);
  EXPECT_EQ(pairs_of(names, values), (Pairs{{"old", "0"}, {"a", "1"}}));
}

TEST_F(TempStoreTest, MissingFormAnswers110AndKeepsTheArrays) {
  std::vector<std::string> names{"old"}, values{"0"};
  TempFormStore store;
  EXPECT_EQ(store.load_values("5", names, values, {}, 0, "none"), kMissing);
  EXPECT_EQ(pairs_of(names, values), (Pairs{{"old", "0"}}));
}

TEST_F(TempStoreTest, NoUserOrABadSubNameHasNoPath) {
  struct Case {
    const char* user;
    const char* sub;
  };
  // The first five cases pair an unusable user id with a valid sub name; the other six pair a
  // valid user with a sub name outside letters, digits and "_".
  for (Case c : {Case{"0", ""}, Case{"", "sw"}, Case{"-3", ""}, Case{"abc", ""}, Case{nullptr, ""},
                 Case{"5", "../x"}, Case{"5", "a.b"}, Case{"5", "a/b"}, Case{"5", "a\\b"}, Case{"5", "x y"},
                 Case{"5", "\x95\x5C"}}) {
    // The null check is needed because constructing a std::string from a null pointer is
    // undefined.
    SCOPED_TRACE(std::string(c.user ? c.user : "(null)") + " / " + c.sub);
    FormInput form = form_of({{"a", "1"}});
    TempFormStore store;
    EXPECT_EQ(store.save(form, c.user, c.sub), kNoOwner);
    std::vector<std::string> names, values;
    EXPECT_EQ(store.load_values(c.user, names, values, {}, 0, c.sub), kNoOwner);
    EXPECT_EQ(store.remove_matching(c.user, c.sub), kNoOwner);
    TempAttachRecord record;
    EXPECT_EQ(record.purge(c.user, c.sub), kNoOwner);
  }
  // The saves above must be refused before any directory is created, so not even the parent of the
  // users' directories may exist.
  EXPECT_FALSE(there(data("user")));
}

TEST_F(TempStoreTest, CopyToOverwritesTheTargetAndAMissingSourceRemovesIt) {
  ASSERT_EQ(save({{"a", "1"}}, "one"), 0);
  ASSERT_EQ(save({{"b", "2"}}, "two"), 0);
  TempFormStore store;
  ASSERT_EQ(store.copy_to("5", "one", "two"), 0);
  EXPECT_EQ(load("two"), (Pairs{{"a", "1"}}));

  // Afterwards the target matches the source in being absent; keeping the old "two" would leave a
  // form that "none" never had.
  ASSERT_EQ(store.copy_to("5", "none", "two"), 0);
  EXPECT_FALSE(there(tmp("temp.two")));
  EXPECT_TRUE(there(tmp("temp.one")));
}

TEST_F(TempStoreTest, CopyToItselfKeepsTheForm) {
  ASSERT_EQ(save({{"a", "1"}}, "one"), 0);
  TempFormStore store;
  // Source and target are one file here, so clearing the target before reading the source would
  // lose the form.
  EXPECT_EQ(store.copy_to("5", "one", "one"), 0);
  EXPECT_EQ(load("one"), (Pairs{{"a", "1"}}));
}

TEST_F(TempStoreTest, RemoveDeletesOnlyTheFormFile) {
  ASSERT_EQ(save({{"a", "1"}}, "sw"), 0);
  ASSERT_EQ(save({{"a", "1"}}, "sw2"), 0);
  TempFormStore store;
  EXPECT_EQ(store.remove("5", "sw"), 0);
  EXPECT_EQ(store.remove("5", "sw"), 0);  // already gone
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"temp.sw2"}));
}

TEST_F(TempStoreTest, RemoveMatchingSparesFormsThatShareThePrefixAndBackups) {
  // Only "temp.sw" and the whole tree "sw" belong to the sub name "sw". The longer names begin
  // with the same text and would fall to a prefix match.
  for (const char* name : {"temp", "temp.sw", "temp.sw2", "temp.sw12345.1", "temptemp.sw999.2", "sw/attach00001.txt",
                           "sw2/attach00001.txt", "sw/deeper/x"}) {
    put(tmp(name), "x");
  }
  TempFormStore store;
  ASSERT_EQ(store.remove_matching("5", "sw"), 0);
  EXPECT_EQ(entries("user/5/tmp"),
            (std::vector<std::string>{"sw2", "temp", "temp.sw12345.1", "temp.sw2", "temptemp.sw999.2"}));

  // With an empty sub name only "temp" goes. There is no separate directory to remove: that would
  // be the temporary directory itself, with the other forms in it.
  ASSERT_EQ(store.remove_matching("5", ""), 0);
  EXPECT_EQ(entries("user/5/tmp"),
            (std::vector<std::string>{"sw2", "temp.sw12345.1", "temp.sw2", "temptemp.sw999.2"}));
  EXPECT_EQ(store.remove_matching("5", "sw"), 0);  // nothing left to remove
}

// A store updating another pending form of the same user holds that form
// (its backup lies in the data directory's tmp) while the others go.
class HeldForm : public TempFormStore {
 public:
  // set_target is protected, so a subclass is needed to give the object a path before a DataStore
  // opens it directly.
  HeldForm(const char* user, const char* sub) { set_target(user, sub); }
};

TEST_F(TempStoreTest, RemoveMatchingLeavesABackupOfAFormBeingUpdated) {
  ASSERT_EQ(save({{"a", "1"}}, "sw"), 0);
  ASSERT_EQ(save({{"a", "1"}}, "sw2"), 0);
  app_set_current_user_provider([] { return std::optional<int>(5); });
  HeldForm held("5", "sw2");
  DataStore store;
  // The form stays open for update until the close below, which keeps its backup on disk while the
  // other form is removed.
  ASSERT_EQ(store.open_update_or_create(held), 0);
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"temp.sw", "temp.sw2"}));
  const std::vector<std::string> backup = entries("tmp");
  ASSERT_EQ(backup.size(), 2u);  // the journal and the record of temp.sw2

  TempFormStore form;
  ASSERT_EQ(form.remove_matching("5", "sw"), 0);
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"temp.sw2"}));
  // Compares names, not just the number, so a backup removed and created anew under another name
  // would also fail.
  EXPECT_EQ(entries("tmp"), backup);
  ASSERT_EQ(store.close(held), 0);
  app_set_current_user_provider(nullptr);
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"temp.sw2"}));
  EXPECT_TRUE(entries("tmp").empty());
}

TEST_F(TempStoreTest, FreePairsDropsTheRange) {
  std::vector<std::string> names{"a", "b", "c", "d"}, values{"1", "2", "3", "4"};
  TempFormStore::str_free_pairs(names, values, 1, 3);
  EXPECT_EQ(pairs_of(names, values), (Pairs{{"a", "1"}, {"d", "4"}}));
  // An end past the arrays is cut to their size: two pairs are left, so 1 to 9 drops only "d".
  TempFormStore::str_free_pairs(names, values, 1, 9);
  EXPECT_EQ(pairs_of(names, values), (Pairs{{"a", "1"}}));
}

// ---- Attachments ----------------------------------------------------------------

class TempAttachTest : public TempStoreTest {
 protected:
  // An upload in a directory of its own, as the attachment pages hand it over.
  std::string upload(const std::string& name, const std::string& bytes) {
    // Lies beside the data directory, not in it, so uploads never show up in the listings that
    // entries() takes.
    std::string path = base_ + "/upload/" + name;
    put(path, bytes);
    return path;
  }
  int save_attach(TempAttachRecord& record, const Pairs& pairs, const char* source_dir, bool data_only,
                  const char* sub) {
    FormInput form = form_of(pairs);
    return record.save_with_dir(form, "5", source_dir, data_only, sub);
  }
};

TEST_F(TempAttachTest, DataOnlyRecordCopiesAnUploadIn) {
  // A full path is taken only from where the user's uploads go.
  app_set_current_user_provider([] { return std::optional<int>(5); });
  // The record is given a full path with an empty source directory; the copied-record tests
  // instead pass a bare name that is resolved against the source directory.
  const std::string file = app_upload_directory("5") + "report.txt";
  put(file, "hello");
  TempAttachRecord record;
  ASSERT_EQ(record.add_attachment(file, "report.txt", "text/plain"), 0);
  ASSERT_EQ(save_attach(record, {{"title", "t"}}, "", true, "att"), 0);
  // The upload goes with its request: a new entry is copied in under a free number.
  EXPECT_EQ(get(tmp("temp.att")), "object 1\r\ndataonly=1\r\ntitle=t\r\nobject attach\r\n_item=attach00001.txt"
                                  "\r\nend\r\nobject attachdisp\r\n_item=report.txt\r\nend\r\n"
                                  "object mimetype\r\n_item=text/plain\r\nend\r\nend\r\n");
  EXPECT_EQ(get(tmp("att/attach00001.txt")), "hello");

  TempAttachRecord loaded;
  std::vector<std::string> names, values;
  ASSERT_EQ(loaded.load_values("5", names, values, {}, 0, "att"), 0);
  EXPECT_EQ(pairs_of(names, values), (Pairs{{"title", "t"}}));  // the record's own key stays its own
  EXPECT_TRUE(loaded.is_data_only());
  ASSERT_EQ(loaded.attachments().count(), 1);
  EXPECT_STREQ(loaded.attachments().entry(0)->file_name.c_str(), "attach00001.txt");
  // A data-only record loads with no directory, so joining dir() and the file name, as works for a
  // copied record, would not give the file's path.
  EXPECT_STREQ(loaded.attachments().dir(), "");
  app_set_current_user_provider(nullptr);
}

TEST_F(TempAttachTest, CopiedRecordReadsFilesFromItsAttachmentDirectory) {
  upload("up1", "hello");
  TempAttachRecord record;
  // The source name has no extension, yet the stored copy is attach00001.txt; the original name
  // survives only as the display name.
  ASSERT_EQ(record.add_attachment("up1", "doc.txt", "text/plain"), 0);
  ASSERT_EQ(save_attach(record, {{"title", "t"}}, (base_ + "/upload").c_str(), false, "att"), 0);
  EXPECT_EQ(get(tmp("att/attach00001.txt")), "hello");

  TempAttachRecord loaded;
  std::vector<std::string> names, values;
  ASSERT_EQ(loaded.load_values("5", names, values, {}, 0, "att"), 0);
  EXPECT_FALSE(loaded.is_data_only());
  ASSERT_EQ(loaded.attachments().count(), 1);
  EXPECT_STREQ(loaded.attachments().entry(0)->file_name.c_str(), "attach00001.txt");
  EXPECT_STREQ(loaded.attachments().entry(0)->display_name.c_str(), "doc.txt");
  std::string dir;
  // Works without naming the user again because the load has already set the owner and the sub
  // name.
  ASSERT_EQ(loaded.attach_dir(dir), 0);
  EXPECT_EQ(dir, tmp("att"));
  EXPECT_STREQ(loaded.attachments().dir(), dir.c_str());

  // Saved again from its own directory, the files stay in place.
  ASSERT_EQ(save_attach(loaded, {{"title", "u"}}, dir.c_str(), false, "att"), 0);
  // Source and target directory are the same here, so a save that cleared the target before
  // copying would destroy the only copy.
  EXPECT_EQ(get(tmp("att/attach00001.txt")), "hello");
}

TEST_F(TempAttachTest, EmptySubNameTouchesOnlyAttachmentFilesOfTheTemporaryDirectory) {
  upload("up1", "hello");
  put(tmp("temp.other"), "object 1\r\na=1\r\nend\r\n");
  put(tmp("temptemp123.4"), "backup");
  // Shares the beginning "attach" but not the numbered form of a stored copy, so cleaning by
  // prefix alone would delete it.
  put(tmp("attach-list.txt"), "not ours");
  TempAttachRecord record;
  ASSERT_EQ(record.add_attachment("up1", "doc.txt", "text/plain"), 0);
  ASSERT_EQ(save_attach(record, {{"a", "1"}}, (base_ + "/upload").c_str(), false, ""), 0);
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"attach-list.txt", "attach00001.txt", "temp",
                                                             "temp.other", "temptemp123.4"}));

  // Saved again: the old copies go, the other entries stay.
  TempAttachRecord again;
  ASSERT_EQ(again.add_attachment("up1", "pic.gif", "image/gif"), 0);
  ASSERT_EQ(save_attach(again, {{"a", "1"}}, (base_ + "/upload").c_str(), false, ""), 0);
  // The old attach00001.txt is gone and its number is used again, now with the extension .gif, so
  // the number alone does not identify a file.
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"attach-list.txt", "attach00001.gif", "temp",
                                                             "temp.other", "temptemp123.4"}));

  // Removes "temp" and attach00001.gif one by one; removing the attachment directory as a whole
  // would take the other three entries with it.
  ASSERT_EQ(again.purge("5", ""), 0);
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"attach-list.txt", "temp.other", "temptemp123.4"}));
}

TEST_F(TempAttachTest, PurgeRemovesTheFormAndItsDirectoryOnly) {
  upload("up1", "hello");
  // "att" is a prefix of "att2", so the purge below also shows that the neighbour's file and
  // directory are matched by exact name.
  for (const char* sub : {"att", "att2"}) {
    TempAttachRecord record;
    ASSERT_EQ(record.add_attachment("up1", "doc.txt", "text/plain"), 0);
    ASSERT_EQ(save_attach(record, {{"a", "1"}}, (base_ + "/upload").c_str(), false, sub), 0);
  }
  TempAttachRecord record;
  ASSERT_EQ(record.purge("5", "att"), 0);
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"att2", "temp.att2"}));
  EXPECT_EQ(record.purge("5", "att"), 0);  // nothing left: still fine

  // Through the base class a pending form with attachments is purged.
  TempFormStore& as_form = record;
  // remove is virtual, so the call reaches purge. The base version would delete only temp.att2 and
  // leave the directory att2 behind.
  ASSERT_EQ(as_form.remove("5", "att2"), 0);
  EXPECT_TRUE(entries("user/5/tmp").empty());
}

TEST_F(TempAttachTest, PurgeReportsARecordThatCannotBeRead) {
  put(tmp("temp.att"), "object 1\r\ndataonly=x\r\nend\r\n");
  put(tmp("att/attach00001.txt"), "kept");
  TempAttachRecord record;
  // The value "x" is not an integer, so the load fails and purge stops before it deletes anything;
  // a missing record, in contrast, is accepted.
  EXPECT_NE(record.purge("5", "att"), 0);
  EXPECT_TRUE(there(tmp("att/attach00001.txt")));
}

TEST_F(TempAttachTest, CopyRecordMirrorsTheAttachmentDirectory) {
  upload("up1", "one");
  upload("up2", "two");
  TempAttachRecord record;
  ASSERT_EQ(record.add_attachment("up1", "a.txt", "text/plain"), 0);
  ASSERT_EQ(save_attach(record, {{"a", "1"}}, (base_ + "/upload").c_str(), false, "from"), 0);
  // Planted in the target to tell a mirror from a merge: files the source does not have must
  // disappear.
  put(tmp("to/attach00007.txt"), "stale");

  ASSERT_EQ(record.copy_record("5", "from", "to"), 0);
  // The form file can be copied byte for byte because a copied record names its files relative to
  // its attachment directory, which follows from the sub name.
  EXPECT_EQ(get(tmp("temp.to")), get(tmp("temp.from")));
  EXPECT_EQ(entries("user/5/tmp/to"), (std::vector<std::string>{"attach00001.txt"}));

  TempAttachRecord loaded;
  std::vector<std::string> names, values;
  ASSERT_EQ(loaded.load_values("5", names, values, {}, 0, "to"), 0);
  ASSERT_EQ(loaded.attachments().count(), 1);
  EXPECT_EQ(get(std::string(loaded.attachments().dir()) + "/" + loaded.attachments().entry(0)->file_name.c_str()),
            "one");
}

TEST_F(TempAttachTest, CopyRecordWithTheTemporaryDirectoryItselfMovesOnlyAttachmentFiles) {
  upload("up1", "one");
  put(tmp("temp.keep"), "object 1\r\na=1\r\nend\r\n");
  TempAttachRecord record;
  ASSERT_EQ(record.add_attachment("up1", "a.txt", "text/plain"), 0);
  ASSERT_EQ(save_attach(record, {{"a", "1"}}, (base_ + "/upload").c_str(), false, ""), 0);

  ASSERT_EQ(record.copy_record("5", "", "sub"), 0);
  // The source directory also holds "temp" and "temp.keep"; copying it whole would bring both into
  // "sub".
  EXPECT_EQ(entries("user/5/tmp/sub"), (std::vector<std::string>{"attach00001.txt"}));

  put(tmp("sub/attach00002.txt"), "two");
  ASSERT_EQ(record.copy_record("5", "sub", ""), 0);
  // In this direction the target is the shared temporary directory, so mirroring may replace
  // attachment files but must spare the forms and "sub". The source stays, since this is a copy.
  EXPECT_EQ(entries("user/5/tmp"), (std::vector<std::string>{"attach00001.txt", "attach00002.txt", "sub", "temp",
                                                             "temp.keep", "temp.sub"}));
}

TEST_F(TempAttachTest, CopyRecordFailureOfTheTreeCopyAnswers80) {
  upload("up1", "one");
  TempAttachRecord record;
  ASSERT_EQ(record.add_attachment("up1", "a.txt", "text/plain"), 0);
  ASSERT_EQ(save_attach(record, {{"a", "1"}}, (base_ + "/upload").c_str(), false, "from"), 0);
  // The form file copy succeeds; the attachment copy's first file does not.
  platform::testing::fail_nth(platform::testing::Op::Copy, 2);
  // The code differs from the kTempCopyFailed of the next test, so a caller can tell that the form
  // file was copied and only its attachments failed.
  EXPECT_EQ(record.copy_record("5", "from", "to"), kCopyFailed);
}

TEST_F(TempAttachTest, CopyToFailureAnswers91) {
  ASSERT_EQ(save({{"a", "1"}}, "from"), 0);
  // Armed after the save, so that the first copy counted is the one of the form file in copy_to.
  platform::testing::fail_nth(platform::testing::Op::Copy, 1);
  TempFormStore store;
  EXPECT_EQ(store.copy_to("5", "from", "to"), kTempCopyFailed);
}

}  // namespace
}  // namespace tlv
