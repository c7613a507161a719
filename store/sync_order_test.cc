// The order in which a store asks for its writes to reach the disk, read off
// strace of a real process: what a power cut keeps is only what was synced,
// so a record must be on the disk before its file is first written in place,
// every changed file and directory before the commit point, and the commit
// point before the first record goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "store/sjis.h"
#include "store/store_fixture_test_support.h"
#include "store/store_test_support.h"

namespace tlv::store_test {
namespace {

// One traced call: its name, the path it acts on (a descriptor's, shown by
// -y, or its first path argument) and, for a write, the start of its bytes.
struct Call {
  std::string name;
  std::string path;
  std::string bytes;
};

bool is_sync(const Call& c) { return c.name == "fdatasync" || c.name == "fsync"; }
bool changes_bytes(const Call& c) { return c.name == "write" || c.name == "pwrite64" || c.name == "ftruncate"; }

std::vector<Call> parse_trace(const std::string& log_path) {
  // 1234 write(4</x/data/tmp/bak1>, "TLVBACKUP E ...", 111) = 111
  // 1234 unlink("/x/data/tmp/bak1") = 0
  static const std::regex on_fd(R"re(^\d+ +(\w+)\(\d+<([^>]*)>(?:, "((?:[^"\\]|\\.)*)")?)re");
  static const std::regex on_path(R"re(^\d+ +(\w+)\("([^"]*)")re");
  static const std::regex opened(R"re(^\d+ +openat\([^,]*, "([^"]*)", ([A-Z_|]*).*= \d+)re");
  std::vector<Call> calls;
  std::ifstream in(log_path);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" = -1 ") != std::string::npos) continue;  // failed calls changed nothing
    std::smatch m;
    if (std::regex_search(line, m, opened)) {
      if (m[2].str().find("O_CREAT") != std::string::npos) calls.push_back({"create", m[1].str(), ""});
    } else if (std::regex_search(line, m, on_fd)) {
      calls.push_back({m[1].str(), m[2].str(), m[3].str()});
    } else if (std::regex_search(line, m, on_path)) {
      calls.push_back({m[1].str(), m[2].str(), ""});
    }
  }
  return calls;
}

struct OrderCase {
  const char* op;
  bool several;  // more than one file: the commit point is the trailer
};

class SyncOrderTest : public StoreTest, public ::testing::WithParamInterface<OrderCase> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
    for (const char* rel : {"recs/a", "recs/b", "recs/data"}) put(rel, rec("1", "one") + rec("2", "two"));
    fs::create_directories(data("tmp"));
    // strace shows a descriptor's path resolved: the helper gets it so too.
    root_ = fs::canonical(base_).string();
  }

  std::string at(const std::string& rel) const { return root_ + "/data/" + rel; }

  std::vector<Call> traced_run(const std::string& op) {
    const std::string log = base_ + "/strace.log";
    // The leak check at exit cannot run in a traced process.
    const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -y -s 200 -o '" + log +
                            "' -e trace=openat,write,pwrite64,ftruncate,fchmod,fdatasync,fsync,unlink,"
                            "unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir '" +
                            std::string(TLV_BIN_DIR) + "/data_store_crash_helper' '" + root_ + "' " + op +
                            " 0 >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<Call> calls = parse_trace(log);
    fs::remove(log);
    return calls;
  }

  bool in_data(const std::string& path) const {
    return path.rfind(at(""), 0) == 0 && path.rfind(at("tmp/"), 0) != 0 && path != at("tmp");
  }

  std::string root_;
};

// The data file (as a full path) each record was made for, from its header.
std::map<std::string, std::string> records_of(const std::vector<Call>& calls, const std::string& data_dir) {
  std::map<std::string, std::string> out;
  for (const Call& c : calls) {
    if (c.name != "write" || c.bytes.rfind("TLVBACKUP ", 0) != 0) continue;
    const std::size_t at = c.bytes.find("\\n");
    if (at == std::string::npos) continue;
    const std::size_t end = c.bytes.find("\\n", at + 2);
    out[c.path] = data_dir + c.bytes.substr(at + 2, end - at - 2);
  }
  return out;
}

// The index of the first call at or after `from` that syncs `path`.
std::optional<std::size_t> sync_after(const std::vector<Call>& calls, std::size_t from, const std::string& path) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (is_sync(calls[i]) && calls[i].path == path) return i;
  }
  return std::nullopt;
}

TEST_P(SyncOrderTest, WritesReachTheDiskInTheJournalsOrder) {
  const std::vector<Call> calls = traced_run(GetParam().op);
  ASSERT_FALSE(calls.empty());
  const std::map<std::string, std::string> records = records_of(calls, at(""));
  ASSERT_FALSE(records.empty());

  // The commit point: the trailer's write, or for one file its record's removal.
  std::optional<std::size_t> commit;
  for (std::size_t i = 0; i < calls.size() && !commit; ++i) {
    const Call& c = calls[i];
    if (GetParam().several ? c.name == "write" && c.bytes.rfind("TLVCOMMIT ", 0) == 0
                           : c.name == "unlink" && records.count(c.path) != 0)
      commit = i;
  }
  ASSERT_TRUE(commit) << "no commit point";

  // Each record is synced, and its name in data/tmp, before its file is first
  // changed in place.
  for (const auto& [record, file] : records) {
    std::optional<std::size_t> made;
    for (std::size_t i = 0; i < calls.size() && !made; ++i) {
      if (calls[i].name == "create" && calls[i].path == record) made = i;
    }
    ASSERT_TRUE(made) << record;
    for (std::size_t i = *made; i < calls.size(); ++i) {
      const Call& c = calls[i];
      if (c.path != file || !(changes_bytes(c) || c.name == "unlink" || c.name == "rename")) continue;
      const auto synced = sync_after(calls, *made, record);
      const auto named = sync_after(calls, *made, at("tmp"));
      EXPECT_TRUE(synced && *synced < i) << file << " written before its record was synced";
      EXPECT_TRUE(named && *named < i) << file << " written before its record's name was synced";
      break;
    }
  }

  // Every data file written and every directory whose entries changed is
  // synced after its last change and before the commit point.
  std::map<std::string, std::size_t> last_change;
  for (std::size_t i = 0; i < *commit; ++i) {
    const Call& c = calls[i];
    if (!in_data(c.path)) continue;
    if (changes_bytes(c) || c.name == "fchmod" || c.name == "create") last_change[c.path] = i;
    if (c.name == "create" || c.name == "unlink" || c.name == "mkdir" || c.name == "rename")
      last_change[path_dir_part(c.path)] = i;
  }
  ASSERT_FALSE(last_change.empty());
  for (const auto& [path, at] : last_change) {
    const auto synced = sync_after(calls, at, path);
    EXPECT_TRUE(synced && *synced < *commit) << path << " not synced before the commit point";
  }

  // A record's saved bytes are synced before the length and check that mark
  // it complete are written: a mark on the disk vouches for bytes that are.
  static const std::regex mark(R"re(^\d{20}:[0-9a-f]{8}$)re");
  for (const auto& [record, file] : records) {
    std::optional<std::size_t> last_bytes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& c = calls[i];
      if (c.path != record || c.name != "write") continue;
      if (!std::regex_match(c.bytes, mark)) {
        last_bytes = i;
        continue;
      }
      ASSERT_TRUE(last_bytes) << record;
      const auto synced = sync_after(calls, *last_bytes, record);
      EXPECT_TRUE(synced && *synced < i) << record << " marked complete before its saved bytes were synced";
      break;
    }
  }

