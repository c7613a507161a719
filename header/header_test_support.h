// Shared by the header tests: the widgets' fixture (an installation, the
// request's AppConfig and a module list made in memory, captured output)
// with a logged-in user and data files from LF-separated lines.
#pragma once

#include <string>
#include <vector>

#include "header/chrome_fixture_test_support.h"
#include "mail/process_state_test_support.h"
#include "page/widgets_test_support.h"
#include "records/app_config.h"
#include "records/mail_setting.h"
#include "schedule/process_state_test_support.h"

namespace tlv::header_test {

using page_test::Fields;

class HeaderTest : public page_test::PageTest {
 protected:
  // A data file whose lines leave as CR LF.
  void put_lines(const std::string& rel, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    put(rel, text);
  }
  void log_in(int id, const char* level = "0") {
    put_lines("user/" + std::to_string(id) + "/info",
              {"object " + std::to_string(id), "Name=User" + std::to_string(id), std::string("level=") + level, "end"});
    ASSERT_EQ(app_load_user_context(std::to_string(id).c_str(), ""), 0);
  }
  // Every indicator module switched on, mail allowed.
  void all_modules() {
    cfg_->mail_setting = std::make_unique<MailSetting>();
    ASSERT_EQ(cfg_->mail_setting->mailuse.set("1"), 0);
    for (const header_fixture::ModuleRow& m : header_fixture::kModules) {
      module(m.id, {{"Name", header_fixture::module_name(m)}, {"toppage", header_fixture::module_toppage(m)}});
    }
  }
};

}  // namespace tlv::header_test
