/*
 * Runs the shared bases against small data files and compares codes, values and the exact text
 * written back. Since the bases do not name their files, small derived classes supply path() and,
 * where needed, a comparison, a second key or an attachment directory. The KeyTable and FieldProbe
 * tests need no folder; the others use the StoreTest fixture, whose put and get write and read
 * files by their data path. Table-driven tests make a new object for each case, so no value
 * carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_format.h"
#include "store/data_store.h"
#include "store/date_values.h"
#include "store/install_paths.h"
#include "store/record_bases.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

// A setting of the system (setting/view) or of a user (user/<id>/setting/view).
class ViewSetting : public PagedListSetting {
 public:
  // The path follows the owner at the time of the call, which the fallback in load depends on:
  // owner "5" gives user/5/setting/view, and after the owner is reset the same object gives
  // setting/view.
  int path(std::string& out) const override {
    out = is_system_record() ? "setting/view" : "user/" + std::string(owner().c_str()) + "/setting/view";
    return 0;
  }
};

using RecordBasesTest = StoreTest;

TEST(KeyTable, FindsEveryKeyAndNoOther) {
  // Many keys of one size and first and last bytes share a slot; past 255
  // keys every key is compared.
  for (const std::size_t count : {std::size_t{1}, std::size_t{13}, std::size_t{300}}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names;
    // The digit in the middle takes no part in the slot, so ten names at a time collide: i = 0 to
    // 9 give "k0k" to "k9k", and i = 12 gives "k2xk".
    for (std::size_t i = 0; i < count; ++i) names.push_back("k" + std::to_string(i % 10) + std::string(i / 10, 'x') + "k");
    // An empty key has no first or last byte and must still be found, here as the last index.
    names.push_back("");
    // The views are taken once names is complete; a later push_back could move the strings and
    // leave the views dangling.
    std::vector<std::string_view> keys(names.begin(), names.end());
    const KeyTable table(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(table.find(keys[i]), i) << keys[i];
    for (const std::string_view other : {"k", "k0", "kk", "k0xk", "x"}) {
      // Some of these are real keys at the larger counts: "k0xk" is the name for i = 10, so it is
      // skipped at 13 and 300 and tested as absent only at 1.
      if (std::find(keys.begin(), keys.end(), other) == keys.end()) {
        EXPECT_EQ(table.find(other), KeyTable::npos) << other;
      }
    }
  }
}

// Records whose keys are missing, repeated, refused by the setter or given
// again and again: the probe's values are what a new item's get gives.
TEST(FieldProbe, ValuesAreWhatANewItemReadingTheRecordHolds) {
  IntegerValue number;  // keeps its text when it refuses one
  number.set("7");
  UserFlagValue flag;  // resets to "0" when it refuses one
  flag.set("1");
  DateValue date;
  FieldValue text;
  // Three of the fresh values are not empty, so a missing key can be told apart from a field with
  // an empty text.
  text.set("none");
  static constexpr std::string_view keys[] = {"n", "f", "d", "t"};
  const FieldValue* const fresh[] = {&number, &flag, &date, &text};
  IntegerValue n;
  UserFlagValue f;
  DateValue d;
  FieldValue t;
  FieldValue* const values[] = {&n, &f, &d, &t};
  // One probe serves all the records, so results kept from earlier records are used again; a new
  // probe each time would test only the first setting of a text.
  FieldProbe probe(keys, values, fresh);

  // Null leaves the field out of the record, while "" writes it with an empty text. The second row
  // holds texts meant to be refused, such as 20230229, a day that 2023 does not have.
  const char* const texts[][4] = {{"1", "0", "20240229", "a"}, {"x", "2", "20230229", ""},  {nullptr, nullptr, nullptr, nullptr},
                                  {"1", "0", "2024/2/9", "a"}, {"1", "0", "20240229", "a"}, {"-3", "1", "", "b"},
                                  {"x", "x", "x", nullptr},    {"1", nullptr, "20240229", "a"}};
  // The seed is fixed, so each run makes the same records and a failure can be repeated.
  std::mt19937 rng(3);
  std::string input;
  std::vector<int> picks;
  // With 200 records from eight rows, texts come back often and sometimes twice in a row, which
  // reaches both the kept results and the skipped copy.
  for (int r = 0; r < 200; ++r) {
    const int pick = static_cast<int>(rng() % std::size(texts));
    picks.push_back(pick);
    input += "object " + std::to_string(r + 1) + "\r\n";
    for (std::size_t k = 0; k < 4; ++k) {
      if (texts[pick][k] != nullptr) input += std::string(keys[k]) + "=" + texts[pick][k] + "\r\n";
    }
    // Where the chosen row has no n, this 99 is the record's first n, and both the probe and get
    // take it. In the other rows it comes second and must be ignored.
    if (r % 3 == 0) input += "n=99\r\nother=1\r\n";  // a later field of a key is no one's
    input += "end\r\n";
  }
  DataFile file;
  ASSERT_EQ(read_data_text(file, input, {}, FieldReading::Scanned), 0);
  for (file.rewind(); !file.at_end(); file.next_record()) {
    SCOPED_TRACE(file.current()->id);
    probe.read(file);
    // Copies of the fresh values stand for a new item. get leaves a value alone when its key is
    // missing, so these are the results the probe has to match.
    IntegerValue en = number;
    UserFlagValue ef = flag;
    DateValue ed = date;
    FieldValue et = text;
    for (auto [key, value] : {std::pair<std::string_view, FieldValue*>{"n", &en}, {"f", &ef}, {"d", &ed}, {"t", &et}}) {
      file.get(key, *value);
    }
    EXPECT_STREQ(n.c_str(), en.c_str());
    EXPECT_STREQ(f.c_str(), ef.c_str());
    EXPECT_STREQ(d.c_str(), ed.c_str());
    EXPECT_STREQ(t.c_str(), et.c_str());
  }
}

TEST_F(RecordBasesTest, PagedListSettingKeys) {
  // row and save are the texts held after the call. A refused "-5" stays, a refused "abc" leaves
  // the default 100, and an empty text is accepted and empties the row.
  struct Case {
    const char* key;
    const char* text;
    int code;
    const char* row;
    const char* save;
  } cases[] = {
      {"ROW", "-5", kNotAllowed, "-5", "24"}, {"rows", "5", kUnknownKey, "100", "24"}, {"Save", "12", 0, "100", "12"},
      {"row", "abc", kNotNumber, "100", "24"}, {"row", "", 0, "", "24"},
  };
  for (const Case& c : cases) {
    ViewSetting s;
    EXPECT_EQ(s.set_field(c.key, c.text), c.code) << c.key << " " << c.text;
    EXPECT_STREQ(s.row_value().c_str(), c.row) << c.key << " " << c.text;
    EXPECT_STREQ(s.keep_period().c_str(), c.save) << c.key << " " << c.text;
  }
}

TEST_F(RecordBasesTest, UserWithoutAFileLoadsTheSystemValuesAndSavesAFileOfTheirOwn) {
  const std::string system = "object 1\r\nrow=30\r\nsave=12\r\nend\r\n";
  put("setting/view", system);
  ViewSetting s;
  // The owner is set before the load because it decides which file is tried first; user 5 has none
  // here.
  ASSERT_EQ(s.setting_set_user_id("5"), 0);
  ASSERT_EQ(s.load(), 0);
  EXPECT_STREQ(s.row_value().c_str(), "30");
  EXPECT_STREQ(s.keep_period().c_str(), "12");
  EXPECT_STREQ(s.owner().c_str(), "5");

  // Saving goes to the user's path because load put the owner back. The period 12 taken from the
  // system is not written, and the system's file must stay byte for byte the same.
  ASSERT_EQ(s.save_as_record_one(), 0);
  EXPECT_EQ(get("user/5/setting/view"), "object 1\r\nrow=30\r\nend\r\n");
  EXPECT_EQ(get("setting/view"), system);
}

TEST_F(RecordBasesTest, UsersOwnFileNeedsNoFallback) {
  put("setting/view", "object 1\r\nrow=30\r\nend\r\n");
  put("user/5/setting/view", "object 1\r\nrow=7\r\nend\r\n");
  ViewSetting s;
  s.setting_set_user_id("5");
  ASSERT_EQ(s.load(), 0);
  // 7 and not 30 shows that the user's file was read. It has no "save", so the period is the
  // default.
  EXPECT_STREQ(s.row_value().c_str(), "7");
  EXPECT_STREQ(s.keep_period().c_str(), "24");
}

TEST_F(RecordBasesTest, NeitherFileGivesMinus110WithDefaultsAndTheOwnerKept) {
  ViewSetting s;
  s.setting_set_user_id("5");
  // A value other than the default is set first, so that the 100 below proves the failed load put
  // the default back.
  s.set_field("row", "3");
  EXPECT_EQ(s.load(), kMissing);
  EXPECT_STREQ(s.row_value().c_str(), "100");
  EXPECT_STREQ(s.owner().c_str(), "5");
}

TEST_F(RecordBasesTest, OtherLoadFailuresDoNotFallBack) {
  put("setting/view", "object 1\r\nrow=30\r\nend\r\n");
  // A directory in the file's place makes the load fail with a code other than kMissing. A row of
  // 100 and not 30 then shows that the system's file was not used instead.
  fs::create_directories(data("user/5/setting/view"));  // not a file
  ViewSetting s;
  s.setting_set_user_id("5");
  int rc = s.load();
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kMissing);
  EXPECT_STREQ(s.row_value().c_str(), "100");
}

TEST_F(RecordBasesTest, SystemRecordWritesItsKeepingPeriod) {
  ViewSetting s;
  s.set_field("row", "20");
  ASSERT_EQ(s.save_as_record_one(), 0);
  // Without an owner "save" is written as well, here with the default 24 that was never set by
  // hand.
  EXPECT_EQ(get("setting/view"), "object 1\r\nrow=20\r\nsave=24\r\nend\r\n");
}

// ---- LastIdIndex ---------------------------------------------------------------------

class CounterIndex : public LastIdIndex {
 public:
  int path(std::string& out) const override {
    out = "idx/index";
    return 0;
  }

 protected:
  // Handing out the address of the member lets index_set_second_key in the base store into it
  // through that class's own setter.
  FieldValue* second_key_value() override { return &second; }

 public:
  IdValue second;
};

TEST_F(RecordBasesTest, LastIdIndexReadsItsCounter) {
  // A counter of 0 and a missing counter give the same code. In each failing case the counter
  // stays empty, since read_fields stores it only after both checks.
  struct Case {
    const char* text;
    int code;
    const char* counter;
  } cases[] = {
      {"object 1\r\n_lastid=5\r\n_item=3\r\n_item=5\r\nend\r\n", 0, "5"},
      {"object 1\r\n_lastid=0\r\n_item=3\r\nend\r\n", kMissing, ""},
      {"object 1\r\n_item=3\r\nend\r\n", kMissing, ""},
      {"object 1\r\n_lastid=x\r\nend\r\n", kNotNumber, ""},
  };
  for (const Case& c : cases) {
    DataFile file;
    ASSERT_EQ(read_data_text(file, c.text), 0);
    CounterIndex index;
    EXPECT_EQ(index.read_fields(file), c.code) << c.text;
    EXPECT_STREQ(index.counter().c_str(), c.counter) << c.text;
    EXPECT_EQ(index.index_item_count(file), file.field_count());
  }
}

TEST_F(RecordBasesTest, LastIdIndexWritesItsCounterAndSetsItsKeys) {
  CounterIndex index;
  ASSERT_EQ(index.set_counter("12"), 0);
  DataFile file;
  // write_fields adds to the current record, so there has to be one first.
  file.add_record("1");
  ASSERT_EQ(index.write_fields(file), 0);
  std::string out;
  ASSERT_EQ(format_record(out, *file.current()), 0);
  EXPECT_EQ(out, "object 1\r\n_lastid=12\r\nend\r\n");

  EXPECT_EQ(index.set_owner("u5"), 0);
  EXPECT_STREQ(index.owner().c_str(), "u5");
  // The second key is an IdValue here, so its refusal of "x" comes back through the base
  // unchanged.
  EXPECT_EQ(index.index_set_second_key("x"), kNotNumber);
  EXPECT_EQ(index.index_set_second_key("8"), 0);
  EXPECT_STREQ(index.second.c_str(), "8");
  // Has no second key of its own and so gets the base's null, which must answer kMissingArgument
  // and not be followed.
  class Plain : public LastIdIndex {
  } plain;
  EXPECT_EQ(plain.index_set_second_key("8"), kMissingArgument);
}

// ---- SortedList ------------------------------------------------------------------------

class IdSortedList : public SortedList {
 public:
  int path(std::string& out) const override {
    out = "idx/sorted";
    return 0;
  }
  bool has_comparison() const override { return comparable; }
  int compare(const DataObject& a, const DataObject& b) const override {
    // Counted so that a test can tell "not sorted" from "sorted without a change", which the order
    // of the ids alone does not show.
    ++compares;
    return a.id() - b.id();
  }
  std::vector<int> member_ids() const {
    std::vector<int> out;
    for (int i = 0; i < count(); ++i) out.push_back(item(i)->id());
    return out;
  }
  bool comparable = true;
  mutable int compares = 0;
};

TEST_F(RecordBasesTest, SortedListOrders) {
  // The middle cases each take away one condition for sorting, the key or the comparison, and
  // expect the order of the file, 5, 2, 9, even with order "-1".
  struct Case {
    const char* what;
    std::string items;
    const char* key;
    const char* order;
    bool comparable;
    std::vector<int> ids;
  } cases[] = {
      {"descending", "_item=5\r\n_item=2\r\n_item=9\r\n", "id", "-1", true, {9, 5, 2}},
      {"ascending", "_item=5\r\n_item=2\r\n_item=9\r\n", "id", "1", true, {2, 5, 9}},
      {"no sort key", "_item=5\r\n_item=2\r\n_item=9\r\n", "", "-1", true, {5, 2, 9}},
      {"no comparison", "_item=5\r\n_item=2\r\n_item=9\r\n", "id", "-1", false, {5, 2, 9}},
      {"one member", "_item=5\r\n", "id", "-1", true, {5}},
  };
  for (const Case& c : cases) {
    put("idx/sorted", "object 1\r\n" + c.items + "end\r\n");
    IdSortedList list;
    list.comparable = c.comparable;
    ASSERT_EQ(list.set_sort(c.key, c.order), 0);
    ASSERT_EQ(list.load(), 0) << c.what;
    EXPECT_EQ(list.member_ids(), c.ids) << c.what;
    // A list of one looks the same sorted or not, so the count of comparisons is what shows that
    // none was made.
    if (c.ids.size() == 1) {
      EXPECT_EQ(list.compares, 0) << c.what;
    }
  }
}

TEST_F(RecordBasesTest, SortedListLoadOfAMissingFileIsMinus110) {
  IdSortedList list;
  list.set_sort("id", "-1");
  // The code of the base load comes back before any sorting, although a sort key is set.
  EXPECT_EQ(list.load(), kMissing);
  EXPECT_EQ(list.count(), 0);
}

// ---- AttachedRecord -----------------------------------------------------------------------

class Article : public AttachedRecord {
 public:
  explicit Article(std::string base) : base_(std::move(base)) {}
  int path(std::string& out) const override {
    out = "art/data";
    return 0;
  }
  // The directory depends on the record's id, so the id must be known before the attachments are
  // read or written: record 3 gives /file/art/3 under the base.
  int attachment_dir(std::string& out) const override {
    out = base_ + "/file/art/" + std::to_string(id());
    return 0;
  }

 private:
  std::string base_;
};

// One attachment spread over three nested objects, for its stored name, its display name and its
// MIME type, each with a single _item.
const std::string kArticle =
    "object 3\r\nobject attach\r\n_item=attach00001.txt\r\nend\r\n"
    "object attachdisp\r\n_item=a.txt\r\nend\r\nobject mimetype\r\n_item=text/plain\r\nend\r\nend\r\n";

TEST_F(RecordBasesTest, AttachedRecordReadsItsListOnlyWithDetails) {
  // Record 4 has no nested objects, for the case of a record without a list.
  put("art/data", kArticle + "object 4\r\nend\r\n");
  Article with(base_);
  ASSERT_EQ(with.load_by_id(3), 0);
  ASSERT_EQ(with.attachments().count(), 1);
  EXPECT_EQ(std::string(with.attachments().dir()), base_ + "/file/art/3");

  Article without(base_);
  // The first article loads its list without any such call, so details are on unless switched off.
  without.set_load_details(false);
  ASSERT_EQ(without.load_by_id(3), 0);
  EXPECT_EQ(without.attachments().count(), 0);

  // A record without a list is no error.
  Article bare(base_);
  EXPECT_EQ(bare.load_by_id(4), 0);
  EXPECT_EQ(bare.attachments().count(), 0);
}

TEST_F(RecordBasesTest, AttachedRecordWritesByItsFlags) {
  // The source file lies in its own folder, apart from the directory the article copies into.
  put("src/up.txt", "uploaded");
  struct Case {
    const char* what;
    bool files;
    bool list;
    bool copied;
    const char* item;
  } cases[] = {
      {"files", true, false, true, "attach00001.txt"},
      {"list only", false, true, false, "up.txt"},
      {"neither", false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    // Removes what the case before copied, so that the check for the file speaks of this case
    // alone.
    fs::remove_all(base_ + "/file");
    Article art(base_);
    art.set_id(3);
    art.set_write_files(c.files);
    art.set_write_list(c.list);
    ASSERT_EQ(art.add_attachment("up.txt", "C:\\x\\up.txt", "text/plain", false), 0);
    // The entry holds only the name "up.txt"; this is the folder where that file is found when the
    // article writes its files.
    ASSERT_EQ(art.set_attachment_dir(data("src").c_str()), 0);
    DataFile file;
    file.add_record("3");
    ASSERT_EQ(art.write_fields(file), 0) << c.what;
    // With files, the copy and the list use the new name attach00001.txt. With the list alone,
    // nothing is copied and the entry keeps the name "up.txt".
    EXPECT_EQ(fs::exists(base_ + "/file/art/3/attach00001.txt"), c.copied) << c.what;
    std::string out;
    ASSERT_EQ(format_record(out, *file.current()), 0);
    if (c.item == nullptr) {
      // With neither flag the record must stay without fields, not get an empty list.
      EXPECT_EQ(out, "object 3\r\nend\r\n") << c.what;
    } else {
      EXPECT_NE(out.find(std::string("_item=") + c.item + "\r\n"), std::string::npos) << c.what << out;
    }
  }
}

TEST_F(RecordBasesTest, AddAttachmentReplacesTheFirstEntryWhole) {
  Article art(base_);
  ASSERT_EQ(art.add_attachment("one", "a.txt", "t/a", true), 0);  // nothing to replace: added
  ASSERT_EQ(art.add_attachment("two", "b.txt", "t/b", false), 0);
  // Replacing keeps the count at 2 and overwrites the entry in place. The display name loses its
  // folder: C:\dir\n.txt becomes n.txt.
  ASSERT_EQ(art.add_attachment("new", "C:\\dir\\n.txt", "t/n", true), 0);
  ASSERT_EQ(art.attachments().count(), 2);
  const FileRef* first = art.attachments().entry(0);
  EXPECT_STREQ(first->file_name.c_str(), "new");
  EXPECT_STREQ(first->display_name.c_str(), "n.txt");
  EXPECT_STREQ(first->mime_type.c_str(), "t/n");

  // A file name of 127 characters is refused. The texts are set in a separate entry first, so the
  // old one keeps all its parts, as seen through the same pointer.
  EXPECT_EQ(art.add_attachment(std::string(127, 'p'), "x.txt", "t/x", true), kTooLong);
  EXPECT_STREQ(first->file_name.c_str(), "new");
  EXPECT_STREQ(first->display_name.c_str(), "n.txt");

  art.clear();
  EXPECT_EQ(art.attachments().count(), 0);
}

// ---- Renumbering --------------------------------------------------------------------------

TEST_F(RecordBasesTest, RenumberAndSaveWritesOneToTheCount) {
  // The old ids 8 and 4 are not wanted in the result; the list is cleared and numbered from 1.
  put("idx/index", "object 1\r\n_item=8\r\n_item=4\r\nend\r\n");
  TestIndex index;
  int asked = 0;
  // The comma expression counts the call and then answers 3, so asked ends at 4: once before each
  // of the three ids and once to find the end.
  ASSERT_EQ(renumber_and_save(index, [&] { return ++asked, 3; }), 0);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(get("idx/index"), "object 1\r\n_item=1\r\n_item=2\r\n_item=3\r\nend\r\n");
}

TEST_F(RecordBasesTest, RenumberAndSaveOfNoItemsRemovesTheFile) {
  put("idx/index", "object 1\r\n_item=8\r\nend\r\n");
  TestIndex index;
  ASSERT_EQ(renumber_and_save(index, [] { return 0; }), 0);
  EXPECT_FALSE(there("idx/index"));
  // The file is already gone, so removing it reports kMissing inside, which has to come out as 0.
  EXPECT_EQ(renumber_and_save(index, [] { return 0; }), 0);  // missing: no failure
}

TEST_F(RecordBasesTest, RenumberAndSaveKeepsTheFileWhenTheCountFails) {
  const std::string before = "object 1\r\n_item=8\r\nend\r\n";
  put("idx/index", before);
  TestIndex index;
  // A negative count ends the call before any save or removal. Taken as a count of zero, it would
  // have deleted the file.
  EXPECT_EQ(renumber_and_save(index, [] { return kBusy; }), kBusy);
  EXPECT_EQ(get("idx/index"), before);
}

}  // namespace
}  // namespace tlv::store_test
