/*
 * Checks the whereabouts note from its single values up to saving and loading it in a user's file.
 * The value and key tests need no files; the others put record text in place, save or load a note,
 * and compare the file's bytes or the fields. Saving replaces the known fields of the file's first
 * record with the note's values and does not merge the two, so the expected texts show defaults
 * written and old values gone. Dates and times are compared before any field is put, so a refused
 * note must leave the records as they were.
 */
#include "memo/whereabouts.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "records/settings_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using settings_test::crlf;

// Used by the tests that touch files; those on values and keys alone run under plain TEST.
class WhereaboutsTest : public settings_test::SettingsTest {};

// A refused text does not leave the earlier value: the flag falls back to "1" and the request to
// "4". So "3" is refused by the flag, whose range ends at 2, but kept by the request.
TEST(MemoFieldsTest, FlagAndRequestKeepOnlyTheirNumbers) {
  struct Case {
    const char* text;
    int flag_rc;
    const char* flag_after;
    int request_rc;
    const char* request_after;
  };
  const Case cases[] = {
      {"1", 0, "1", 0, "1"},
      {"2", 0, "2", 0, "2"},
      {"3", kNotAllowed, "1", 0, "3"},
      {"4", kNotAllowed, "1", 0, "4"},
      {"5", kNotAllowed, "1", kNotAllowed, "4"},
      {"0", kNotAllowed, "1", kNotAllowed, "4"},
      {"", kNotAllowed, "1", kNotAllowed, "4"},
      {"-2", kNotAllowed, "1", kNotAllowed, "4"},
      {" 2x", 0, " 2x", 0, " 2x"},  // the integer reading decides, the text stands
      {"abc", kNotAllowed, "1", kNotAllowed, "4"},
  };
  for (const Case& c : cases) {
    MemoFlagField flag;
    MemoRequestField request;
    // Both start from "2", which each accepts and neither resets to, so a reset can be told from a
    // value left alone.
    ASSERT_TRUE(flag.set("2") == 0 && request.set("2") == 0);
    EXPECT_EQ(flag.set(c.text), c.flag_rc) << c.text;
    EXPECT_STREQ(flag.c_str(), c.flag_after) << c.text;
    EXPECT_EQ(request.set(c.text), c.request_rc) << c.text;
    EXPECT_STREQ(request.c_str(), c.request_after) << c.text;
  }
}

// These two fields are never empty in a new note. Saving one therefore writes contactflg=4 and
// wmode=1 even when nobody set them, while the empty fields are left out.
TEST(MemoFieldsTest, NewRecordHoldsTheDefaults) {
  WhereaboutsRecord note;
  EXPECT_STREQ(note.wmode.c_str(), "1");
  EXPECT_STREQ(note.contactflg.c_str(), "4");
  EXPECT_TRUE(note.where.is_empty());
  EXPECT_TRUE(note.entry.is_empty());
}

TEST(MemoFieldsTest, SetByKeyIgnoresCaseAndRefusesOthers) {
  WhereaboutsRecord note;
  EXPECT_EQ(note.set_field("WMODE", "3"), kNotAllowed);
  EXPECT_STREQ(note.wmode.c_str(), "1");
  EXPECT_EQ(note.set_field("contactflg", ""), kNotAllowed);
  EXPECT_STREQ(note.contactflg.c_str(), "4");
  EXPECT_EQ(note.set_field("Where", "\x8a\x4f\x8f\x6f"), 0);  // 外出
  EXPECT_STREQ(note.where.c_str(), "\x8a\x4f\x8f\x6f");
  EXPECT_EQ(note.set_field("entry", ""), kRequiredEmpty);
  // The date setter accepts slashes but stores the eight digits alone, the form in which
  // write_fields compares dates.
  EXPECT_EQ(note.set_field("sdate", "2026/12/15"), 0);
  EXPECT_STREQ(note.sdate.c_str(), "20261215");
  EXPECT_EQ(note.set_field("owner", "5"), kUnknownKey);
  EXPECT_TRUE(note.owner.is_empty());
  EXPECT_EQ(note.set_field("nosuchkey", "x"), kUnknownKey);
  // Exactly 64 bytes are already too many for where.
  EXPECT_EQ(note.set_field("where", std::string(64, 'w').c_str()), kTooLong);
}

// Owner and id say which file and record the note belongs to, so clearing the fields must not lose
// them; the two ranged values return to "1" and "4", not to empty.
TEST(MemoFieldsTest, ResetKeepsOwnerAndId) {
  WhereaboutsRecord note;
  ASSERT_EQ(note.set_user_id("7"), 0);
  note.set_id(1);
  note.set_field("where", "x");
  note.set_field("wmode", "2");
  note.set_field("contactflg", "1");
  note.clear();
  EXPECT_TRUE(note.where.is_empty());
  EXPECT_STREQ(note.wmode.c_str(), "1");
  EXPECT_STREQ(note.contactflg.c_str(), "4");
  EXPECT_STREQ(note.owner.c_str(), "7");
  EXPECT_EQ(note.id(), 1);
}

