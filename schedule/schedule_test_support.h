// Shared by the schedule record tests: a fresh installation per test and the
// independent reader's verdict on a data file the records wrote.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "records/settings_test_support.h"
#include "store/data_file_test_support.h"

namespace tlv::schedule_test {

using settings_test::crlf;

class ScheduleStoreTest : public settings_test::SettingsTest {
 protected:
  // datafile.py check: the file is in the format's canonical form.
  void expect_canonical(const std::string& rel) {
    const std::string tool = datafile_test::datafile_tool();
    if (tool.empty()) {
      std::cout << "datafile.py not found beside the source tree: " << rel << " not checked\n";
      return;
    }
    const std::string command = std::string(TLV_PYTHON) + " " + tool + " check " + data(rel) + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << rel << ":\n" << datafile_test::show(get(rel));
  }
};

}  // namespace tlv::schedule_test
