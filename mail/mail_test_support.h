// Shared by the tests of the mail records and the receive session: a fresh
// installation per test (the store tests' fixture) with the POP3 client's
// state reset, data files written from LF-separated lines, and account
// records as the mail pages save them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mailbox_sync.h"
#include "mail/pop3_client.h"
#include "mail/process_state_test_support.h"
#include "records/password_scrambler.h"
#include "records/settings_test_support.h"
#include "store/store_fixture_test_support.h"

namespace tlv::mail_test {

using settings_test::crlf;

inline std::string scrambled(const char* plain) {
  PasswordScrambler s(plain);
  return s.scrambled();
}

// An account record of user 5 as the mail pages write it; `extra` lines go
// before "end".
inline std::string account_text(int id, const std::string& port, const std::string& password,
                                 const std::string& extra = "", const char* timeout = "2") {
  return crlf("object " + std::to_string(id) + "\npop3server=127.0.0.1\npop3=" + port +
              "\nsmtpserver=127.0.0.1\nsmtp=25\ntimeout=" + timeout + "\nmhmsgid=0\npopbsmtp=0\npop3apop=2" +
              "\nuse=1\npop3kind=3\nsmtpkind=3\naccount=acc" + std::to_string(id) +
              "\nmymail=u@example.test\napop=2\nuserid=tuser\n_word=" + scrambled(password.c_str()) +
              "\ncolor=1\nsync=0\nfuture=kept as read\n" + extra + "end\n");
}

class MailTest : public store_test::StoreTest {
 protected:
  std::string inbox(const std::string& name = "") const { return data("user/5/mail/1/" + name); }
  // The message files of a folder, by name.
  std::vector<std::string> message_files(int folder = 1) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data("user/5/mail/" + std::to_string(folder)), ec)) {
      std::string n = e.path().filename().string();
      if (n.size() == kMessageFileNameLength && n.find_first_not_of("0123456789") == std::string::npos) {
        out.push_back(n);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file names "UIDL.log" of a folder lists, sorted.
  std::vector<std::string> listed_files(int folder = 1) const {
    std::vector<std::string> out;
    for (const UidlRow& r : uidl_rows_parse(get("user/5/mail/" + std::to_string(folder) + "/UIDL.log"))) {
      out.push_back(r.file_name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace tlv::mail_test