TEST(MemoFieldsTest, PathNeedsAnOwner) {
  WhereaboutsRecord note;
  std::string path;
  EXPECT_EQ(note.path(path), kNoOwner);
  EXPECT_EQ(note.set_user_id("12"), 0);
  EXPECT_EQ(note.path(path), 0);
  EXPECT_EQ(path, "user/12/memo/where");
  EXPECT_EQ(note.set_user_id("x1"), kNotNumber);
}

// The first save finds no record and appends record 1; the second finds it and rewrites it.
TEST_F(WhereaboutsTest, StoringCreatesRecordOneThenRewritesItInPlace) {
  WhereaboutsRecord note;
  note.set_field("where", "\x8a\x4f\x8f\x6f");
  note.set_field("wmode", "2");
  ASSERT_EQ(note.save("3"), 0);
  // Keys follow the note's field table and not the order of the set calls, so the default
  // contactflg comes before where.
  EXPECT_EQ(get("user/3/memo/where"), crlf("object 1\ncontactflg=4\nwhere=\x8a\x4f\x8f\x6f\nwmode=2\nend\n"));

  WhereaboutsRecord again;
  again.set_field("subject", "s");
  again.set_field("where", "home");
  ASSERT_EQ(again.save("3"), 0);
  // The second note never set wmode, so its default 1 replaces the stored 2. A caller that wants
  // to change one field has to load the note first.
  EXPECT_EQ(get("user/3/memo/where"), crlf("object 1\nsubject=s\ncontactflg=4\nwhere=home\nwmode=1\nend\n"));
}

// Known keys are taken out of the record before the note is put, which leaves somekey in front
// with the new fields after it. Record 2 has a memo of its own and must not be touched.
TEST_F(WhereaboutsTest, StoringKeepsOtherRecordsAndUnknownKeys) {
  put_lines("user/3/memo/where", "object 1\nsomekey=v\nwhere=old\nend\nobject 2\nmemo=m\nend\n");
  WhereaboutsRecord note;
  note.set_field("where", "new");
  note.set_field("wmode", "2");
  ASSERT_EQ(note.save("3"), 0);
  EXPECT_EQ(get("user/3/memo/where"),
            crlf("object 1\nsomekey=v\ncontactflg=4\nwhere=new\nwmode=2\nend\nobject 2\nmemo=m\nend\n"));
}

// A file another writer left without record 1: the note goes onto the
// record a load reads, so the user sees what was saved.
TEST_F(WhereaboutsTest, StoringWithoutRecordOneWritesWhereALoadReads) {
  // In the first row memo=m disappears because the note has no memo, while the unknown key other
  // stays. In the second, record 4 is written although record 1 exists, since position in the file
  // decides and not the id.
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;
  } cases[] = {
      {"object 2\nother=v\nmemo=m\nend\n", "object 2\nother=v\ncontactflg=4\nwhere=w\nwmode=2\nend\n"},
      {"object 4\nwhere=x\nend\nobject 1\nwhere=y\nend\n",
       "object 4\ncontactflg=4\nwhere=w\nwmode=2\nend\nobject 1\nwhere=y\nend\n"},
      {nullptr, "object 1\ncontactflg=4\nwhere=w\nwmode=2\nend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before != nullptr ? c.before : "no file");
    // Without this the null row would find the file left by the row before it. On the first pass
    // there is nothing to remove, so the result is ignored.
    std::remove(data("user/3/memo/where").c_str());
    if (c.before != nullptr) put_lines("user/3/memo/where", c.before);
    WhereaboutsRecord note;
    note.set_field("where", "w");
    note.set_field("wmode", "2");
    ASSERT_EQ(note.save("3"), 0);
    EXPECT_EQ(get("user/3/memo/where"), crlf(c.after));
    // A separate note reads the file back, so the values seen can only come from the record that
    // load picks.
    WhereaboutsRecord loaded;
    ASSERT_EQ(loaded.set_user_id("3"), 0);
    ASSERT_EQ(loaded.load(), 0);
    EXPECT_STREQ(loaded.where.c_str(), "w");
    EXPECT_STREQ(loaded.wmode.c_str(), "2");
  }
}

