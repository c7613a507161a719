/*
 * Runs twenty helper processes against one installation directory at once, then checks that the
 * minute files and indexes they leave agree with each other. Each helper waits on its standard
 * input, so they all exist before the first one files anything. After they have exited, the minute
 * files are parsed into ids and queries, the keys the users should have are rebuilt from these,
 * and each user index is compared with that set.
 */
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarm/alarm_spool.h"
#include "records/installation_test_support.h"

namespace tlv {
namespace {

using store_test::HelperProcess;

class AlarmSpoolProcessTest : public installation_test::InstallationTest {};

// Each header line of a minute file: its id and its source query.
std::vector<std::pair<int, std::string>> entries_of(const std::string& spool) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream lines(spool);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '\t') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
    // In "1\t7\t5\tuid=5&id=3\t5..." field 0 is the id and field 3 the query. Body lines start
    // with a tab and were skipped above.
    if (f.size() >= 4) out.emplace_back(std::stoi(f[0]), f[3]);
  }
  return out;
}

TEST_F(AlarmSpoolProcessTest, TwentyProcessesKeepSpoolAndIndexesConsistent) {
  constexpr int kWorkers = 20;
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (int w = 0; w < kWorkers; ++w) {
    helpers.push_back(std::make_unique<HelperProcess>(std::vector<std::string>{base_, std::to_string(w)},
                                                      "alarm_spool_helper"));
    ASSERT_TRUE(helpers.back()->started());
  }
  for (auto& h : helpers) h->release();
  for (int w = 0; w < kWorkers; ++w) {
    const std::string out = helpers[static_cast<std::size_t>(w)]->read_rest();
    EXPECT_EQ(helpers[static_cast<std::size_t>(w)]->wait(), 0) << "worker " << w << ":\n" << out;
  }

  // Every kept source once in each of its two minutes, nothing on the old
  // first day, and every user index listing exactly its entries' keys.
  std::map<std::string, std::set<std::string>> keys_by_user;
  // The helpers first file the 15th to the 17th, then replace that with the 16th and 17th, so the
  // 15th must end up empty.
  for (const char* day : {"1215", "1216", "1217"}) {
    const std::string dir = std::string("scheduler/alarm/2026/") + day + "/09/00/";
    const auto entries = entries_of(get(dir + "2"));
    std::set<int> ids;
    std::multiset<std::string> sources;
    int highest = 0;
    for (const auto& [id, query] : entries) {
      EXPECT_TRUE(ids.insert(id).second) << day << " id " << id << " twice";
      sources.insert(query);
      highest = std::max(highest, id);
      const std::string user = query.substr(4, query.find('&') - 4);
      keys_by_user[user].insert("2026" + std::string(day) + "090000_2_" + std::to_string(id) + "_7_" + query);
    }
    if (std::string(day) == "1215") {
      EXPECT_TRUE(entries.empty()) << get(dir + "2");
      continue;
    }
    for (int w = 0; w < kWorkers; ++w) {
      const std::string query = "uid=" + std::to_string(w % 4 + 1) + "&id=" + std::to_string(w);
      // Workers whose number divides by 3 removed their series again: worker 3 is expected 0
      // times, worker 4 once.
      EXPECT_EQ(sources.count(query), w % 3 == 0 ? 0u : 1u) << day << " " << query;
    }
    const std::string index = get(dir + "index");
    const std::size_t at = index.find("_lastid=");
    ASSERT_NE(at, std::string::npos);
    // Not an equality, because the entry with the highest id may have been removed and the counter
    // does not go back.
    EXPECT_GE(std::stoi(index.substr(at + 8)), highest);
  }
  for (int u = 1; u <= 4; ++u) {
    std::set<std::string> listed;
    std::istringstream lines(get("user/" + std::to_string(u) + "/alarm/index"));
    for (std::string line; std::getline(lines, line);) {
      // Cuts the 6 characters of "_item=" in front and the carriage return that getline leaves at
      // the end, 7 in all.
      if (line.rfind("_item=", 0) == 0) listed.insert(line.substr(6, line.size() - 7));
    }
    EXPECT_EQ(listed, keys_by_user[std::to_string(u)]) << "user " << u;
    expect_canonical("user/" + std::to_string(u) + "/alarm/index");
  }
}

}  // namespace
}  // namespace tlv
