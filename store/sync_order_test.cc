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
// A sync of the whole file system (the test's tree lies on one) syncs every path.
bool syncs_all(const Call& c) { return c.name == "syncfs"; }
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
  bool several;  // more than one file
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
                            "unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,syncfs '" +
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
    if ((is_sync(calls[i]) && calls[i].path == path) || syncs_all(calls[i])) return i;
  }
  return std::nullopt;
}

TEST_P(SyncOrderTest, WritesReachTheDiskInTheJournalsOrder) {
  const std::vector<Call> calls = traced_run(GetParam().op);
  ASSERT_FALSE(calls.empty());
  const std::map<std::string, std::string> records = records_of(calls, at(""));
  ASSERT_FALSE(records.empty());
  const auto is_journal = [&](const std::string& path) { return path.rfind(at("tmp/jrn"), 0) == 0; };

  // The commit point: the journal's removal.
  std::optional<std::size_t> commit;
  std::string journal;
  for (std::size_t i = 0; i < calls.size() && !commit; ++i) {
    if (calls[i].name == "unlink" && is_journal(calls[i].path)) {
      commit = i;
      journal = calls[i].path;
    }
  }
  ASSERT_TRUE(commit) << "no commit point";

  // A group's bytes are synced before its seal is written over its zeros: a
  // seal on the disk vouches for bytes that are. The seals, in order.
  std::vector<std::size_t> seals;
  std::optional<std::size_t> last_bytes;
  for (std::size_t i = 0; i < *commit; ++i) {
    const Call& c = calls[i];
    if (c.path != journal || c.name != "write") continue;
    if (c.bytes.rfind("TLVGROUP ", 0) != 0) {
      last_bytes = i;
      continue;
    }
    ASSERT_TRUE(last_bytes) << "a seal before any bytes";
    const auto synced = sync_after(calls, *last_bytes, journal);
    EXPECT_TRUE(synced && *synced < i) << "sealed before its bytes were synced";
    seals.push_back(i);
  }
  ASSERT_FALSE(seals.empty()) << "nothing sealed";

  // A data file is first changed in place (written, cut, removed) only after
  // a seal that was synced, and after the names of the journal and of its
  // record were synced.
  for (const auto& [record, file] : records) {
    std::optional<std::size_t> made;
    for (std::size_t i = 0; i < calls.size() && !made; ++i) {
      if (calls[i].name == "create" && calls[i].path == record) made = i;
    }
    ASSERT_TRUE(made) << record;
    for (std::size_t i = *made; i < calls.size(); ++i) {
      const Call& c = calls[i];
      if (c.path != file || !(changes_bytes(c) || c.name == "unlink" || c.name == "rename")) continue;
      bool vouched = false;
      for (std::size_t seal : seals) {
        const auto synced = sync_after(calls, seal, journal);
        vouched = vouched || (seal < i && synced && *synced < i);
      }
      EXPECT_TRUE(vouched) << file << " written before a seal was on the disk";
      const auto named = sync_after(calls, *made, at("tmp"));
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

  // The commit point reaches the disk before the operation ends.
  EXPECT_TRUE(sync_after(calls, *commit, at("tmp"))) << "the commit point was never synced";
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
