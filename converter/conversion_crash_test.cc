// A conversion run killed at random moments: whatever moment the web server
// kills the program at, the next request finds each file converted or as it
// was, the status file with a recorded outcome or the old one, no backup
// once the files have been opened, and a second run completes the work.
//
// 3,000 users with old settings (the size of a large installation), 20
// rounds; 400 users under the address sanitizer, whose runs and file copies
// are several times slower, to stay within a minute on two busy cores. The
// trees go to /dev/shm when it exists: removing thousands of files from a
// disk is slow. Set TLV_CRASH_SEED to repeat a round's moments.
//
// And the power cut at every point of a run over a few users, under every
// drop pattern of the strict model: a second run completes every user,
// judged by what their files hold.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "converter/conversion_run.h"
#include "converter/conversion_status.h"
#include "converter/converter_test_support.h"
#include "page/process_state_test_support.h"
#include "platform/platform.h"
#include "platform/scratch_dir_test_support.h"
#include "store/codes.h"
#include "store/data_object.h"
#include "store/crash_matrix_test_support.h"
#include "store/crash_point_test_support.h"
#include "store/data_store.h"
#include "store/fork_server_test_support.h"
#include "store/install_paths.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;
using converter_test::record;
using converter_test::Tree;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kUsers = 400;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kUsers = 400;
#else
constexpr int kUsers = 3000;
#endif
#else
constexpr int kUsers = 3000;
#endif
constexpr int kRounds = 20;
// Every call of a run is cut at under each drop pattern: a few users.
constexpr int kCutUsers = 3;

const std::string kOldOutcome = record("1", {"status=1", "pid=0"}) + record("3", {"status=-5", "pid=0"});

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a user of an earlier version's installation starts with.
enum class OldUser {
  Settings,       // old settings only
  Portal3,        // an old portal index 3 only: gets settings of their own
  Portal4,        // an old portal index 4 only: the same
  NewAlready,     // a top menu setting and both portal indexes, no settings
  Nothing,        // only their info: left as they are
};

// What one of a user's files holds once the user is converted: the lines
// its record 1 holds (among others), and its list's items exactly, in order.
struct Holds {
  bool there = true;
  std::vector<std::string> lines = {};
  std::vector<std::string> items = {};
};
const Holds kNone{false};
// The system's top menu setting, copied.
const Holds kCopiedTopMenu{true, {"info=2", "mail=3", "memo=3", "sch=2"}};
// The system's portal index 3 topped up from the defaults; the defaults of 4.
const Holds kCopiedPortal3{true, {}, {"5", "10", "9", "11", "-13", "-4", "-1"}};
const Holds kDefaultPortal4{true, {}, {"7", "-10", "-11", "-8"}};
// module/setting as the menu settings rebuilt it (the old one holds row=50,
// maillink=2, menucolor=3), with the mail icon hidden.
const Holds kSystemSettings{true, {"row=100", "maillink=1", "menucolor=1", "imageuse=1"}, {"10"}};

// A converted user's files: setting, topmenu/setting, portalindex3, portalindex4.
struct ConvertedUser {
  OldUser old;
  Holds setting, topmenu, portal3, portal4;
};
const ConvertedUser kConvertedUsers[] = {
    {OldUser::Settings, {true, {"row=30", "maillink=1", "menucolor=2"}}, kCopiedTopMenu, kCopiedPortal3,
     kDefaultPortal4},
    {OldUser::Portal3, kSystemSettings, kCopiedTopMenu, {true, {}, {"9", "5"}}, kDefaultPortal4},
    {OldUser::Portal4, kSystemSettings, kCopiedTopMenu, kCopiedPortal3, {true, {}, {"-8", "7"}}},
    {OldUser::NewAlready, kNone, {true, {"info=5", "mail=4", "sch=1"}}, {true, {}, {"10", "5"}}, {true, {}, {"7"}}},
    {OldUser::Nothing, kNone, kNone, kNone, kNone},
};

