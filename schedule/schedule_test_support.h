// Shared by the schedule tests: the installation of the module record
// tests, with the facility rules back to their default around each test.
#pragma once

#include <filesystem>

#include "records/installation_test_support.h"
#include "schedule/facility_schedule_entry.h"

namespace tlv::schedule_test {

namespace fs = std::filesystem;
using installation_test::Snapshot;
using settings_test::crlf;

class ScheduleTest : public installation_test::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    facility_rules_reset();
  }
  void TearDown() override {
    facility_rules_reset();
    InstallationTest::TearDown();
  }
};

}  // namespace tlv::schedule_test
