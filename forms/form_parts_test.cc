/*
 * Tests a form's part collection against real files in the test data tree: loading parts by stored
 * type, numbering, moving and copying them. Most tests write list files with put or put_types,
 * load them through a TestForm and compare ids, part classes or file bytes. FormsTest supplies
 * put, get and data, so the tests share nothing but that tree and the platform's test hooks. The
 * copy tests work between two directories, "s" as source and "t" as target. The last one also
 * fails single platform calls in turn and demands either the old or the new tree.
 */
#include "forms/form_parts.h"

#include <filesystem>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "forms/attachment_part.h"
#include "forms/calc_part.h"
#include "forms/choice_parts.h"
#include "forms/codes.h"
#include "forms/date_part.h"
#include "forms/forms_test_support.h"
#include "forms/label_part.h"
#include "forms/text_parts.h"
#include "store/install_paths.h"

namespace tlv {
namespace {

using forms_test::crlf;
namespace fs = std::filesystem;

// A form whose list file and part directories lie in data/<dir>.
class TestForm : public FormParts {
 public:
  // Two TestForms given the same directory work on the same files, which is how the tests write
  // with one object and read back with a fresh one.
  explicit TestForm(std::string dir) : dir_(std::move(dir)) {}
  int path(std::string& out) const override {
    // The file name comes from list_name, so setting hidden_list switches the same form from
    // formparts to formpartshide.
    std::string name;
    list_name(name);
    out = dir_ + "/" + name;
    return 0;
  }
  int part_dir(std::string& out, const char* id_text) const override {
    // This goes through app_data_path because part directories must be absolute, while path gives
    // the list file relative. Without an id the result is the collection's own directory.
    out = app_data_path(dir_);
    if (id_text) out += std::string("/") + id_text;
    return 0;
  }

 private:
  std::string dir_;
};

// Ids are joined in list order, so a comparison checks the order of the parts as well as which
// ones are there.
std::string ids_of(const FormParts& parts) {
  std::string out;
  for (int i = 0; i < parts.count(); ++i) out += (i ? "," : "") + std::to_string(parts.item(i)->id());
  return out;
}

class FormPartsTest : public forms_test::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    platform::testing::set_sleep_hook([](int) {});
  }
  // A list file of bare records of the given types, ids from 1.
  void put_types(const std::string& rel, const std::vector<std::string>& types) {
    std::string text;
    int id = 0;
    for (const std::string& t : types) {
      text += "object " + std::to_string(++id) + "\n";
      // An empty type leaves the line out altogether, which is a record without a type and not one
      // with an empty value. The id still counts on, so {"5", ""} gives object 1 with type 5 and
      // object 2 with none.
      if (!t.empty()) text += "type=" + t + "\n";
      text += "Name=n" + std::to_string(id) + "\nend\n";
    }
    put(rel, crlf(text));
  }
  // Every file and directory below data/<rel>, with the files' bytes.
  std::map<std::string, std::string> tree(const std::string& rel) const {
    std::map<std::string, std::string> out;
    // A missing directory gives an empty map, so a tree that was removed can be compared like any
    // other.
    if (!fs::exists(data(rel))) return out;
    for (const auto& e : fs::recursive_directory_iterator(data(rel))) {
      const std::string name = fs::relative(e.path(), data(rel)).string();
      // Directories get an entry of their own, so an empty directory left behind makes two trees
      // differ.
      out[name] = e.is_directory() ? std::string("<dir>") : get(rel + "/" + name);
    }
    return out;
  }
};