// Record 1 of a data file read on its own terms: every line ends in CR LF,
// the file is that one record ("object 1" to "end") and nothing else, the
// record's lines are kept and its items gathered, whether "_item=" lines
// of the record or the items of one sub-object. False for anything else.
bool read_record_one(const std::string& bytes, std::vector<std::string>& lines, std::vector<std::string>& items) {
  std::vector<std::string> all;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) return false;
    all.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  if (all.size() < 2 || all.front() != "object 1" || all.back() != "end") return false;
  bool in_sub = false;
  for (std::size_t i = 1; i + 1 < all.size(); ++i) {
    const std::string& line = all[i];
    if (line.find('\0') != std::string::npos) return false;
    if (line.rfind("object ", 0) == 0 && !in_sub) {
      in_sub = true;
    } else if (line == "end" && in_sub) {
      in_sub = false;
    } else if (line.rfind("_item=", 0) == 0) {
      items.push_back(line.substr(6));
    } else if (in_sub || line.find('=') == std::string::npos) {
      return false;
    } else {
      lines.push_back(line);
    }
  }
  return !in_sub;
}

// Whether the file `rel` of `tree` holds what `holds` says; else why not.
std::string check_holds(const converter_test::Tree& tree, const std::string& rel, const Holds& holds) {
  auto it = tree.find(rel);
  if (!holds.there) return it == tree.end() ? "" : rel + " should not be there";
  if (it == tree.end()) return rel + " is missing";
  std::vector<std::string> lines, items;
  if (!read_record_one(it->second, lines, items)) return rel + " holds no whole record 1: " + it->second;
  for (const std::string& line : holds.lines) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) return rel + " lacks " + line;
  }
  if (items != holds.items) return rel + " holds other items: " + it->second;
  return "";
}

// Each user of `users` (user n is users[n - 1]) converted, by what their
// files hold.
void expect_users_converted(const converter_test::Tree& tree, const std::vector<OldUser>& users) {
  for (std::size_t i = 0; i < users.size(); ++i) {
    const std::string dir = "user/" + std::to_string(i + 1) + "/";
    for (const ConvertedUser& u : kConvertedUsers) {
      if (u.old != users[i]) continue;
      for (const auto& [rel, holds] : {std::pair<std::string, const Holds&>{"setting", u.setting},
                                       {"topmenu/setting", u.topmenu},
                                       {"topmenu/portalindex3", u.portal3},
                                       {"topmenu/portalindex4", u.portal4}}) {
        const std::string why = check_holds(tree, dir + rel, holds);
        EXPECT_EQ(why, "") << "user " << i + 1 << " not converted";
      }
    }
  }
}

// An earlier version's data directory: system settings, a status file from
// an earlier failed run, and users with their info and what `users` says.
void write_installation(const fs::path& data, const std::vector<OldUser>& users) {
  write_file(data / "module/setting",
             record("1", {"row=50", "save=12", "maillink=2", "menucolor=3", "portalsetting=1", "topmessage=ようこそ"}));
  write_file(data / "user/setting", record("1", {"row=50", "save=12", "nochgitem=menucolor,imageuse"}));
  write_file(data / "timecard/setting", record("1", {"timeunit=15", "weekrest=0000001"}));
  write_file(data / "topmenu/setting", record("1", {"info=2", "mail=3", "memo=3", "sch=2"}));
  write_file(data / "topmenu/portalindex3", record("1", {"_item=5", "_item=10", "_item=9"}));
  write_file(data / kConversionStatusPath, kOldOutcome);
  std::string index = "object 1\r\n_lastid=" + std::to_string(users.size()) + "\r\n";
  for (std::size_t i = 0; i < users.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const fs::path dir = data / "user" / n;
    index += "_item=" + n + "\r\n";
    write_file(dir / "info", record(n, {"Name=利用者 " + n, "UserID=u" + n, "level=1", "Group=1"}));
    switch (users[i]) {
      case OldUser::Settings:
        write_file(dir / "setting", record("1", {"row=30", "maillink=1", "menucolor=2"}));
        break;
      case OldUser::Portal3:
        write_file(dir / "topmenu/portalindex3", record("1", {"_item=9", "_item=5"}));
        break;
      case OldUser::Portal4:
        write_file(dir / "topmenu/portalindex4", record("1", {"_item=-8", "_item=7"}));
        break;
      case OldUser::NewAlready:
        write_file(dir / "topmenu/setting", record("1", {"info=5", "mail=4", "sch=1"}));
        write_file(dir / "topmenu/portalindex3", record("1", {"_item=10", "_item=5"}));
        write_file(dir / "topmenu/portalindex4", record("1", {"_item=7"}));
        break;
      case OldUser::Nothing:
        break;
    }
  }
  write_file(data / "user/index", index + "end\r\n");
  fs::create_directories(data / "tmp");
}

