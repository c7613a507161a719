// A test's scratch installation: a fresh directory that the installation's
// directories (app_set_directories) point at while it lives.
#pragma once

#include <string>
#include <string_view>

#include "platform/scratch_dir_test_support.h"
#include "store/install_paths.h"

namespace tlv::store_test {

class TempInstallation {
 public:
  ~TempInstallation() { remove(); }

  // False when no directory could be made; the installation is then unset.
  bool make(std::string_view prefix) {
    if (!dir_.make(prefix)) return false;
    app_set_directories(dir_.path());
    return true;
  }
  void remove() {
    if (dir_.path().empty()) return;
    app_reset_directories();
    dir_.remove();
  }
  const std::string& path() const { return dir_.path(); }

 private:
  platform_test::ScratchDir dir_;
};

}  // namespace tlv::store_test
