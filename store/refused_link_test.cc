// A symbolic link planted where a data file belongs: the store neither reads
// nor writes through it, answers a failed open and names the file in the
// trace log.
#include <unistd.h>

#include <filesystem>

#include "store/data_store.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"
#include "store/trace_log.h"
#include "store/trace_log_test_support.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;
using store_test::StoreTest;
using store_test::TestRecord;

// The link inside the data directory points at a real record file outside it, so a store that
// followed it would have something to read and something to overwrite.
class RefusedLinkTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("../outside/setting", kOutside);
    fs::create_directories(data("module"));
    // A failed symlink() is fatal here, so GoogleTest skips the test body: without the link the
    // calls would not be meeting a link at all.
    ASSERT_EQ(::symlink((base_ + "/outside/setting").c_str(), data("module/setting").c_str()), 0);
    log_ = store_test::trace_log_on_day(base_, kNoon);
  }
  std::string log() const { return platform_test::file_bytes(log_); }

  static constexpr std::time_t kNoon = 1709640000;
  static constexpr const char* kOutside = "object 1\r\nname=outside\r\nend\r\n";
  std::string log_;
};

TEST_F(RefusedLinkTest, NeitherReadNorWrittenAndNamedInTheTrace) {
  struct Case {
    const char* what;
    std::function<int(DataStore&, TestRecord&)> call;
  };
  const Case cases[] = {
      {"load", [](DataStore& s, TestRecord& r) { return s.load_by_id(r, 1); }},
      {"update", [](DataStore& s, TestRecord& r) {
         // Differs from the name stored outside, so a write that got through the link would show
         // in the byte comparison at the end.
         r.name.set("planted");
         return s.update(r, 1);
       }},
      {"save single", [](DataStore& s, TestRecord& r) {
         r.name.set("planted");
         return s.save_single(r);
       }},
      {"insert", [](DataStore& s, TestRecord& r) {
         r.name.set("planted");
         return s.insert(r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataStore store;
    store.set_tries(1);
    TestRecord record("module/setting");
    EXPECT_EQ(c.call(store, record), kOpenFailed);
    // The null check comes first because a std::string must not be built from a null pointer.
    EXPECT_NE(record.name.c_str() == nullptr ? std::string() : std::string(record.name.c_str()), "outside");
    EXPECT_EQ(store.close_all_files(), 0);
    EXPECT_NE(log().find("[" + data("module/setting") + "]"), std::string::npos) << log();
  }
  EXPECT_EQ(get("../outside/setting"), kOutside);
  // is_symlink looks at the link itself and does not follow it, so this catches a save that
  // replaced the link with a regular file and left the outside bytes alone.
  EXPECT_TRUE(fs::is_symlink(data("module/setting")));
  EXPECT_TRUE(sleeps_.empty());  // refused at once, never waited on
}

}  // namespace
}  // namespace tlv