// Users with only their info and old settings.
std::vector<OldUser> old_settings_users(int users) {
  return std::vector<OldUser>(static_cast<std::size_t>(users), OldUser::Settings);
}

// Any data file, opened as the next request opens it.
class AnyFile : public DataObject {
 public:
  explicit AnyFile(std::string rel) : rel_(std::move(rel)) {}
  int path(std::string& out) const override {
    out = rel_;
    return 0;
  }

 private:
  std::string rel_;
};

struct RunResult {
  int exit_status = -1;  // -1: killed
  std::string output;
};

class ConversionCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    fs::path tmp = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    ASSERT_TRUE(scratch_.make("tlv_conv_crash_", tmp));
    work_ = scratch_.path();
    // Started once: each run is a child of it, as a new process after a
    // kill or a cut is, without a program's start under the sanitizer each.
    runs_.emplace(std::string(TLV_BIN_DIR) + "/conversion_run_helper");
    ASSERT_TRUE(runs_->started());
  }
  void TearDown() override {
    runs_.reset();
    platform::testing::reset_process_state();
    scratch_.remove();
  }
  fs::path pristine() const { return work_ / "pristine"; }
  fs::path run_dir() const { return work_ / "run"; }

  void fresh_run_dir() {
    std::error_code ec;
    fs::remove_all(run_dir(), ec);
    fs::copy(pristine(), run_dir(), fs::copy_options::recursive);
  }
  // One run in its own process; with `at`, killed at or (SIGKILLed once it
  // says so) right after that platform call.
  RunResult run(const fs::path& base, long at = 0, bool die = false) {
    std::string request = base.string() + '\0';
    if (at > 0) request += std::to_string(at) + '\0' + (die ? "die" : "tell") + '\0';
    RunResult r;
    r.exit_status = runs_->run(request, &r.output, at > 0 && !die ? "ready" : "");
    return r;
  }
  static std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }

  // The trees before and after one whole run over a pristine copy of an
  // installation of `users`, and the calls that run made.
  struct Baseline {
    std::vector<OldUser> users;
    Tree old_tree;
    Tree converted;
    std::set<std::string> paths;  // of either tree
    long calls = 0;
    std::string ops;  // the kinds of those calls, as the helper tells them
    platform::testing::Op op_of_call(long n) const {
      return static_cast<platform::testing::Op>(ops[static_cast<std::size_t>(n - 1)] - 'a');
    }
  };
  void run_whole(const std::vector<OldUser>& users, Baseline& b) {
    b.users = users;
    write_installation(pristine() / "data", users);
    fresh_run_dir();
    RunResult full = run(run_dir());
    ASSERT_EQ(full.exit_status, 0) << full.output;
    ASSERT_EQ(std::sscanf(full.output.c_str(), "calls %ld", &b.calls), 1) << full.output;
    const std::size_t ops_at = full.output.find(" ops ");
    ASSERT_NE(ops_at, std::string::npos) << full.output;
    b.ops = full.output.substr(ops_at + 5, static_cast<std::size_t>(b.calls));
    ASSERT_EQ(b.ops.size(), static_cast<std::size_t>(b.calls)) << full.output;
    b.old_tree = converter_test::tree_of((pristine() / "data").string());
    b.converted = converter_test::tree_of((run_dir() / "data").string());
    ASSERT_EQ(b.converted.at(kConversionStatusPath), record("1", {"status=1", "pid=0"}));
    expect_users_converted(b.converted, users);
    for (const auto& [rel, bytes] : b.old_tree) b.paths.insert(rel);
    for (const auto& [rel, bytes] : b.converted) b.paths.insert(rel);
  }

  // The power cut at every cut point of a run (each call, and after the
  // last one when the matrix says) under every drop pattern of the matrix,
  // each followed by the next request's opens and a second run. A point
  // right after a call that changes nothing on the disk (a read) leaves
  // what the point before it left, and is not cut again.
  struct CutCounts {
    long points = 0;  // the cut points of one pattern
    long cuts = 0;    // cuts made, all patterns together
  };
  CutCounts cut_at_every_point(const Baseline& b, const store_test::CutMatrix& matrix) {
    CutCounts counts;
    const long last = matrix.after_last_call ? b.calls + 1 : b.calls;
    counts.points = last;
    for (unsigned pattern = 0; pattern < matrix.patterns; ++pattern) {
      store_test::PowerCutPattern cut(pattern, matrix.model);
      int leaving_mixed_files = 0;
      for (long at = 1; at <= last; ++at) {
        if (at > 1 && store_test::changes_nothing(b.op_of_call(at - 1))) continue;
        SCOPED_TRACE("drop pattern " + std::to_string(pattern) + " cut at call " + std::to_string(at) + " of " +
                     std::to_string(b.calls));
        fresh_run_dir();
        RunResult cut_off = run(run_dir(), at, true);
        EXPECT_EQ(cut_off.exit_status, store_test::kDiedAtCall) << cut_off.output;
        if (expect_old_or_new_and_a_rerun_finishes(b, false, at > b.calls) > 0) ++leaving_mixed_files;
        ++counts.cuts;
        if (HasFailure()) return counts;
      }
      std::printf("drop pattern %u: %ld cut points, %d left files neither old nor new\n", pattern, last,
                  leaving_mixed_files);
    }
    return counts;
  }

  // What the next request finds after a run that ended early: each file
  // as before or converted once the store opened it (with each_file_whole;
  // else only counted), no backup left, the old outcome or done (and done
  // only over a tree converted whole; only done once the run had answered);
  // then a second run completes the work. The number of files neither as
  // before nor converted.
  int expect_old_or_new_and_a_rerun_finishes(const Baseline& b, bool each_file_whole = true, bool answered = false) {
    app_reset_directories();
    app_set_directories(run_dir().string());
    for (const std::string& rel : b.paths) {
      DataStore store;
      store.set_tries(1);
      store.set_wait_seconds(0);
      AnyFile file(rel);
      int rc = store.open_read(file);
      EXPECT_TRUE(rc == 0 || rc == kMissing) << rel << " opened with " << rc;
    }
    EXPECT_EQ(files_in(run_dir() / "data/tmp"), std::vector<std::string>{});

    const Tree after = converter_test::tree_of((run_dir() / "data").string());
    int mixed = 0;
    for (const std::string& rel : b.paths) {
      auto now = after.find(rel);
      auto before = b.old_tree.find(rel);
      auto done = b.converted.find(rel);
      bool as_before = before == b.old_tree.end() ? now == after.end()
                                                  : now != after.end() && now->second == before->second;
      bool as_done = done != b.converted.end() && now != after.end() && now->second == done->second;
      if (!as_before && !as_done && ++mixed <= 5 && each_file_whole) {
        ADD_FAILURE() << rel << " is neither as before nor converted: "
                      << (now == after.end() ? std::string("(missing)") : now->second);
      }
    }
    for (const auto& [rel, bytes] : after) {
      if (!b.paths.count(rel)) ADD_FAILURE() << rel << " should not be there";
    }

    // The status file reads as the old outcome or as the recorded one.
    ConversionStatusList outcome;
    EXPECT_EQ(outcome.load(), 0);
    EXPECT_GE(outcome.count(), 1);
    const std::string status_bytes = after.count(kConversionStatusPath) ? after.at(kConversionStatusPath) : "";
    if (answered) {
      EXPECT_EQ(status_bytes, b.converted.at(kConversionStatusPath)) << "the answered outcome was lost";
    }
    if (status_bytes != kOldOutcome) {
      EXPECT_EQ(status_bytes, b.converted.at(kConversionStatusPath));
      EXPECT_EQ(outcome.count(), 1);
      if (outcome.count() == 1) {
        EXPECT_EQ(outcome.status_at(0)->status().as_int(), kConversionDone);
      }
      EXPECT_TRUE(after == b.converted) << "done recorded over a tree not converted whole";
      expect_users_converted(after, b.users);
    }
    app_reset_directories();

    RunResult rerun = run(run_dir());
    EXPECT_EQ(rerun.exit_status, 0) << rerun.output;
    const Tree rerun_tree = converter_test::tree_of((run_dir() / "data").string());
    EXPECT_TRUE(rerun_tree == b.converted) << "the second run did not complete the conversion";
    expect_users_converted(rerun_tree, b.users);
    EXPECT_EQ(rerun_tree.count(kConversionStatusPath) ? rerun_tree.at(kConversionStatusPath) : "(missing)",
              record("1", {"status=1", "pid=0"}));
    for (const auto& [rel, bytes] : rerun_tree) {
      auto done = b.converted.find(rel);
      if (done == b.converted.end() || done->second != bytes) ADD_FAILURE() << rel << " after the rerun: " << bytes;
    }
    EXPECT_EQ(files_in(run_dir() / "data/tmp"), std::vector<std::string>{});
    return mixed;
  }

  platform_test::ScratchDir scratch_;
  fs::path work_;
  std::optional<store_test::ForkServer> runs_;  // the served conversion_run_helper
};

