/*
 * Follows sessions from creation through the cookie back to the stored user id, in a temporary
 * installation with a clock set by most tests. The helper login runs create, set_int and save in
 * the order a session needs, and user_of goes the other way, turning a cookie into a user id or a
 * "code N" text that can be compared as one string. With cookie_for, tests build cookies for keys
 * that create would not produce. Faults are injected to reach the failure paths, and the last test
 * uses real processes to compete for session files.
 */
#include "records/process_state_test_support.h"
#include "records/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/codes.h"
#include "records/password_scrambler.h"
#include "store/dates_test_support.h"
#include "store/fault_matrix_test_support.h"
#include "store/install_paths.h"
#include "store/sjis_test_support.h"
#include "store/url_coding.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the helpers
// inherit this process's environment.
extern char** environ;

namespace tlv {
namespace {

namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

// The tm structure counts years from 1900 and months from 0, so June 2024 is stored as 124 and 5.
// timegm reads the fields as UTC whatever the local zone is.
std::time_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

// The cookie value for a plain key, as a login would set it.
std::string cookie_for(const std::string& plain_key) {
  PasswordScrambler scrambler(plain_key);
  return *cgi_url_encode(scrambler.scrambled());
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without a directory of its own.
    ASSERT_FALSE(dir_.path().empty());
    platform::testing::reset_process_state();
    app_set_directories(dir_.path());
  }
  void TearDown() override {
    // The test clock and the injected faults belong to the whole process, so they must not reach
    // the next test.
    platform::testing::reset_process_state();
  }

  std::string data(const std::string& relative) const { return dir_.path() + "/data/" + relative; }
  std::string session_dir() const { return data("user/session"); }

  // Creates and saves a session for the user at the given time.
  SessionRecord login(std::time_t when, int user) {
    // create takes its date from the clock, so the clock has to be set before it.
    platform::testing::set_clock(when);
    SessionRecord s;
    // EXPECT is needed in this function because the fatal ASSERT forms only compile where the
    // return type is void.
    EXPECT_EQ(s.create(), 0);
    EXPECT_EQ(s.user_id().set_int(user), 0);
    EXPECT_EQ(s.save(), 0);
    return s;
  }

  // The user id the cookie leads to, or the failure code as text.
  static std::string code(int rc) { return "code " + std::to_string(rc); }
  static std::string user_of(const std::string& cookie) {
    SessionRecord s;
    int rc = s.open_by_key(cookie.c_str());
    return rc == 0 ? std::string(s.user_id().c_str()) : code(rc);
  }

  // With UTC as the local zone, times built by utc() appear with the same digits in stamps and
  // directory names.
  testsupport::ScopedTimeZone zone_{"UTC"};
  testsupport::TempDir dir_;
};

TEST_F(SessionTest, CreateReservesAnEmptyFileNamedByDayMinuteAndNumber) {
  platform::testing::set_clock(utc(2024, 6, 7, 9, 37, 12));
  SessionRecord s;
  ASSERT_EQ(s.create(), 0);
  EXPECT_STREQ(s.created().c_str(), "20240607093712");
  EXPECT_TRUE(s.user_id().is_empty());
  ASSERT_GT(s.id(), 0);
  // The draw is r % 999999999 + 1, so it gives 1 for r = 0 and at most 999999999.
  ASSERT_LT(s.id(), 1000000000);

  char number[16];
  std::snprintf(number, sizeof number, "%010d", s.id());
  const std::string file = session_dir() + "/20240607/37/" + number;
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);

  // The cookie is the scrambled key: day, minute, number.
  std::string scrambled = s.session_key().c_str();
  cgi_url_decode(scrambled);
  PasswordScrambler scrambler;
  ASSERT_EQ(scrambler.set_scrambled(scrambled), 0);
  ASSERT_EQ(scrambler.unscramble(), 0);
  // The hour, 09, is in neither the key nor the path; the number is padded to ten digits, which
  // makes twenty in all.
  EXPECT_EQ(scrambler.plain(), std::string("2024060737") + number);
}

