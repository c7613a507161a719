// Test support for catalogs: an installation in a temporary directory whose
// catalog files are made from UTF-8 fixtures with iconv (Shift_JIS, CR LF),
// as an installer would ship them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/catalog.h"
#include "store/install_paths.h"
#include "store/sjis_test_support.h"

namespace tlv::testsupport {

class TestInstallation {
 public:
  TestInstallation() {
    message_catalog_reset();
    if (dir_.path().empty()) return;
    app_set_directories(dir_.path());
    std::filesystem::create_directories(dir_.path() + "/local.jp");
  }
  ~TestInstallation() {
    message_catalog_reset();
    app_reset_directories();
  }
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;

  bool ok() const { return !dir_.path().empty(); }
  const std::string& base() const { return dir_.path(); }

  // Converts records/testdata/<fixture> to Shift_JIS with CR LF line ends as
  // the catalog <name> of the language's directory.
  void install_fixture(std::string_view fixture, std::string_view name) {
    const std::string sjis = dir_.file("fixture.sjis");
    const std::string command = "iconv -f UTF-8 -t SHIFT_JIS " + std::string(TLV_SOURCE_DIR) +
                                "/records/testdata/" + std::string(fixture) + " > " + sjis;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string crlf;
    for (char c : read_text(sjis)) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    write_catalog(name, crlf);
  }

  // Writes bytes as they are (Shift_JIS literals of the test) as a catalog.
  void write_catalog(std::string_view name, std::string_view bytes) {
    write_text(dir_.path() + "/local.jp/" + std::string(name), bytes);
  }

 private:
  TempDir dir_;
};

}  // namespace tlv::testsupport
