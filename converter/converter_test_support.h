// The converter tests' fixture: a fresh installation per test (the store
// tests' fixture), a data directory built from a few files, and a second
// process that holds the status file as a running conversion does.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "converter/conversion_run.h"
#include "converter/conversions.h"
#include "page/process_state_test_support.h"
#include "platform/platform.h"
#include "platform/platform_test_util.h"
#include "store/store_fixture_test_support.h"

namespace tlv::converter_test {

namespace fs = std::filesystem;

// Relative path to bytes.
using Tree = std::map<std::string, std::string>;

// Every regular file of a data directory except the backup directory.
inline Tree tree_of(const std::string& dir) {
  Tree out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = it->path().lexically_relative(dir).string();
    if (rel.rfind("tmp/", 0) == 0) continue;
    out[rel] = platform_test::file_bytes(it->path());
  }
  return out;
}

class ConverterTest : public store_test::StoreTest {
 protected:
  void put_all(const Tree& files) {
    for (const auto& [rel, bytes] : files) put(rel, bytes);
  }
  // Every regular file of the data directory except the backup directory.
  Tree tree() const { return tree_of(base_ + "/data"); }
  static Tree tree_of(const std::string& dir) { return converter_test::tree_of(dir); }
};

// The millisecond sleeps made while it lives (StoreTest's sleeps_ has the
// second ones): an answer that waited for a held file shows here, whatever
// the machine's speed.
class MillisecondSleeps {
 public:
  MillisecondSleeps() {
    platform::testing::set_sleep_ms_hook([this](int ms) { slept.push_back(ms); });
  }
  ~MillisecondSleeps() { platform::testing::set_sleep_ms_hook(nullptr); }
  std::vector<int> slept;
};

// One record of a data file, CR LF line ends: "object <id>", the lines, "end".
inline std::string record(const std::string& id, std::initializer_list<std::string> lines) {
  std::string out = "object " + id + "\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  return out + "end\r\n";
}

// A converter (or the convert page) whose first sync from the start of its
// user conversion on fails: the users' stores defer their syncs, so that
// sync is the run's own.
template <class Base>
class SyncFailingFromUsers : public Base {
 public:
  int run_step(const ConversionStep& step, ConversionStatus& status) override {
    if (step.kind == ConversionKind::Users) platform::testing::fail_nth(platform::testing::Op::Sync, 1);
    return Base::run_step(step, status);
  }
};

// The place of a conversion's step in the run, 0 first.
inline int place_in_run(ConversionKind kind) { return static_cast<int>(place_of_record(record_number(kind))); }

// A record number that names neither a conversion nor the run's own record.
inline int unknown_record_number() {
  int n = kRunOwnRecord + 1;
  while (names_a_step(n)) ++n;
  return n;
}

// conversion_status_helper holding "cvv41status" until released.
class StatusHolder : public store_test::HelperProcess {
 public:
  explicit StatusHolder(const std::string& base)
      : HelperProcess({base}, "conversion_status_helper") {}
  // Lets the helper close its store, so that its backup goes with it.
  ~StatusHolder() {
    release();
    if (started()) wait();
  }
};

}  // namespace tlv::converter_test
