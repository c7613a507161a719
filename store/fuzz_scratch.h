// For the fuzz targets: a directory of the process's own, made on first use
// and removed with everything in it when the process exits. A name built
// from the process id alone would be shared with a process of the same id
// in another pid namespace over the same temporary directory.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/file_util.h"

namespace tlv::fuzz {

inline std::string& scratch_dir_slot() {
  static std::string dir;
  return dir;
}

inline void remove_scratch_dir() {
  // At exit: nothing is left to tell of a directory that stays.
  if (!scratch_dir_slot().empty()) (void)file_remove_tree(scratch_dir_slot());
}

// prefix: the start of the directory's name in the temporary directory.
inline const std::string& scratch_dir(const char* prefix) {
  std::string& dir = scratch_dir_slot();
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir = pattern;
    std::atexit(remove_scratch_dir);
  }
  return dir;
}

}  // namespace tlv::fuzz
