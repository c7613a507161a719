// A test's scratch directory: made fresh under the system's temporary
// directory and removed with everything in it, read-only or not.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform_test {

class ScratchDir {
 public:
  ScratchDir() = default;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() { remove(); }

  // A fresh directory in parent whose name starts with prefix; false when
  // none could be made (path() stays empty). One made before is removed first.
  bool make(std::string_view prefix, const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    remove();
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  // Tests take permissions away to make calls fail: given back first, or
  // remove_all leaves the tree behind.
  void remove() {
    if (path_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Never through a link: it may point out of the scratch directory.
      if (it->symlink_status(ec).type() == fs::file_type::directory) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
    path_.clear();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform_test