// Times count only when the dates are equal, two empty dates included: 1000 to 0900 is refused on
// one day but accepted from the 14th to the 15th. A start date without an end date is refused
// because empty compares below any date; the reverse is accepted. Equal times pass, and so does a
// start time without an end time.
TEST_F(WhereaboutsTest, DateAndTimeOrderIsCheckedBeforeWriting) {
  struct Case {
    const char* sdate;
    const char* edate;
    const char* stime;
    const char* etime;
    int rc;
  };
  const Case cases[] = {
      {"20261215", "", "", "", kStartAfterEnd},
      {"", "", "1000", "0900", kStartAfterEnd},
      {"20261215", "20261215", "1000", "0900", kStartAfterEnd},
      {"20261216", "20261215", "", "", kStartAfterEnd},
      {"20261215", "20261215", "1000", "", 0},
      {"20261214", "20261215", "1000", "0900", 0},
      {"", "20261215", "", "", 0},
      {"20261215", "20261215", "0900", "0900", 0},
  };
  for (const Case& c : cases) {
    // Put back for each case, so that a note saved by an accepted row is not the starting point of
    // the next.
    put_lines("user/3/memo/where", "object 1\nwhere=before\nend\n");
    const std::string before = get("user/3/memo/where");
    WhereaboutsRecord note;
    note.set_field("sdate", c.sdate);
    note.set_field("edate", c.edate);
    note.set_field("stime", c.stime);
    note.set_field("etime", c.etime);
    EXPECT_EQ(note.save("3"), c.rc) << c.sdate << "/" << c.edate << " " << c.stime << "-" << c.etime;
    if (c.rc != 0) {
      // The old record must survive whole: the check comes before the known keys are erased from
      // it.
      EXPECT_EQ(get("user/3/memo/where"), before);
    } else if (!note.stime.is_empty() && note.etime.is_empty()) {
      // A missing end time leaves no etime line at all, not an empty one.
      EXPECT_EQ(get("user/3/memo/where").find("etime"), std::string::npos);
    }
  }
}

// The order check runs while the record is being written, after save has opened or created the
// file. The test therefore asks that no record is in it, not that there is no file.
TEST_F(WhereaboutsTest, RefusedNoteCreatesNoRecordInANewFile) {
  WhereaboutsRecord note;
  note.set_field("sdate", "20261215");
  EXPECT_EQ(note.save("8"), kStartAfterEnd);
  EXPECT_EQ(get("user/8/memo/where").find("object"), std::string::npos);
}

// wmode is set to "2" first to show that a load resets the fields even when it finds nothing;
// values set before a load do not outlive it.
TEST_F(WhereaboutsTest, ReadingWithoutAFileLeavesTheDefaults) {
  WhereaboutsRecord note;
  note.set_user_id("4");
  note.set_field("wmode", "2");
  EXPECT_EQ(note.DataObject::load(), kMissing);
  EXPECT_STREQ(note.wmode.c_str(), "1");
  EXPECT_STREQ(note.contactflg.c_str(), "4");
}

// A stored value outside its range does not make the load fail: contactflg=9 becomes "4", the
// result is still 0 and the fields after it are read.
TEST_F(WhereaboutsTest, ReadingTakesEveryKeyThroughItsSetter) {
  put_lines("user/4/memo/where",
            "object 1\ncretime=20261215103000\nsdate=20261215\nedate=20261216\nstime=0900\n"
            "etime=1700\nsubject=sub\nplace=pl\ncontact=co\ncontactflg=9\nmemo=line1\n"
            "entry=4\nwhere=out\nwmode=2\nend\n");
  WhereaboutsRecord note;
  note.set_user_id("4");
  ASSERT_EQ(note.DataObject::load(), 0);
  EXPECT_STREQ(note.cretime.c_str(), "20261215103000");
  EXPECT_STREQ(note.edate.c_str(), "20261216");
  EXPECT_STREQ(note.etime.c_str(), "1700");
  EXPECT_STREQ(note.contact.c_str(), "co");
  EXPECT_STREQ(note.contactflg.c_str(), "4");  // refused, reset
  EXPECT_STREQ(note.memo.c_str(), "line1");
  EXPECT_STREQ(note.entry.c_str(), "4");
  EXPECT_STREQ(note.where.c_str(), "out");
  EXPECT_STREQ(note.wmode.c_str(), "2");
}

// An empty owner ends in kNoOwner and a non-numeric one in the setter's code. Both stop before
// anything is created, so not even the user directory appears.
TEST_F(WhereaboutsTest, StoringWithoutAnOwnerOrWithABadOneFails) {
  WhereaboutsRecord note;
  EXPECT_EQ(note.save(""), kNoOwner);
  EXPECT_EQ(note.save("u1"), kNotNumber);
  EXPECT_FALSE(there("user"));
}

// A second store holds the file open for update, so save gives up with kBusy.
TEST_F(WhereaboutsTest, BusyFileIsReportedAndLeftAsItWas) {
  put_lines("user/3/memo/where", "object 1\nwhere=a\nend\n");
  WhereaboutsRecord holder_note;
  holder_note.set_user_id("3");
  DataStore holder;
  ASSERT_EQ(holder.open_update_or_create(holder_note), 0);
  WhereaboutsRecord note;
  note.set_field("where", "b");
  // The store's retries sleep through the test's hook, never for real.
  EXPECT_EQ(note.save("3"), kBusy);
  // The holder closes without storing anything, so the bytes compared next show that the refused
  // save wrote nothing either.
  EXPECT_EQ(holder.close_all_files(), 0);
  EXPECT_EQ(get("user/3/memo/where"), crlf("object 1\nwhere=a\nend\n"));
}

}  // namespace
}  // namespace tlv
