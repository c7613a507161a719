// Shared by the schedule tests: the installation of the module record
// tests, with the facility rules back to their default around each test.
#pragma once

#include <filesystem>

#include "records/installation_test_support.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/process_state_test_support.h"

namespace tlv::schedule_test {

namespace fs = std::filesystem;
using installation_test::Snapshot;
using settings_test::crlf;

class ScheduleTest : public installation_test::InstallationTest {
 protected:
};

}  // namespace tlv::schedule_test