TEST_F(ConversionCrashTest, KilledRunLeavesEveryFileWholeAndARerunFinishes) {
  Baseline b;
  run_whole(old_settings_users(kUsers), b);
  if (HasFatalFailure()) return;
  ASSERT_GT(b.converted.size(), b.old_tree.size() + 2 * static_cast<std::size_t>(kUsers))
      << "the run converted too little to test";

  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("TLV_CRASH_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  std::printf("crash seed %u (TLV_CRASH_SEED), %ld platform calls in a whole run\n", seed, b.calls);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> moment(1, b.calls);

  int interrupted = 0;
  for (int round = 0; round < kRounds; ++round) {
    fresh_run_dir();
    const long at = moment(rng);
    const bool die = round % 2 == 0;  // exactly at a call, or wherever the kill lands after it
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " call " +
                 std::to_string(at) + (die ? " die" : " tell"));
    RunResult killed = run(run_dir(), at, die);
    if (killed.exit_status == -1) ++interrupted;
    expect_old_or_new_and_a_rerun_finishes(b);
    if (HasFatalFailure()) return;
  }
  // Most moments fall inside the run: otherwise the kills test nothing.
  EXPECT_GE(interrupted, kRounds / 2);
}

// The power cut at every call of a run over a few users, under each drop
// pattern. The run defers its stores' syncs to one sync of the file system
// before its outcome: a cut before that sync leaves the old outcome, and
// files whose bytes did not reach the disk may be neither old nor new (the
// outcome says the run is to be made again, and a rerun converts them); a
// cut after it leaves the done outcome only over the converted tree.
TEST_F(ConversionCrashTest, RunCutOffAtEveryCallSaysDoneOnlyOverTheConvertedTree) {
  Baseline b;
  run_whole(old_settings_users(kCutUsers), b);
  if (HasFatalFailure()) return;
  ASSERT_GT(b.converted.size(), b.old_tree.size() + 2 * static_cast<std::size_t>(kCutUsers))
      << "the run converted too little to test";
  cut_at_every_point(b, store_test::kStrictCuts);
}