TEST_F(SessionTest, SavedSessionIsFoundThroughItsCookie) {
  SessionRecord s = login(utc(2024, 6, 7, 9, 37), 42);
  SessionRecord found;
  ASSERT_EQ(found.open_by_key(s.session_key().c_str()), 0);
  EXPECT_STREQ(found.user_id().c_str(), "42");
  EXPECT_EQ(found.id(), s.id());
  // The key holds only day and minute, so open_by_key fills hour and second with zeros: 09:37:00
  // comes back as 00:37:00. The path uses neither, so the file is still found.
  EXPECT_STREQ(found.created().c_str(), "20240607003700");
  EXPECT_STREQ(found.session_key().c_str(), s.session_key().c_str());

  std::string path;
  ASSERT_EQ(s.path(path), 0);
  EXPECT_EQ(read_text(data(path)), "object " + std::to_string(s.id()) + "\r\nUserID=42\r\nend\r\n");
}

TEST_F(SessionTest, SavingAgainRewritesTheOneRecord) {
  SessionRecord s = login(utc(2024, 6, 7, 9, 37), 42);
  std::string path;
  ASSERT_EQ(s.path(path), 0);
  ASSERT_EQ(s.user_id().set_int(1043), 0);
  // This time update finds the record and rewrites it, so save does not reach its append step.
  ASSERT_EQ(s.save(), 0);
  EXPECT_EQ(user_of(s.session_key().c_str()), "1043");
  EXPECT_EQ(read_text(data(path)), "object " + std::to_string(s.id()) + "\r\nUserID=1043\r\nend\r\n");
}

// The first save fills the file `create` reserved, a later one rewrites the
// record: under a fault at any call each answers non-zero with the file as
// it was, or 0 with the one record saved (never a second record appended).
TEST_F(SessionTest, EverySaveFaultLeavesTheFileAsBeforeOrSaved) {
  // The two rounds take different ways through save. With false the file is empty, update answers
  // kMissing and the record is appended; with true the record exists and is replaced.
  for (const bool saved_before : {false, true}) {
    platform::testing::set_clock(utc(2024, 6, 7, 9, 37));
    SessionRecord s;
    ASSERT_EQ(s.create(), 0);
    if (saved_before) {
      ASSERT_EQ(s.user_id().set_int(42), 0);
      ASSERT_EQ(s.save(), 0);
    }
    const int id = s.id();
    const std::string created = s.created().c_str();
    const int failed = store_test::expect_all_or_nothing_at_every_fault(data(""), [&] {
      // Each run starts from a fresh record with the same id and creation time, which give the
      // same path. Calling create instead would draw a new number and so name another file.
      SessionRecord again;
      if (again.set_id(id) != 0 || again.set_created(created.c_str()) != 0 || again.user_id().set_int(1043) != 0) {
        return -1;
      }
      return again.save();
    });
    // If no fault had made save fail, the check would have proved nothing.
    EXPECT_GT(failed, 0) << "saved before: " << saved_before;
    std::string path;
    ASSERT_EQ(s.path(path), 0);
    // The file is expected back in its starting state, with user 42 or empty, and not with the
    // 1043 of the runs.
    EXPECT_EQ(read_text(data(path)), saved_before ? "object " + std::to_string(id) + "\r\nUserID=42\r\nend\r\n" : "");
    fs::remove_all(session_dir());
  }
}

TEST_F(SessionTest, SessionWithoutItsFileOrRecordIsNotValid) {
  SessionRecord s = login(utc(2024, 6, 7, 9, 37), 42);
  std::string path;
  ASSERT_EQ(s.path(path), 0);

  write_text(data(path), "");  // reserved, never saved
  // An existing file without the record gives the same answer as no file, so a session reserved
  // but never saved does not count as a login.
  EXPECT_EQ(user_of(s.session_key().c_str()), code(kMissing));
  fs::remove(data(path));
  EXPECT_EQ(user_of(s.session_key().c_str()), code(kMissing));
}

TEST_F(SessionTest, PathLeavesTheHourOut) {
  SessionRecord s;
  // The preset text shows that a refused path leaves the output alone.
  std::string path = "unchanged";
  EXPECT_EQ(s.path(path), kNoOwner);  // no id
  ASSERT_EQ(s.set_id(1234), 0);
  EXPECT_EQ(s.path(path), kNoOwner);  // no creation time
  EXPECT_EQ(path, "unchanged");
  ASSERT_EQ(s.set_created("20240607093700"), 0);
  ASSERT_EQ(s.path(path), 0);
  EXPECT_EQ(path, "user/session/20240607/37/0000001234");
}

