// Another local account of the machine (here "nobody") beside an
// installation whose files the library created under the usual umask: it
// lists no session (whose name is the "User" cookie) and reads no file that
// holds a password or a session.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/mail_account.h"
#include "mail/mail_test_support.h"
#include "platform/platform.h"
#include "records/session.h"
#include "records/user_record.h"
#include "store/data_store.h"

namespace tlv {
namespace {

namespace fs = std::filesystem;

int save_new(DataObject& object, int id) {
  DataStore store;
  object.set_id(id);
  if (int rc = store.open_update_or_create(object); rc != 0) return rc;
  return store.append_record(object, id);
}

// What the other account tried on one path.
struct Tried {
  std::string path;
  bool is_dir;
};

// Runs the tries as nobody in a child process: for each path whether it
// could be listed (a directory) or read (a file).
std::vector<bool> tried_as_nobody(const std::vector<Tried>& paths) {
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return {};
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(2);
    for (const Tried& t : paths) {
      platform::Err e;
      if (t.is_dir) {
        std::vector<platform::DirEntry> names;
        e = platform::list_dir(t.path, names);
      } else {
        std::string bytes;
        e = platform::read_file(t.path, bytes);
      }
      const char got = e == platform::Err::None ? '1' : '0';
      if (::write(fds[1], &got, 1) != 1) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<bool> out;
  char c;
  while (::read(fds[0], &c, 1) == 1) out.push_back(c == '1');
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

class OtherAccountTest : public mail_test::MailTest {};

TEST_F(OtherAccountTest, ListsNoSessionAndReadsNoPassword) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to try the files as another account";
  // The installation as an administrator lays it out: its own directories
  // (the sample's data/user too) open to every account.
  fs::create_directories(data("user"));
  for (const std::string& dir : {base_, data(""), data("user")}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  std::vector<std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(data(""))) before.push_back(e.path());

  const mode_t old = ::umask(022);
  platform::testing::set_clock(1709640000);
  SessionRecord session;
  ASSERT_EQ(session.create(), 0);
  ASSERT_EQ(session.user_id().set_int(5), 0);
  ASSERT_EQ(session.save(), 0);
  UserRecord user;
  ASSERT_EQ(user.set_field("Name", "Taro"), 0);
  ASSERT_EQ(user.set_field("UserID", "taro"), 0);
  ASSERT_EQ(user.set_field("_word", "login-secret"), 0);
  ASSERT_EQ(save_new(user, 5), 0);
  MailAccount account;
  ASSERT_EQ(account.set_user_id("5"), 0);
  for (const auto& [key, text] : {std::pair{"account", "acc"}, {"Mail", "u@example.test"},
                                  {"pop3server", "127.0.0.1"}, {"_word", "pop3-secret"}}) {
    ASSERT_EQ(account.set_field(key, text), 0) << key;
  }
  ASSERT_EQ(save_new(account, 1), 0);
  ::umask(old);

  std::vector<Tried> created;
  for (const auto& e : fs::recursive_directory_iterator(data(""))) {
    if (std::find(before.begin(), before.end(), e.path()) != before.end()) continue;
    created.push_back({e.path(), e.is_directory()});
  }
  const auto made = [&](const std::string& rel) {
    return std::any_of(created.begin(), created.end(), [&](const Tried& t) { return t.path == data(rel); });
  };
  ASSERT_TRUE(made("user/session"));
  ASSERT_TRUE(made("user/5/info"));
  ASSERT_TRUE(made("user/5/mail/account/1/info"));
  const std::vector<bool> got = tried_as_nobody(created);
  ASSERT_EQ(got.size(), created.size()) << "the other account's process failed";
  for (std::size_t i = 0; i < created.size(); ++i) {
    EXPECT_FALSE(got[i]) << (created[i].is_dir ? "listed " : "read ") << created[i].path;
  }
}

}  // namespace
}  // namespace tlv
