// One conversion run over the installation given as the argument, as the
// convert page starts it. Prints what the run did to the file system, one
// line each, and exits 0 when the run recorded its outcome:
//   open <path> <count>  the files opened, a user's directory written as
//                        user/<id> (the counts then are summed over users)
//   missing <count>      opens of files that were not there
//   mkdir, remove, copy <count>
//   read_bytes, written_bytes <count>  all bytes the process read and wrote
//   peak_kb <count>      the process's peak resident memory (its own, not the
//                        spawning process's that a vfork child inherits)
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "converter/conversions.h"
#include "platform/platform.h"
#include "store/install_paths.h"

namespace {

// The path below the data directory, with a user's number replaced by <id>
// and the store's temporary names by <temp>, into `out` (reused, so that
// counting costs the run no allocation per open).
void pattern_of(std::string_view path, std::string_view data_dir, std::string& out) {
  std::string_view rel = path.substr(0, data_dir.size()) == data_dir ? path.substr(data_dir.size()) : path;
  constexpr std::string_view user = "user/";
  out.clear();
  if (rel.substr(0, user.size()) == user && rel.size() > user.size() &&
      std::isdigit(static_cast<unsigned char>(rel[user.size()]))) {
    std::size_t end = rel.find('/', user.size());
    out = "user/<id>";
    if (end != std::string_view::npos) out += rel.substr(end);
  } else if (rel.substr(0, 4) == "tmp/") {
    out = "tmp/<temp>";
  } else {
    out = rel;
  }
}

// A "key: value" of a /proc/self file (rchar and wchar of io: every byte
// read and written; VmHWM of status: the peak resident memory in kB).
long proc_value(const char* file, const std::string& wanted) {
  std::ifstream in(std::string("/proc/self/") + file);
  std::string key;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(wanted, 0) == 0) return std::atol(line.c_str() + wanted.size());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: convert_bench_run <installation directory>\n");
    return 2;
  }
  tlv::app_set_directories(argv[1]);
  const std::string data_dir = tlv::app_data_path("");
  platform::testing::reset_faults();
  std::map<std::string, long, std::less<>> opened;
  long hooked = 0;
  std::string pattern;
  platform::testing::set_open_hook([&](const std::string& path) {
    pattern_of(path, data_dir, pattern);
    auto it = opened.find(pattern);
    if (it == opened.end()) it = opened.emplace(pattern, 0).first;
    ++it->second;
    ++hooked;
  });
  tlv::Converter converter;
  int rc = converter.run_conversions();
  platform::testing::set_open_hook(nullptr);
  const long read = proc_value("io", "rchar:");
  const long written = proc_value("io", "wchar:");
  const long peak_kb = proc_value("status", "VmHWM:");

  using platform::testing::Op;
  using platform::testing::calls;
  for (const auto& [path, count] : opened) std::printf("open %s %ld\n", path.c_str(), count);
  std::printf("missing %ld\n", calls(Op::Open) - hooked);
  std::printf("mkdir %d\nremove %d\ncopy %d\n", calls(Op::Mkdir), calls(Op::Remove), calls(Op::Copy));
  std::printf("read_bytes %ld\nwritten_bytes %ld\npeak_kb %ld\n", read, written, peak_kb);
  return rc == 0 ? 0 : 1;
}
