#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/schedule_test_support.h"

namespace tlv {
namespace {

using store_test::HelperProcess;

class ScheduleStorageProcessTest : public schedule_test::ScheduleTest {};

TEST_F(ScheduleStorageProcessTest, TwentyProcessesAddingGetDistinctIds) {
  constexpr int kWorkers = 20;
  put_lines("user/7/sch/schindex", "object 1\n_lastid=100\nend\n");
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (int w = 0; w < kWorkers; ++w) {
    helpers.push_back(std::make_unique<HelperProcess>(std::vector<std::string>{base_, std::to_string(w)},
                                                      "schedule_add_helper"));
    ASSERT_TRUE(helpers.back()->started());
  }
  for (auto& h : helpers) h->release();
  for (int w = 0; w < kWorkers; ++w) {
    const std::string out = helpers[static_cast<std::size_t>(w)]->read_rest();
    EXPECT_EQ(helpers[static_cast<std::size_t>(w)]->wait(), 0) << "worker " << w << ":\n" << out;
  }
  const std::string file = get("user/7/schedule");
  std::set<int> ids;
  std::set<std::string> events;
  std::size_t pos = 0;
  while (pos < file.size()) {
    const std::size_t end = file.find("\r\n", pos);
    const std::string line = file.substr(pos, end - pos);
    if (line.rfind("object ", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[7]))) {
      EXPECT_TRUE(ids.insert(std::stoi(line.substr(7))).second) << line;
    }
    if (line.rfind("event=", 0) == 0) events.insert(line);
    pos = end + 2;
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kWorkers));
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kWorkers));
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(*ids.begin(), 101);
  const std::string index = get("user/7/sch/schindex");
  const std::size_t at = index.find("_lastid=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::stoi(index.substr(at + 8)), *ids.rbegin());
  expect_canonical("user/7/schedule");
}

}  // namespace
}  // namespace tlv