// Types 1 and 2 share the label class. The last three records all fall back to plain FormPart:
// "12" is outside the range, the next has no type line, and "07" is accepted as 7 but matches none
// of the exact texts.
TEST_F(FormPartsTest, MakesEachPartByItsStoredType) {
  put_types("f/formparts", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "", "07"});
  const std::vector<const std::type_info*> want = {
      &typeid(FormLabelPart), &typeid(FormLabelPart),    &typeid(FormTextPart),  &typeid(FormTextAreaPart),
      &typeid(FormNumberPart), &typeid(FormDatePart),    &typeid(FormCheckboxPart), &typeid(FormRadioPart),
      &typeid(FormSelectPart), &typeid(FormAttachmentPart), &typeid(FormCalcPart), &typeid(FormPart),
      &typeid(FormPart),       &typeid(FormPart)};
  TestForm form("f");
  ASSERT_EQ(form.load_merged(), 0);
  ASSERT_EQ(form.count(), static_cast<int>(want.size()));
  for (int i = 0; i < form.count(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& part = *form.part(i);  // typeid of a named object: it calls nothing
    EXPECT_EQ(typeid(part), *want[static_cast<std::size_t>(i)]);
    EXPECT_EQ(form.part(i)->id(), i + 1);
    EXPECT_STREQ(form.part(i)->Name.c_str(), ("n" + std::to_string(i + 1)).c_str());
  }
  // Parts 1 and 2 have the same class, so only the stored type text still tells them apart.
  EXPECT_STREQ(form.part(1)->type.c_str(), "2");

  TestForm numbers("f");
  // Types 5 and 11 are the number and calculation parts, and put_types gave them the ids 5 and 11.
  numbers.numeric_only = true;
  ASSERT_EQ(numbers.load_merged(), 0);
  EXPECT_EQ(ids_of(numbers), "5,11");
}

TEST_F(FormPartsTest, LoadsVisibleHiddenMergedAndFiltered) {
  put_types("f/formparts", {"3", "3", "3"});
  put_types("f/formpartshide", {"5", "5"});
  DataObjectList filter;
  // The filter holds signed ids: 2 means the second visible part and -1 the first hidden one,
  // though both files number their records from 1.
  filter.add_id(2, false);
  filter.add_id(-1, false);
  struct Case {
    bool hidden, merge, filtered;
    const char* ids;
  };
  // In the merged and filtered case the visible ids 1,2,3 shrink to 2 and the hidden ids -1,-2 to
  // -1, which gives "2,-1". With one list alone, the filter's id of the other sign simply finds
  // nothing.
  const Case cases[] = {
      {false, false, false, "1,2,3"}, {true, false, false, "-1,-2"}, {false, true, false, "1,2,3,-1,-2"},
      {false, true, true, "2,-1"},    {false, false, true, "2"},     {true, false, true, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    TestForm form("f");
    form.hidden_list = c.hidden;
    form.merge_hidden = c.merge;
    form.id_filter = c.filtered ? &filter : nullptr;
    ASSERT_EQ(form.load_merged(), 0);
    EXPECT_EQ(ids_of(form), c.ids);
    // Loading both lists must leave the caller's hidden_list and id_filter as they were set, or a
    // second load of the same form would read something else.
    EXPECT_EQ(form.hidden_list, c.hidden);
    EXPECT_EQ(form.id_filter, c.filtered ? &filter : nullptr);
    // Each part also carries the flag of the list it came from, even in a merged collection, and
    // it must agree with the sign of its id.
    for (int i = 0; i < form.count(); ++i) EXPECT_EQ(form.part(i)->hidden_list, form.part(i)->id() < 0);
  }
}

// A list file that does not exist counts as an empty list and is no error, whether one or both are
// missing. Only the base class, which has no path at all, answers kNoPath.
TEST_F(FormPartsTest, MissingListsLoadEmpty) {
  put_types("f/formparts", {"3"});
  TestForm merged("f");
  merged.merge_hidden = true;
  EXPECT_EQ(merged.load_merged(), 0);
  EXPECT_EQ(ids_of(merged), "1");
  TestForm none("g");
  none.merge_hidden = true;
  EXPECT_EQ(none.load_merged(), 0);
  EXPECT_EQ(none.count(), 0);
  FormParts bare;
  EXPECT_EQ(bare.load_merged(), kNoPath);
  EXPECT_EQ(bare.copy_file_to(&none), kNoPath);
}

TEST_F(FormPartsTest, AddPartTakesTheNextVisibleId) {
  TestForm form("f");
  // Nothing is loaded or on disk yet, so numbering starts at 1.
  ASSERT_EQ(form.add_part("3"), 0);
  EXPECT_EQ(ids_of(form), "1");
  put_types("f/formparts", {"3", "3", "3", "3"});
  put_types("f/formpartshide", {"3", "3", "3", "3", "3", "3", "3"});
  DataObjectList filter;
  for (int id : {1, 4, -7}) filter.add_id(id, false);
  form.merge_hidden = true;
  form.id_filter = &filter;
  // The load replaces the part added above, so the collection is exactly the three filtered ids.
  ASSERT_EQ(form.load_merged(), 0);
  ASSERT_EQ(ids_of(form), "1,4,-7");
  ASSERT_EQ(form.add_part("11"), 0);
  // The highest id loaded is 4, so the new part gets 5. The hidden -7 must not push the number to
  // 8, and the part goes to the end, behind the hidden one.
  EXPECT_EQ(form.part(3)->id(), 5);
  const auto& calc = *form.part(3);
  EXPECT_EQ(typeid(calc), typeid(FormCalcPart));
  // "x" reads as no number from 1 to 11, so the type is cleared. The part is still added, as a
  // plain FormPart, and the call answers 0.
  ASSERT_EQ(form.add_part("x"), 0);
  const auto& plain = *form.part(4);
  EXPECT_EQ(typeid(plain), typeid(FormPart));
}

TEST_F(FormPartsTest, MovesPartsWithinTheList) {
  struct Case {
    int parts;
    bool up;
    int id, n, rc;
    const char* order;
  };
  // Moving 3 up by five places in a list of three stops at the top and answers 2, the places
  // really moved. A part already at the end it moves towards answers kMissing, just as the unknown
  // id 9 does, while an empty list answers 0.
  const Case cases[] = {
      {3, true, 1, 1, kMissing, "1,2,3"}, {3, false, 3, 1, kMissing, "1,2,3"}, {3, true, 3, 5, 2, "3,1,2"},
      {3, true, 3, 1, 1, "1,3,2"},    {3, false, 1, 5, 2, "2,3,1"},    {3, true, 9, 1, kMissing, "1,2,3"},
      {1, true, 1, 1, kMissing, "1"},     {0, false, 1, 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.up ? "up " : "down ") + std::to_string(c.id) + " to " + c.order);
    TestForm form("f");
    for (int i = 0; i < c.parts; ++i) form.add_part("3");
    EXPECT_EQ(c.up ? form.move_up(c.id, c.n) : form.move_down(c.id, c.n), c.rc);
    EXPECT_EQ(ids_of(form), c.order);
  }
}