TEST_F(SessionTest, OpenByKeyRefusesWhatNamesNoSession) {
  SessionRecord saved = login(utc(2024, 6, 7, 9, 37), 42);
  char number[16];
  std::snprintf(number, sizeof number, "%010d", saved.id());
  const std::string day_minute = "2024060737";

  // Letters and digits spelled as escapes decode to the same cookie.
  std::string escaped;
  for (char c : std::string(saved.session_key().c_str())) {
    char hex[4];
    // Three characters and the terminator fill the buffer exactly. The cast keeps a byte above 127
    // from turning negative and printing more than two hex digits.
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    escaped += hex;
  }

  struct Case {
    const char* what;
    std::string cookie;
    std::string result;
  };
  // The rows follow the checks of open_by_key: unscrambling, length, digits, date, number, then
  // the load. The blank replaces the number's leading zero, so that key still has twenty
  // characters and only the digit check stops it. 9999999999 is above INT_MAX, so key_number
  // answers -1. Month 13 and minute 60 pass the digit check and get the date setter's own code.
  // "Another number" picks 2 when the saved id is 1, so it differs in any case.
  const Case cases[] = {
      {"the key escaped", escaped, "42"},
      {"empty", "", code(kMissing)},
      {"not scrambled", day_minute + number, code(kMissing)},
      {"an incomplete group", std::string(saved.session_key().c_str()) + "S", code(kMissing)},
      {"nineteen digits", cookie_for(day_minute + std::string(number).substr(1)), code(kMissing)},
      {"twenty-one digits", cookie_for(day_minute + number + "0"), code(kMissing)},
      {"a letter in the key", cookie_for("2024X60737" + std::string(number)), code(kMissing)},
      {"a blank in the key", cookie_for("2024060737 " + std::string(number).substr(1)), code(kMissing)},
      {"longer than any scramble", std::string(800, 'S'), code(kMissing)},
      {"number zero", cookie_for(day_minute + "0000000000"), code(kMissing)},
      {"number beyond any id", cookie_for(day_minute + "9999999999"), code(kMissing)},
      {"another number", cookie_for(day_minute + (saved.id() == 1 ? "0000000002" : "0000000001")),
       code(kMissing)},
      {"another minute", cookie_for("2024060738" + std::string(number)), code(kMissing)},
      {"month 13", cookie_for("2024130737" + std::string(number)), code(kNotAllowed)},
      {"minute 60", cookie_for("2024060760" + std::string(number)), code(kNotAllowed)},
  };
  for (const Case& c : cases) EXPECT_EQ(user_of(c.cookie), c.result) << c.what;

  SessionRecord s;
  // Null needs a direct call, since user_of takes a std::string.
  EXPECT_EQ(s.open_by_key(nullptr), kMissingArgument);
}

TEST_F(SessionTest, PurgeRemovesTheDaysUpToTheCutOffAndStrayFiles) {
  // One day before the cut-off, one on it and one after it.
  for (const char* day : {"20240307", "20240308", "20240309"}) {
    fs::create_directories(session_dir() + "/" + day + "/12");
    write_text(session_dir() + "/" + day + "/12/0000000001", "");
  }
  write_text(session_dir() + "/stray", "");

  SessionRecord s;
  // A wrong form, a day that February 2024 did not have and a null pointer are refused before
  // anything is removed, as the check on the oldest day shows.
  EXPECT_EQ(s.purge("2024-3-8"), kNotADate);
  EXPECT_EQ(s.purge("20240230"), kNotADate);
  EXPECT_EQ(s.purge(nullptr), kNotADate);
  EXPECT_TRUE(fs::exists(session_dir() + "/20240307"));

  // The cut-off day itself goes too, because names are compared with <=. The stray file goes
  // whatever its name, as it is no directory.
  ASSERT_EQ(s.purge("20240308"), 0);
  EXPECT_FALSE(fs::exists(session_dir() + "/20240307"));
  EXPECT_FALSE(fs::exists(session_dir() + "/20240308"));
  EXPECT_TRUE(fs::exists(session_dir() + "/20240309/12/0000000001"));
  EXPECT_FALSE(fs::exists(session_dir() + "/stray"));

  // The directory itself stays for the processes creating today's sessions.
  ASSERT_EQ(s.purge("20991231"), 0);
  EXPECT_TRUE(fs::is_directory(session_dir()));
  EXPECT_TRUE(fs::is_empty(session_dir()));
}

