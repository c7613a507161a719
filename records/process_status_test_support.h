// The status record of the process status tests and their helper program.
#pragma once

#include <string>

#include "records/process_status.h"

namespace tlv::process_status_test {

class StatusFile : public ProcessStatus {
 public:
  int path(std::string& out) const override {
    out = "cvv41status";
    return 0;
  }
};

}  // namespace tlv::process_status_test
