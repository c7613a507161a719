// The fixture of the data store tests: a fresh installation directory per
// test, file helpers on the data directory, a counting sleep hook, and the
// check that no backup outlives a test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "store/data_file.h"
#include "store/data_store.h"
#include "store/install_paths.h"
#include "store/process_state_test_support.h"
#include "store/temp_installation_test_support.h"

extern char** environ;

namespace tlv::store_test {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset_process_state();
    ASSERT_TRUE(install_.make("tlv_store_"));
    base_ = install_.path();
    platform::testing::set_sleep_hook([this](int s) { sleeps_.push_back(s); });
  }
  void TearDown() override {
    platform::testing::reset_process_state();
    EXPECT_EQ(backups_left(), std::vector<std::string>{});
    install_.remove();
  }

  std::string data(const std::string& rel) const { return base_ + "/data/" + rel; }
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(data(rel)).parent_path());
    std::ofstream(data(rel), std::ios::binary) << bytes;
  }
  std::string get(const std::string& rel) const {
    return platform_test::file_bytes(data(rel));
  }
  // The bytes of `rel` as `store` holds it for `object`: a store's writes
  // reach the file only at its commit, and read through its handle before.
  // The file itself when the object's entry is closed.
  std::string as_held(DataStore& store, const DataObject& object, const std::string& rel) const {
    DataFile* file = nullptr;
    if (store.file_of(object, file) < 0 || file == nullptr || !file->handle().is_open()) return get(rel);
    platform::File& handle = file->handle();
    std::string out;
    char buf[4096];
    if (handle.seek(0) != platform::Err::None) return "<seek failed>";
    for (long n; (n = handle.read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  bool there(const std::string& rel) const { return fs::exists(fs::symlink_status(data(rel))); }
  ino_t inode(const std::string& rel) const {
    struct stat st {};
    return ::stat(data(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Files in any "tmp" directory of the installation: backups that outlived their store.
  std::vector<std::string> backups_left() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_directory() && it->path().parent_path().filename() == "tmp") out.push_back(it->path().string());
    }
    return out;
  }
  void remove_backups() {
    for (const std::string& p : backups_left()) fs::remove(p);
  }

  TempInstallation install_;
  std::string base_;
  std::vector<int> sleeps_;
};

// A helper program run as a second process: its standard input is the gate
// it waits on, its standard output tells when it is ready.
class HelperProcess {
 public:
  // program_name: a helper program of the test's folder.
  explicit HelperProcess(const std::vector<std::string>& args,
                         const std::string& program_name = "data_store_helper") {
    // Close-on-exec: a helper started later must not keep this one's gate open.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = std::string(TLV_BIN_DIR) + "/" + program_name;
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    gate_ = in[1];
    output_ = out[0];
  }
  ~HelperProcess() {
    release();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Reads until the helper says "ready" (false when it ended first).
  bool wait_ready() {
    std::string seen;
    char c;
    while (seen.find("ready") == std::string::npos) {
      if (::read(output_, &c, 1) != 1) return false;
      seen.push_back(c);
    }
    return true;
  }
  // Everything the helper writes until it ends.
  std::string read_rest() {
    std::string seen;
    char buf[256];
    for (long n; (n = ::read(output_, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
    return seen;
  }
  void release() {
    if (gate_ >= 0) ::close(gate_);
    gate_ = -1;
  }
  void kill_hard() { ::kill(pid_, SIGKILL); }
  // The exit status, or -1 when the helper did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int gate_ = -1;
  int output_ = -1;
  bool waited_ = false;
};

// Starts two copies of a helper program with the same arguments, lets both go
// at once, and gathers the numbers they write, one a line. A failing helper
// and a number written twice fail the test.
inline std::set<int> numbers_from_two_helpers(const std::vector<std::string>& args,
                                              const std::string& program_name) {
  HelperProcess a(args, program_name);
  HelperProcess b(args, program_name);
  EXPECT_TRUE(a.started() && b.started());
  a.release();
  b.release();
  std::set<int> seen;
  for (HelperProcess* h : {&a, &b}) {
    std::istringstream lines(h->read_rest());
    EXPECT_EQ(h->wait(), 0);
    for (int n; lines >> n;) EXPECT_TRUE(seen.insert(n).second) << n << " given twice";
  }
  return seen;
}

}  // namespace tlv::store_test