TEST_F(FormPartsTest, CopyRendersEveryPartInTheMode) {
  // A required text part without a value: checked on build it refuses a
  // display-only copy.
  put("s/formparts", crlf("object 1\ntype=3\nName=t\nhissuchk=1\nend\n"));
  struct Case {
    int mode;
    bool live, display_only, check_on_build;
    int rc;
  };
  // Live is set in modes 2 and 4, display_only in 5 and 6, check_on_build in 3, 4 and 6. Only mode
  // 6 joins the check with display_only, so it alone refuses the empty required part.
  const Case cases[] = {
      {1, false, false, false, 0}, {2, true, false, false, 0},  {3, false, false, true, 0},
      {4, true, false, true, 0},   {5, false, true, false, 0},  {6, false, true, true, kRequiredEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Id 9 does not occur in the source, so finding it afterwards shows that the target was left
    // alone.
    put("t/formparts", crlf("object 9\ntype=1\nend\n"));
    TestForm source("s");
    ASSERT_EQ(source.load_merged(), 0);
    TestForm target("t");
    EXPECT_EQ(target.copy_from(&source, c.mode, false), c.rc);
    // The copy sets the mode on the source's own parts and leaves it there, even when it is
    // refused, so the flags are read from the source.
    const FormPart& p = *source.part(0);
    EXPECT_EQ(p.live, c.live);
    EXPECT_EQ(p.display_only, c.display_only);
    EXPECT_EQ(p.check_on_build, c.check_on_build);
    const std::string file = get("t/formparts");
    if (c.rc != 0) {
      EXPECT_EQ(file, crlf("object 9\ntype=1\nend\n"));
      continue;
    }
    EXPECT_EQ(file.find("object 9"), std::string::npos);
    EXPECT_NE(file.find("object 1\r\n"), std::string::npos);
    // The written text has to follow the flags as well: "readonly" appears just in display-only
    // copies and "fp1" just in live ones.
    EXPECT_EQ(file.find("readonly") != std::string::npos, c.display_only) << file;
    EXPECT_EQ(file.find("fp1") != std::string::npos, c.live) << file;
  }
}

// Both copies go into the same directory from one merged source. The visible target takes 1 and 2,
// the hidden target takes -1, and the second copy must not disturb the first one's file.
TEST_F(FormPartsTest, CopyTakesOnlyPartsOfTheTargetsSign) {
  put_types("s/formparts", {"3", "3"});
  put_types("s/formpartshide", {"5"});
  TestForm source("s");
  source.merge_hidden = true;
  ASSERT_EQ(source.load_merged(), 0);
  ASSERT_EQ(ids_of(source), "1,2,-1");
  TestForm visible("t");
  ASSERT_EQ(visible.copy_from(&source, 1, false), 0);
  TestForm hidden("t");
  hidden.hidden_list = true;
  ASSERT_EQ(hidden.copy_from(&source, 1, false), 0);
  TestForm back("t");
  back.merge_hidden = true;
  ASSERT_EQ(back.load_merged(), 0);
  EXPECT_EQ(ids_of(back), "1,2,-1");
  // Type 5 proves that the part came from the hidden source file, since visible part 1 has type 3.
  EXPECT_STREQ(back.part(2)->type.c_str(), "5");
}

TEST_F(FormPartsTest, OtherModesCopyTheFileAsItStands) {
  // The "unknown" line would not be expected from rendering the parts, so its survival shows that
  // the bytes were copied. Modes 0 and 7 lie just outside 1 to 6.
  const std::string bytes = crlf("object 4\ntype=3\nunknown=kept\nend\n");
  put("s/formparts", bytes);
  TestForm source("s");
  ASSERT_EQ(source.load_merged(), 0);
  for (int mode : {0, 7}) {
    SCOPED_TRACE(mode);
    // The target directory does not exist before the first copy, which therefore has to create
    // both levels.
    TestForm target("t/deeper");
    ASSERT_EQ(target.copy_from(&source, mode, false), 0);
    EXPECT_EQ(get("t/deeper/formparts"), bytes);
  }
  // An empty source file removes the target's.
  put("s/formparts", "");
  TestForm target("t/deeper");
  ASSERT_EQ(source.copy_file_to(&target), 0);
  EXPECT_FALSE(fs::exists(data("t/deeper/formparts")));
  // This path differs from the source's only in letter case, and the call must still answer 0.
  TestForm same("S");
  EXPECT_EQ(source.copy_file_to(&same), 0);
}

// The target object is never loaded, so what has to go is found from its files. The directory of
// its part 1 is removed, while keep.txt, which belongs to no part, stays.
TEST_F(FormPartsTest, CopyOfAnEmptyCollectionRemovesTheTarget) {
  put_types("t/formparts", {"10"});
  put("t/1/attach00001.txt", "x");
  put("t/keep.txt", "k");
  TestForm empty("s");
  TestForm target("t");
  EXPECT_EQ(target.copy_from(&empty, 1, true), 0);
  EXPECT_FALSE(fs::exists(data("t/formparts")));
  EXPECT_FALSE(fs::exists(data("t/1")));
  EXPECT_EQ(get("t/keep.txt"), "k");
}

// A source with an attachment part holding one file, and a target with two
// parts of its own, one of them with files.
class FormCopyTest : public FormPartsTest {
 protected:
  void SetUp() override {
    FormPartsTest::SetUp();
    // The stored name attach00001.txt matches the file put into s/2 below, while report.txt is a
    // different name for the same attachment.
    put("s/formparts", crlf("object 1\ntype=3\nName=a\nend\n"
                            "object 2\ntype=10\nName=files\nobject attach\n_item=attach00001.txt\nend\n"
                            "object attachdisp\n_item=report.txt\nend\nobject mimetype\n_item=text/plain\nend\n"
                            "end\n"));
    put("s/2/attach00001.txt", "new file");
    reset_target();
  }
  // Starts from an empty directory, so nothing left by an earlier run reaches the next comparison.
  // Part 3 has files although it is no attachment part, and -1 is a hidden part's directory that a
  // copy of the visible list must not touch.
  void reset_target() {
    fs::remove_all(data("t"));
    put("t/formparts", crlf("object 1\ntype=10\nName=old\nend\nobject 3\ntype=3\nend\n"));
    put("t/1/attach00001.txt", "old file");
    put("t/3/attach00001.txt", "old three");
    put("t/-1/hidden.txt", "hidden");
  }
};

TEST_F(FormCopyTest, CopyWithFilesReplacesThePartDirectories) {
  TestForm source("s");
  ASSERT_EQ(source.load_merged(), 0);
  TestForm target("t");
  ASSERT_EQ(target.copy_from(&source, 5, true), 0);
  // Old directories 1 and 3 are gone, 2 has arrived and -1 is kept. The formparts entry is taken
  // from the result itself, so this compares only the directories, and the reload below checks the
  // list.
  const std::map<std::string, std::string> want = {
      {"formparts", get("t/formparts")}, {"-1", "<dir>"}, {"-1/hidden.txt", "hidden"},
      {"2", "<dir>"},                   {"2/attach00001.txt", "new file"}};
  EXPECT_EQ(tree("t"), want);
  TestForm back("t");
  ASSERT_EQ(back.load_merged(), 0);
  ASSERT_EQ(ids_of(back), "1,2");
  auto* att = dynamic_cast<FormAttachmentPart*>(back.part(1));
  ASSERT_NE(att, nullptr);
  EXPECT_EQ(att->attachments.count(), 1);
  EXPECT_EQ(att->attachments.dir(), data("t/2"));
}

// The old directories go even when no files are copied, since they belonged to parts that are
// replaced. No directory 2 appears although source part 2 has a file.
TEST_F(FormCopyTest, CopyWithoutFilesDropsTheOldPartDirectories) {
  TestForm source("s");
  ASSERT_EQ(source.load_merged(), 0);
  TestForm target("t");
  ASSERT_EQ(target.copy_from(&source, 1, false), 0);
  EXPECT_EQ(tree("t").count("1"), 0u);
  EXPECT_EQ(tree("t").count("-1/hidden.txt"), 1u);
  EXPECT_EQ(tree("t").count("2"), 0u);
}

// Here the old directories to be replaced are also the ones the files are read from, so the file
// must survive the exchange.
TEST_F(FormCopyTest, CopyingItselfKeepsItsFiles) {
  TestForm form("s");
  ASSERT_EQ(form.load_merged(), 0);
  ASSERT_EQ(form.copy_from(&form, 5, true), 0);
  EXPECT_EQ(get("s/2/attach00001.txt"), "new file");
  TestForm back("s");
  ASSERT_EQ(back.load_merged(), 0);
  EXPECT_EQ(ids_of(back), "1,2");
}

TEST_F(FormCopyTest, FailedCopyLeavesTheTargetAsItWas) {
  using platform::testing::Op;
  const Op ops[] = {Op::Open,   Op::Read, Op::Write,    Op::Copy,     Op::Rename, Op::Remove,
                    Op::Mkdir,  Op::Truncate, Op::Seek, Op::CopyRead, Op::CopyWrite};
  // Mode 4 writes the rendered parts and mode 7 copies the list file's bytes, so the failures
  // reach both ways of writing.
  for (int mode : {4, 7}) {
    // The calls a clean copy makes, and what it leaves.
    reset_target();
    const auto before = tree("t");
    TestForm source("s");
    ASSERT_EQ(source.load_merged(), 0);
    // Resetting after the load keeps the load's own calls out of the counts, so call n below is
    // the nth call of the copy itself.
    platform::testing::reset_faults();
    {
      TestForm target("t");
      ASSERT_EQ(target.copy_from(&source, mode, true), 0);
    }
    std::map<Op, int> calls;
    for (Op op : ops) calls[op] = platform::testing::calls(op);
    const auto after = tree("t");
    // If the copy changed nothing, the comparison below could not tell a finished copy from an
    // undone one.
    ASSERT_NE(after, before);
    for (Op op : ops) {
      // Each run fails one call. If the clean copy opened three files, three runs fail the first,
      // second and third open.
      for (int n = 1; n <= calls[op]; ++n) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " op " + std::to_string(static_cast<int>(op)) + " call " +
                     std::to_string(n));
        reset_target();
        platform::testing::reset_faults();
        platform::testing::fail_nth(op, n);
        TestForm target("t");
        const int rc = target.copy_from(&source, mode, true);
        // The faults end before the tree is read, or the reading itself could be hit.
        platform::testing::reset_faults();
        // A succeeding copy may leave old directories it could not remove.
        auto now = tree("t");
        // kRemoveFailed and kSyncFailed come after the commit point (a
        // record, the journal's directory): committed, but a backup could
        // not be removed or synced.
        const bool committed = rc == 0 || rc == kRemoveFailed || rc == kSyncFailed;
        if (committed) std::erase_if(now, [](const auto& e) { return e.first.find(".old") != std::string::npos; });
        // The tree must equal one of the two snapshots completely, so a new list file beside old
        // directories fails the test.
        EXPECT_EQ(now, committed ? after : before) << "rc " << rc;
      }
    }
  }
}

}  // namespace
}  // namespace tlv