TEST_F(SessionTest, SessionLivesUntilACreateOnTheThirdDayAfterIt) {
  SessionRecord tenth = login(utc(2024, 3, 10, 23, 59), 1);
  SessionRecord eleventh = login(utc(2024, 3, 11, 0, 0), 2);
  // The cut-off is three days back, so this create removes days up to 9 March and the session of
  // the 10th stays.
  login(utc(2024, 3, 12, 23, 59), 3);
  EXPECT_EQ(user_of(tenth.session_key().c_str()), "1");

  // One minute later the cut-off is 10 March. Whole days count, not hours: the first session goes
  // after 48 hours and one minute, while the one from midnight on the 11th stays.
  login(utc(2024, 3, 13, 0, 0), 4);
  EXPECT_EQ(user_of(tenth.session_key().c_str()), code(kMissing));
  EXPECT_FALSE(fs::exists(session_dir() + "/20240310"));
  EXPECT_EQ(user_of(eleventh.session_key().c_str()), "2");
}

TEST_F(SessionTest, CreateDrawsAgainWhenTheNumberIsTaken) {
  platform::testing::set_clock(utc(2024, 6, 7, 9, 37));
  // With the directory in place, creating the file needs no detour through making directories. The
  // injected Exists then looks like a number taken by another process, and the second draw
  // succeeds.
  fs::create_directories(session_dir() + "/20240607/37");
  platform::testing::fail_nth(platform::testing::Op::Open, 1, platform::Err::Exists);
  SessionRecord s;
  ASSERT_EQ(s.create(), 0);
  std::string path;
  ASSERT_EQ(s.path(path), 0);
  EXPECT_TRUE(fs::exists(data(path)));
}

TEST_F(SessionTest, CreateAnswersTheFailureToMakeItsFile) {
  platform::testing::set_clock(utc(2024, 6, 7, 9, 37));
  SessionRecord s;
  // No session directory exists yet, so the exclusive creation fails with NotFound and create
  // tries to make the directories, which the fault prevents.
  platform::testing::fail_nth(platform::testing::Op::Mkdir, 1, platform::Err::Denied);
  EXPECT_EQ(s.create(), kSessionDirsFailed);

  platform::testing::reset_faults();
  fs::create_directories(session_dir() + "/20240607/37");
  // Only Exists leads to another draw. Any other reason, such as Denied, ends the loop, which
  // would otherwise never finish on a lasting failure.
  platform::testing::fail_nth(platform::testing::Op::Open, 1, platform::Err::Denied);
  EXPECT_EQ(s.create(), kSessionCreateFailed);
}

// Real processes, released at once through one pipe.
TEST_F(SessionTest, FiftyProcessesCreatingAtOnceGetFiftySessions) {
  constexpr int kProcesses = 50;
  const std::string helper = TLV_BIN_DIR "/session_helper";
  // Every helper reads this pipe as its standard input and waits for its end, which comes only
  // when no process has the write end open any more.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    const std::string out = dir_.path() + "/out" + std::to_string(i);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, gate[0], 0);
    // A helper that kept its own copy of the write end would hold back the end of input for itself
    // and all the others.
    posix_spawn_file_actions_addclose(&actions, gate[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(dir_.path().c_str()),
                               nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  close(gate[0]);
  // Closing the last write end releases all helpers together, so their creations overlap as far as
  // the system allows.
  close(gate[1]);

  std::set<std::string> cookies;
  for (int i = 0; i < kProcesses; ++i) {
    int status = 0;
    // Waiting first makes sure the helper has finished writing its output before it is read.
    ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
    std::string cookie = read_text(dir_.path() + "/out" + std::to_string(i));
    while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r')) cookie.pop_back();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper " << i << ": " << cookie;
    // Each helper saved its own process id as the user id, so a session shared or overwritten by
    // another helper would show up here as a wrong number.
    EXPECT_EQ(user_of(cookie), std::to_string(pids[i])) << "helper " << i;
    cookies.insert(cookie);
  }
  // The set drops duplicates, so two equal cookies would make it smaller than 50.
  EXPECT_EQ(cookies.size(), static_cast<std::size_t>(kProcesses));

  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(session_dir())) {
    if (entry.is_regular_file()) ++files;
  }
  // One file per helper also shows that no reserved file was left behind by a repeated draw.
  EXPECT_EQ(files, kProcesses);
}

}  // namespace
}  // namespace tlv
