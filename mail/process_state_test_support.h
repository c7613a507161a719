// The mail layer's process-wide state for reset_process_state (platform/process_state.h);
// a test of this folder includes this header, which brings the layers below.
#pragma once

#include "platform/process_state.h"
#include "mail/mail_log.h"
#include "mail/mailbox_sync.h"
#include "mail/pop3_client.h"
#include "forms/process_state_test_support.h"

namespace tlv::process_state_test {

// pop3_reset ends any connection and keeps the length of a second, which
// goes back to a real second here.
inline const bool kMailStateResets = platform::testing::add_state_reset([] {
  pop3_reset();
  pop3_testing_set_second_ms(0);
  smtp_reset();
  pop3_reset_rows_looked_at();
  mail_reset_file_names();
  mail_log_reset();
});

}  // namespace tlv::process_state_test