  // A chunk's saved bytes are synced before its seal is written: a seal on
  // the disk vouches for bytes that are.
  for (const auto& [record, file] : records) {
    std::optional<std::size_t> last_bytes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& c = calls[i];
      if (c.path != record || c.name != "write") continue;
      if (c.bytes.rfind("TLVSEAL ", 0) != 0) {
        last_bytes = i;
        continue;
      }
      ASSERT_TRUE(last_bytes) << record;
      const auto synced = sync_after(calls, *last_bytes, record);
      EXPECT_TRUE(synced && *synced < i) << record << " sealed before its chunk was synced";
    }
  }

  // The commit point reaches the disk before any record goes.
  const std::string point = GetParam().several ? calls[*commit].path : at("tmp");
  const auto point_synced = sync_after(calls, *commit, point);
  ASSERT_TRUE(point_synced) << "the commit point was never synced";
  for (std::size_t i = *commit + 1; i < calls.size(); ++i) {
    if (calls[i].name == "unlink" && records.count(calls[i].path) != 0) {
      EXPECT_LT(*point_synced, i) << "a record went before the commit point was synced";
    }
  }

  // The other records' removal reaches the disk before the anchor goes: a
  // cut that kept only the anchor's would leave them seeming uncommitted.
  if (GetParam().several) {
    const std::string& anchor = calls[*commit].path;
    std::optional<std::size_t> last_other;
    std::optional<std::size_t> anchor_gone;
    for (std::size_t i = *commit + 1; i < calls.size(); ++i) {
      if (calls[i].name != "unlink" || records.count(calls[i].path) == 0) continue;
      if (calls[i].path == anchor) {
        anchor_gone = i;
      } else if (!anchor_gone) {
        last_other = i;
      }
    }
    ASSERT_TRUE(last_other && anchor_gone) << "the records did not go";
    const auto named = sync_after(calls, *last_other, at("tmp"));
    EXPECT_TRUE(named && *named < *anchor_gone) << "the anchor went before the other records' removal was synced";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, SyncOrderTest,
                         ::testing::Values(OrderCase{"update", false}, OrderCase{"update-two", true},
                                           OrderCase{"remove-update", true}, OrderCase{"three", true}),
                         [](const auto& info) {
                           std::string name = info.param.op;
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
}  // namespace tlv::store_test
