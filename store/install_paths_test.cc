/*
 * Checks the path builders by the exact texts they return, with environment variables set through
 * the platform's test hooks instead of the real ones. A test sets the directories it needs, builds
 * paths and compares them whole. The temporary name counter runs on through the process, so those
 * tests read the number out of the first name and expect later names to follow it. That keeps them
 * independent of the order in which tests run.
 */
#include "store/install_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "store/process_state_test_support.h"
#include "store/sjis_test_support.h"

namespace tlv {
namespace {

using testsupport::kHyou;

class InstallPaths : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so the reset does not hang on a test reaching its end.
  void TearDown() override {
    platform::testing::reset_process_state();
  }
  void set_env(std::vector<std::pair<std::string, std::string>> env) {
    platform::testing::set_env(std::move(env));
  }
  static std::string pid() { return std::to_string(platform::process_id()); }
  // The counter of the last temporary name (the digits after its last ".").
  static int counter_of(const std::string& name) {
    // Searches from the end because directories may hold dots too: "/a.b/temp345.7" gives 7. A
    // name without a dot is read from its start, as npos + 1 is 0, and stoi throws if no number
    // stands there.
    return std::stoi(name.substr(name.rfind('.') + 1));
  }
};

TEST_F(InstallPaths, DirectoriesFollowScriptFilename) {
  set_env({{"SCRIPT_FILENAME", "C:/web/cgi-bin/tlvconvv42.exe"}});
  // A program path elsewhere, so the results show that SCRIPT_FILENAME goes first.
  const char* argv[] = {"/elsewhere/prog"};
  EXPECT_EQ(app_init_directories(1, argv), "C:/web/cgi-bin/data/tmp");
  const InstallDirectories& dirs = app_directories();
  EXPECT_EQ(dirs.base, "C:/web/cgi-bin");
  EXPECT_EQ(dirs.data, "C:/web/cgi-bin/data");
  EXPECT_EQ(dirs.page, "C:/web/cgi-bin/page");
  EXPECT_EQ(dirs.file, "C:/web/cgi-bin/file");
  EXPECT_EQ(dirs.temp, "C:/web/cgi-bin/data/tmp");
}

TEST_F(InstallPaths, BaseDirectoryFallsBackToTheProgramPathThenDot) {
  struct Case { std::vector<std::pair<std::string, std::string>> env; const char* program; std::string base; };
  // The first three rows have no variable and turn on the program's path. The kHyou row expects
  // the cut at the last backslash with kHyou left whole. The last two set the variable without a
  // directory part: the answer is "." although "/opt/x" would offer "/opt".
  const std::vector<Case> cases = {
      {{}, "tlvconvv42", "."},
      {{}, "/opt/tlv/cgi-bin/tlvconvv42", "/opt/tlv/cgi-bin"},
      {{}, nullptr, "."},
      {{{"SCRIPT_FILENAME", "C:\\" + kHyou + "\\conv.exe"}}, "/opt/x", "C:\\" + kHyou},
      {{{"SCRIPT_FILENAME", "/srv/cgi/conv"}}, nullptr, "/srv/cgi"},
      {{{"SCRIPT_FILENAME", "tlvconvv42.exe"}}, "/opt/x", "."},
      {{{"SCRIPT_FILENAME", ""}}, "/opt/x", "."},
  };
  for (const Case& c : cases) {
    set_env(c.env);
    const char* argv[] = {c.program};
    // A null program is passed as an argument count of 0, the case of a process started without
    // any argument words.
    EXPECT_EQ(app_base_directory(c.program ? 1 : 0, argv), c.base) << (c.program ? c.program : "-");
  }
}

TEST_F(InstallPaths, BuildersPutTheirDirectoryInFront) {
  app_set_directories("/srv/tlv");
  EXPECT_EQ(app_page_path("index.html"), "/srv/tlv/page/index.html");
  EXPECT_EQ(app_data_path("user/12/info"), "/srv/tlv/data/user/12/info");
  EXPECT_EQ(app_file_path("attach00001.txt"), "/srv/tlv/file/attach00001.txt");
  EXPECT_EQ(app_install_path("local.jp"), "/srv/tlv/local.jp");
  EXPECT_EQ(app_join_path("a/b", "c"), "a/b/c");
  // The number becomes a path step of its own, between the three parts and the last name.
  EXPECT_EQ(app_data_path_numbered("user", "12", "mail", 3, "box"), "/srv/tlv/data/user/12/mail/3/box");
  EXPECT_EQ(app_data_path_parts("user", "12", "info"), "/srv/tlv/data/user/12/info");
  EXPECT_EQ(str_path_with_id("user", 12), "user/12");
}

TEST_F(InstallPaths, LanguageIsAddedToThePageDirectoryOfOneSet) {
  app_set_directories("/srv/tlv");
  // Both sets start from the same base, so a later difference in page can only come from the
  // language calls.
  EXPECT_EQ(app_set_directories_copy("/srv/tlv"), "/srv/tlv/");
  EXPECT_EQ(app_add_language(""), 0);
  EXPECT_EQ(app_page_path("a.html"), "/srv/tlv/page/a.html");
  EXPECT_EQ(app_add_language("en"), 0);
  EXPECT_EQ(app_page_path("a.html"), "/srv/tlv/page-en/a.html");
  EXPECT_EQ(app_directories_copy().page, "/srv/tlv/page");
  EXPECT_EQ(app_add_language_copy("jp"), 0);
  EXPECT_EQ(app_directories_copy().page, "/srv/tlv/page-jp");
  // The language touches page alone; the data directories still agree though the sets now have
  // different languages.
  EXPECT_EQ(app_directories_copy().data, app_directories().data);
}

TEST_F(InstallPaths, LanguageThatCouldLeaveTheDirectoryIsRefused) {
  app_set_directories("/srv/tlv");
  // The NUL entry gives its length, since the literal would otherwise end at the NUL and leave a
  // plain "e", which is accepted.
  const std::string refused[] = {"x/../../etc", "..\\x", "c:", "e\nn", std::string("e\0n", 3),
                                 "x\x82/.."};  // a stray lead byte hides no slash
  for (const std::string& language : refused) {
    EXPECT_EQ(app_add_language(language), kUnsafeLanguage);
    // Checked after each refusal: had one entry added even its "-", the page would no longer
    // match.
    EXPECT_EQ(app_directories().page, "/srv/tlv/page");
  }
  EXPECT_EQ(app_add_language("zh-" + kHyou), 0);  // a trail byte is no separator
}

TEST_F(InstallPaths, TemporaryNamesCountUpWithoutAUser) {
  app_set_directories("/srv/tlv");
  std::string first = app_temp_file_name("user/12/info");
  std::string second = app_temp_file_name();
  // The number is taken from the first name, as earlier tests in this process may have moved the
  // counter.
  int n = counter_of(first);
  // Without a user the path handed in leaves no trace in the name.
  EXPECT_EQ(first, "/srv/tlv/data/tmp/temp" + pid() + "." + std::to_string(n));
  EXPECT_EQ(second, "/srv/tlv/data/tmp/temp" + pid() + "." + std::to_string(n + 1));
}

TEST_F(InstallPaths, TemporaryNamesOfALoggedInUserLieInTheUsersDirectory) {
  app_set_directories("/srv/tlv");
  std::optional<int> user = 12;
  // Captures user by reference, so the reset further down logs the user out without installing
  // another provider.
  app_set_current_user_provider([&user] { return user; });
  std::string copy_name = app_temp_file_name("user/12/" + kHyou);
  int n = counter_of(copy_name);
  // Only the last component of "user/12/" and kHyou is carried over, directly in front of the
  // process id.
  EXPECT_EQ(copy_name, "/srv/tlv/data/user/12/tmp/temp" + kHyou + pid() + "." + std::to_string(n));
  EXPECT_EQ(app_temp_file_name(), "/srv/tlv/data/user/12/tmp/temp" + pid() + "." + std::to_string(n + 1));
  user.reset();
  // After the logout the name "info" is dropped and the guests' directory used, yet the number
  // goes on to n + 2: both kinds of name draw on one counter.
  EXPECT_EQ(app_temp_file_name("info"), "/srv/tlv/data/tmp/temp" + pid() + "." + std::to_string(n + 2));
}

TEST_F(InstallPaths, ScriptNameIsEmptyWhenUnset) {
  set_env({});
  EXPECT_EQ(http_script_name(), "");
  set_env({{"SCRIPT_NAME", "/cgi-bin/tlvconvv42.exe"}});
  EXPECT_EQ(http_script_name(), "/cgi-bin/tlvconvv42.exe");
}

}  // namespace
}  // namespace tlv