// The power cut at every point of a run that creates users' settings, over
// each installation of the table: a cut may leave the new settings and the
// other new files empty, zero-filled, torn or missing in any combination
// the disk allows; after the next request's opens and a second run every
// user is converted (by what their files hold, and the tree is the one a
// whole run leaves), and the status says done only over that tree.
struct Installation {
  const char* name;
  std::vector<OldUser> users;  // user n is users[n - 1]
};
void PrintTo(const Installation& installation, std::ostream* out) { *out << installation.name; }

class ConversionPowerCutTest : public ConversionCrashTest, public ::testing::WithParamInterface<Installation> {};

TEST_P(ConversionPowerCutTest, RunCutOffAtEveryPointIsCompletedByARerun) {
  Baseline b;
  run_whole(GetParam().users, b);
  if (HasFatalFailure()) return;
  const CutCounts counts = cut_at_every_point(b, store_test::kStrictCuts);
  std::printf("%ld cut points x %u drop patterns: %ld cuts (after reads not again)\n", counts.points,
              store_test::kStrictCuts.patterns, counts.cuts);
}

// Users without settings yet: two that the run gives settings of their
// own, and between them one whose new files stand without settings (which
// the run must not take for a user it cut off). And a mix: with old
// settings, with nothing of the old version, and users as before.
INSTANTIATE_TEST_SUITE_P(
    Installations, ConversionPowerCutTest,
    ::testing::Values(Installation{"WithoutSettings", {OldUser::Portal3, OldUser::NewAlready, OldUser::Portal4}},
                      Installation{"Mixed", {OldUser::Settings, OldUser::Portal4, OldUser::Nothing,
                                             OldUser::NewAlready, OldUser::Portal3}}),
    [](const ::testing::TestParamInfo<Installation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tlv
