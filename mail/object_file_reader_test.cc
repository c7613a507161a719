/*
 * Checks the record reader in two ways: against the store's own reader on shared fixtures, and on
 * small texts whose offsets, values and return codes are written out by hand. The fixture class
 * writes a text to a file, opens it and hands the handle to a reader, which the test then parses
 * and queries. The order of calls matters in the longer tests, as rewind, next_object and the
 * setters change what later lines see.
 */
#include "mail/object_file_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mail/codes.h"
#include "store/data_file_test_support.h"

namespace tlv {
namespace {

using datafile_test::DataFileTest;

class ObjectFileReaderTest : public DataFileTest {
 protected:
  // A reader on a file holding data.
  void attach(ObjectFileReader& reader, const std::string& name, const std::string& data) {
    put(name, data);
    platform::File f;
    ASSERT_EQ(platform::open_file(path(name), platform::Share::R, platform::Disposition::OpenExisting, f),
              platform::Err::None);
    reader.attach(std::move(f));
  }
  std::string text(ObjectFileReader& reader, const char* key, std::size_t size = 256) {
    std::string buf(size, '\0');
    int rc = reader.get_text(key, buf.data(), size);
    // A failure comes back as its code in angle brackets, so one comparison can check either a
    // value or a code.
    return rc == 0 ? std::string(buf.c_str()) : "<" + std::to_string(rc) + ">";
  }
};

// The reader against the store's reader (which datafile.py checks in turn) on
// the store's fixtures: same records, fields, lists and offsets; list items
// as their integer reading; the last record ending at the end of the file.
TEST_F(ObjectFileReaderTest, AgreesWithTheStoresReaderOnItsFixtures) {
  std::vector<std::pair<std::string, std::string>> fixtures = {{"canonical", datafile_test::kCanonical},
                                                               {"lf", datafile_test::kLfVariant}};
  std::string seeds = std::string(TLV_SOURCE_DIR) + "/store/fuzz_seeds/data_format_fuzz";
  for (const auto& e : std::filesystem::directory_iterator(seeds)) {
    fixtures.emplace_back("seed_" + e.path().filename().string(), datafile_test::read_text(e.path().string()));
  }
  // Two fixtures are built in, so this demands at least two seeds; an empty seed directory would
  // otherwise pass unnoticed.
  ASSERT_GT(fixtures.size(), 3u);
  for (const auto& [name, data] : fixtures) {
    SCOPED_TRACE(name);
    ObjectFileReader reader;
    attach(reader, name, data);
    DataFile store;
    int store_rc = read_data_text(store, data);
    int rc = reader.parse(nullptr);
    ASSERT_EQ(rc, store_rc);
    check_with_python(name);
    if (rc != 0) continue;
    ASSERT_EQ(reader.records().size(), store.records().size());
    long highest = 0;
    std::vector<const DataRecord*> store_records;
    for (const DataRecord& s : store.records()) store_records.push_back(&s);
    for (std::size_t i = 0; i < reader.records().size(); ++i) {
      const auto& r = reader.records()[i];
      const DataRecord& s = *store_records[i];
      EXPECT_EQ(r.id, s.id);
      // atol gives 0 for an id that is no number, and the start at 0 keeps negative ids from
      // counting.
      highest = std::max(highest, std::atol(s.id.c_str()));
      EXPECT_EQ(r.start, s.start) << r.id;
      EXPECT_EQ(r.end, i + 1 == store.records().size() ? static_cast<std::int64_t>(data.size()) : s.end) << r.id;
      ASSERT_EQ(r.fields.size(), s.fields().size()) << r.id;
      for (std::size_t f = 0; f < r.fields.size(); ++f) {
        EXPECT_EQ(r.fields[f].key, s.fields()[f].key);
        EXPECT_EQ(r.fields[f].value.value_or(""), s.fields()[f].value) << r.fields[f].key;
      }
      ASSERT_EQ(r.subs.size(), s.subs().size()) << r.id;
      for (std::size_t b = 0; b < r.subs.size(); ++b) {
        EXPECT_EQ(r.subs[b].name, s.subs()[b].name);
        ASSERT_EQ(r.subs[b].items.size(), s.subs()[b].items.size());
        for (std::size_t k = 0; k < r.subs[b].items.size(); ++k) {
          // The store keeps the item's text and the reader its leading integer: "7=9" is expected
          // as "7" and "x" as "0".
          EXPECT_EQ(r.subs[b].items[k].value, std::to_string(std::atoi(s.subs()[b].items[k].value.c_str())));
        }
      }
    }
    EXPECT_EQ(reader.highest_id(), highest);
  }
}

TEST_F(ObjectFileReaderTest, StopsAtTheRecordAskedFor) {
  const std::string data = "object 3\r\na=1\r\nend\r\nobject 7\r\na=7\r\nend\r\nobject 9\r\na=9\r\nend\r\n";
  ObjectFileReader reader;
  attach(reader, "f", data);
  ASSERT_EQ(reader.parse_id(7), 0);
  ASSERT_EQ(reader.record_count(), 1);
  EXPECT_EQ(reader.records()[0].id, "7");
  // Record 3 takes 10 + 5 + 5 = 20 bytes with its CR LF line ends, so record 7 spans 20 to 40.
  EXPECT_EQ(reader.records()[0].start, 20);
  EXPECT_EQ(reader.records()[0].end, 40) << "parsing stopped at its end line";
  EXPECT_EQ(text(reader, "A"), "7") << "keys in any case";
  EXPECT_EQ(reader.parse("12"), kMissing);
  ObjectFileReader none;
  EXPECT_EQ(none.parse(nullptr), kReaderNoFile);
}

TEST_F(ObjectFileReaderTest, ReadsFieldsListsAndContinuations) {
  ObjectFileReader reader;
  // The inner "object list" opens a list inside record abc, so the first "end" closes the list and
  // the second the record. The line that starts with a tab continues the value of note.
  attach(reader, "f",
         "object abc\nmemo=a=b\nnote=x\n\trest\nobject list\n_item=12\n_item=7=9\n_item=x\nend\nend\n"
         "OBJECT 5\nEnd\n");
  ASSERT_EQ(reader.parse(""), 0);
  EXPECT_EQ(reader.highest_id(), 5) << "an id that is no number counts 0";
  EXPECT_EQ(text(reader, "memo"), "a=b");
  EXPECT_EQ(text(reader, "note"), "x\nrest");
  // Size 2 leaves one byte beside the terminator, so "a=b" is cut to "a".
  EXPECT_EQ(text(reader, "memo", 2), "a");
  EXPECT_EQ(text(reader, "missing"), "<" + std::to_string(kReaderNoKey) + ">");
  ASSERT_EQ(reader.records()[0].subs.size(), 1u);
  const auto& items = reader.records()[0].subs[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].value, "12");
  EXPECT_EQ(items[1].value, "7");
  EXPECT_EQ(items[2].value, "0");
  int n = 0;
  EXPECT_EQ(reader.get_int("memo", nullptr), kMissingArgument);
  ASSERT_EQ(reader.next_object(), 0);
  EXPECT_EQ(reader.current()->id, "5");
  // Stepping off the last record still answers 0; it is current() that turns null.
  ASSERT_EQ(reader.next_object(), 0);
  EXPECT_EQ(reader.current(), nullptr);
  EXPECT_EQ(reader.get_int("memo", &n), kReaderNoCurrent);
  // Back to the first record, abc: the calls below change it, and records()[0] is checked at the
  // end.
  reader.rewind();
  std::string buf(4, '\0');
  reader.set_text("greeting", "hello", 3);
  ASSERT_EQ(reader.get_text("greeting", buf.data(), 4), 0);
  EXPECT_STREQ(buf.c_str(), "hel");
  reader.set_int("count", 42);
  ASSERT_EQ(reader.get_int("COUNT", &n), 0);
  EXPECT_EQ(n, 42);
  reader.set_text("greeting", nullptr, 0);
  // Starts with a value, so the check proves that get_text_alloc clears it.
  std::optional<std::string> value = "x";
  EXPECT_EQ(reader.get_text_alloc("greeting", value), 0);
  EXPECT_FALSE(value.has_value()) << "an emptied value";
  // 12 is already in the list, so nothing is added; 13 is new and goes to the end.
  EXPECT_EQ(reader.add_item("list", 12, true), 1);
  EXPECT_EQ(reader.add_item("list", 13, true), 0);
  EXPECT_EQ(reader.records()[0].subs[0].items.back().value, "13");
}

TEST_F(ObjectFileReaderTest, CloseRemovesItsTemporaryFile) {
  put("tmp", "object 1\nend\n");
  platform::File f;
  ASSERT_EQ(platform::open_file(path("tmp"), platform::Share::R, platform::Disposition::OpenExisting, f),
            platform::Err::None);
  {
    // No close is called: the end of this scope destroys the reader, and that must remove the
    // file.
    ObjectFileReader reader;
    reader.attach(std::move(f), path("tmp"));
    ASSERT_EQ(reader.parse(nullptr), 0);
  }
  EXPECT_FALSE(platform::exists(path("tmp")));
  ObjectFileReader empty;
  EXPECT_EQ(empty.set_text("k", "v", 0), 0) << "a record is made for the value";
  EXPECT_EQ(empty.record_count(), 1);
}

}  // namespace
}  // namespace tlv
