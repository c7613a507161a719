/*
 * Checks what the base object answers when nothing is overridden, how it keeps its id and its
 * attachment to a store, and how records load and save through real files. The first group works
 * on objects alone. The second writes file text with put(), loads or saves a TestRecord and
 * compares its fields, or the file's bytes from get().
 */
#include "store/data_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

TEST(DataObjectBase, NeutralAnswers) {
  DataObject obj;
  DataFile file;
  std::string path;
  EXPECT_EQ(obj.set_field("anything", "x"), kUnknownKey);
  EXPECT_EQ(obj.path(path), kNoPath);
  EXPECT_EQ(obj.display_text(), nullptr);
  EXPECT_EQ(obj.before_write(file), 0);
  EXPECT_EQ(obj.write_fields(file), kCannotWriteItself);
  EXPECT_EQ(obj.read_fields(file), 0);
  EXPECT_FALSE(obj.drop_on_rewrite(file));
  EXPECT_EQ(obj.prepare_read(file), 0);
  EXPECT_FALSE(obj.skip_file());
  EXPECT_EQ(obj.store_slot(), -1);
  EXPECT_TRUE(obj.with_fields());
  EXPECT_TRUE(obj.load_details());
  EXPECT_EQ(obj.id(), 0);
  EXPECT_STREQ(obj.id_text(), "");
  // Loading needs a path, and the base has none to give, so that code comes back.
  EXPECT_EQ(obj.load(), kNoPath);
}

TEST(DataObjectBase, AttachRefusesTheSameTokenTwice) {
  DataObject obj;
  EXPECT_EQ(obj.attach(0, 7), 0);
  // The token alone decides: another slot with token 7 is refused and slot 0 stays. Token 8 is
  // accepted without a detach in between, and after a detach 7 is accepted again.
  EXPECT_EQ(obj.attach(1, 7), kAlreadyOpen);
  EXPECT_EQ(obj.store_slot(), 0);
  EXPECT_EQ(obj.attach(2, 8), 0);
  obj.detach();
  EXPECT_EQ(obj.store_slot(), -1);
  EXPECT_EQ(obj.store_token(), 0);
  EXPECT_EQ(obj.attach(1, 7), 0);
}

TEST(DataObjectBase, IdsAreValidatedDecimalTexts) {
  DataObject obj;
  EXPECT_EQ(obj.set_id(42), 0);
  EXPECT_STREQ(obj.id_text(), "42");
  // Eleven digits are refused, and a refused text leaves the earlier id of 42 in place.
  EXPECT_EQ(obj.set_id_text("12345678901"), kIntegerTooLong);
  EXPECT_EQ(obj.id(), 42);
}

TEST(DataObjectBase, CopiesCarryNoAttachment) {
  DataObject obj;
  obj.set_id(3);
  obj.set_with_fields(false);
  obj.attach(0, 5);
  DataObject copy(obj);
  EXPECT_EQ(copy.id(), 3);
  EXPECT_FALSE(copy.with_fields());
  // DataStore finds an object's file by its slot and token, so a copy carrying them would pass for
  // the holder of the original's open file.
  EXPECT_EQ(copy.store_slot(), -1);
}

TEST(DataObjectBase, DeletedThroughTheBase) {
  // Deletion through a base pointer needs the virtual destructor; the long name gives the derived
  // part something to release.
  std::unique_ptr<DataObject> obj = std::make_unique<TestRecord>("recs/x");
  static_cast<TestRecord&>(*obj).name.set(std::string(1000, 'n').c_str());
  obj.reset();  // the derived fields are released (checked under the sanitizer)
}

class ObjectLoadTest : public StoreTest {};

TEST_F(ObjectLoadTest, LoadByIdOfMissingRecordLeavesDefaults) {
  put("recs/data", "object 1\r\nname=a\r\nend\r\n");
  TestRecord r;
  // A failed load must not leave old values behind: the name is cleared even though record 2 is
  // not found, and the same object can then load record 1.
  r.name.set("stale");
  EXPECT_EQ(r.load_by_id(2), kMissing);
  EXPECT_TRUE(r.name.is_empty());
  EXPECT_EQ(r.load_by_id(1), 0);
  EXPECT_EQ(r.name.compare("a"), 0);
}

TEST_F(ObjectLoadTest, LoadTakesTheFirstRecordWhateverItsId) {
  put("recs/data", "object 5\r\nname=five\r\nend\r\nobject 1\r\nname=one\r\nend\r\n");
  TestRecord r;
  ASSERT_EQ(r.load(), 0);
  // The id comes from the record that was read, not from the object or from a default of 1.
  EXPECT_EQ(r.id(), 5);
  EXPECT_EQ(r.name.compare("five"), 0);
}

TEST_F(ObjectLoadTest, WithFieldsClearedReadsOnlyTheId) {
  put("recs/data", "object 5\r\nname=five\r\nend\r\n");
  TestRecord r;
  r.set_with_fields(false);
  ASSERT_EQ(r.load(), 0);
  EXPECT_EQ(r.id(), 5);
  EXPECT_TRUE(r.name.is_empty());
}

TEST_F(ObjectLoadTest, LoadOfMissingFile) {
  TestRecord r;
  EXPECT_EQ(r.load(), kMissing);
  // A missing file and a missing record give the same code, so a caller cannot tell them apart by
  // it.
  EXPECT_EQ(r.load_by_id(1), kMissing);
}

TEST_F(ObjectLoadTest, SaveAsRecordOneCreatesTheFile) {
  TestRecord r("settings/main");
  r.name.set("s");
  ASSERT_EQ(r.save_as_record_one(), 0);
  EXPECT_EQ(r.id(), 1);
  EXPECT_EQ(get("settings/main"), "object 1\r\nname=s\r\nend\r\n");
  // Saving again replaces record 1; a second record would show in the file's text.
  r.name.set("t");
  ASSERT_EQ(r.save_as_record_one(), 0);
  EXPECT_EQ(get("settings/main"), "object 1\r\nname=t\r\nend\r\n");
}

// A one-record read installs the object's parse filters first.
class FilteredRecord : public TestRecord {
 public:
  int prepare_read(DataFile& file) override { return file.add_field_filter("memo", false); }
};

TEST_F(ObjectLoadTest, PrepareReadFiltersTheOneRecordRead) {
  // The filtered field runs on over a second line, which must be passed over with it and not upset
  // the rest of the record. DataStore::open_read_record calls prepare_read before it parses, which
  // is what lets the filter take effect.
  put("recs/data", "object 1\r\nname=a\r\nmemo=long\r\n\tmore\r\nend\r\n");
  FilteredRecord r;
  ASSERT_EQ(r.load_by_id(1), 0);
  EXPECT_EQ(r.name.compare("a"), 0);
  EXPECT_TRUE(r.memo.is_empty());
}

}  // namespace
}  // namespace tlv::store_test
