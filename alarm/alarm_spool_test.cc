/*
 * Files, replaces, removes and reads back reminders, and compares the exact bytes left on disk. A
 * reminder shows in three places that have to agree: the spool file of its minute, the index
 * beside that file with the last id given out, and the user's index with one key per entry. The
 * tests write through AlarmEntry and read back through the files, through find_by_key or through
 * UserAlarmIndex. The fault tests run the same operations with failures injected and expect the
 * files as they were before.
 */
#include "alarm/alarm_spool.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarm/codes.h"
#include "records/installation_test_support.h"
#include "store/data_store.h"

namespace tlv {
namespace {

using installation_test::crlf;
using installation_test::Snapshot;
namespace fs = std::filesystem;

const char kQuery[] = "uid=5&id=3";
// Year, month with day, hour and minute of the reminder: an event at 10:00 on 15 December with a
// lead of 60 minutes falls at 09:00.
const char kMinute[] = "scheduler/alarm/2026/1215/09/00/";

AlarmSettings reminders(const char* on, const char* lead, const char* count) {
  AlarmSettings s;
  s.set_field("alarm", on);
  s.set_field("alarmtime", lead);
  s.set_field("alarmcnt", count);
  return s;
}

// Every call works with a fresh AlarmEntry, so what one call knows of an earlier one comes from
// the files. The settings are taken by value, because add_series may write a corrected count back
// into the ones it is given.
class AlarmSpoolTest : public installation_test::InstallationTest {
 protected:
  // Files the reminders of ToDo `todo_id` of user 5 for an event at 10:00.
  int file(const char* query, const char* date, AlarmSettings s, const char* recipients = "5",
           const char* subject = "Call", const char* body = "line1\nline2") {
    AlarmEntry work;
    work.recipients.set(recipients);
    work.subject.set(subject);
    work.body.set(body);
    return work.add_series(kAlarmEntryType, kAlarmKindTodo, "5", query, date, "1000", s);
  }
  // Without a moment the whole series described by date and settings goes; with one, just the
  // entry at that moment, and the date may then be empty.
  int remove(const char* query, const char* date, AlarmSettings s, const char* moment = nullptr) {
    AlarmEntry work;
    return work.remove_series(kAlarmEntryType, kAlarmKindTodo, "5", query, date, s, moment);
  }
  std::string user_index() { return get("user/5/alarm/index"); }
};

// A count of 3 runs forward from the given date, one day at a time, giving 09:00 on the 15th, 16th
// and 17th. Ids are counted per minute, so all three entries have id 1.
TEST_F(AlarmSpoolTest, FilesOneEntryPerDayBeforeTheEvent) {
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "3")), 0);
  // Each body line is stored behind a tab, which tells it from a header, and ends in CR LF, even
  // the last one, which came without a line feed.
  const char* const entry = "1\t7\t5\tuid=5&id=3\t5\t000000000\tCall\r\n\tline1\r\n\tline2\r\n";
  for (const char* day : {"1215", "1216", "1217"}) {
    const std::string dir = std::string("scheduler/alarm/2026/") + day + "/09/00/";
    EXPECT_EQ(get(dir + "2"), entry) << day;
    EXPECT_EQ(get(dir + "index"), crlf("object 1\n_lastid=1\nend\n")) << day;
    expect_canonical(dir + "index");
  }
  EXPECT_EQ(user_index(), crlf("object 1\n_item=20261215090000_2_1_7_uid=5&id=3\n"
                               "_item=20261216090000_2_1_7_uid=5&id=3\n_item=20261217090000_2_1_7_uid=5&id=3\nend\n"));
  expect_canonical("user/5/alarm/index");
}

TEST_F(AlarmSpoolTest, IdsContinueWithinAMinuteAcrossSplitEntries) {
  std::string long_list;
  while (long_list.size() < 600) long_list += std::to_string(1000 + long_list.size()) + ",";
  // The loop adds 120 numbers of 5 characters with their comma, so 599 characters remain here.
  // That exceeds the limit of 511, and cutting at the last comma that fits gives 509 and 89. The
  // numbers all differ, so a lost or swapped part would show.
  long_list.pop_back();
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "1"), long_list.c_str()), 0);
  ASSERT_EQ(file("uid=5&id=4", "20261215", reminders("1", "60", "1")), 0);
  const std::string spool = get(std::string(kMinute) + "2");
  std::vector<std::string> headers;
  for (std::size_t pos = 0; pos < spool.size();) {
    std::size_t end = spool.find("\r\n", pos) + 2;
    if (spool[pos] != '\t') headers.push_back(spool.substr(pos, end - pos));
    pos = end;
  }
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].substr(0, 2), "1\t");
  EXPECT_EQ(headers[1].substr(0, 2), "2\t");
  EXPECT_EQ(headers[2].substr(0, 2), "3\t");
  // The two chunks together are the whole list, each within the limit.
  const auto recipients = [](const std::string& h) {
    std::size_t at = 0;
    // Four tabs stand before the recipients, the fifth field of a header.
    for (int i = 0; i < 4; ++i) at = h.find('\t', at) + 1;
    return h.substr(at, h.find('\t', at) - at);
  };
  EXPECT_LE(recipients(headers[0]).size(), 511u);
  // The comma at the cut belongs to neither chunk, so it is put back here before comparing.
  EXPECT_EQ(recipients(headers[0]) + "," + recipients(headers[1]), long_list);
  // The split list used up ids 1 and 2, so the second source got 3, and the counter must cover the
  // extra entry too.
  EXPECT_EQ(get(std::string(kMinute) + "index"), crlf("object 1\n_lastid=3\nend\n"));
  EXPECT_EQ(user_index(), crlf("object 1\n_item=20261215090000_2_1_7_uid=5&id=3\n_item=20261215090000_2_2_7_uid=5&id=3\n"
                               "_item=20261215090000_2_3_7_uid=5&id=4\nend\n"));
}

TEST_F(AlarmSpoolTest, RecipientListsAreCutWithinTheLimitOnCharacterBoundaries) {
  const std::string kanji = "\x95\x5c";  // 表: its second byte is a backslash
  struct Case {
    std::string list;
    std::vector<std::string> chunks;
  };
  // With no comma in reach the cut falls at 511 bytes, so 600 digits give 511 and 89. A comma
  // within the limit is preferred even if the first chunk is then as short as "1".
  const std::vector<Case> cases = {
      {std::string(511, '1'), {std::string(511, '1')}},
      {std::string(600, '1'), {std::string(511, '1'), std::string(89, '1')}},
      {"1," + std::string(600, '2'), {"1", std::string(511, '2'), std::string(89, '2')}},
      // A stray lead byte hides no comma.
      {std::string(400, '1') + "\x82," + std::string(200, '2'), {std::string(400, '1') + "\x82", std::string(200, '2')}},
      {"1" + [&] {
         // The list is 1 + 300 * 2 = 601 bytes. The leading digit and 255 two-byte characters fill
         // the 511 bytes exactly, and the other 45 characters make the second chunk of 90 bytes.
         std::string s;
         for (int i = 0; i < 300; ++i) s += kanji;
         return s;
       }(),
       {"1" + [&] {
          std::string s;
          for (int i = 0; i < 255; ++i) s += kanji;
          return s;
        }(),
        [&] {
          std::string s;
          for (int i = 0; i < 45; ++i) s += kanji;
          return s;
        }()}},
  };
  for (const Case& c : cases) {
    // Each case needs an installation without the entries of the case before, since the ids looked
    // up below start at 1.
    restore({});
    fs::create_directories(base_ + "/data/tmp");
    ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "1"), c.list.c_str(), "s", ""), 0);
    // The reader says which minute and type to search. The wanted entry brings only its key and
    // has its recipients filled in by find_by_key.
    AlarmEntry reader;
    reader.moment.set("20261215090000");
    reader.type.set("2");
    std::vector<std::string> got;
    AlarmEntry wanted;
    for (int id = 1; id <= static_cast<int>(c.chunks.size()); ++id) {
      wanted.set_key(("20261215090000_2_" + std::to_string(id) + "_7_uid=5&id=3").c_str());
      ASSERT_EQ(reader.find_by_key(wanted), 0) << id;
      got.push_back(wanted.recipients.c_str());
    }
    EXPECT_EQ(got, c.chunks) << c.list.size();
  }
}

TEST_F(AlarmSpoolTest, ControlCharactersOfFormTextsBecomeBlanks) {
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "1"), "5,\r\n6", "a\tb\r\n2\t7\t9", ""), 0);
  // Each tab, carriage return and line feed becomes one blank, so CR LF leaves two. Kept as they
  // were, the subject's line break and tabs would start a line that reads as the header of another
  // entry with id 2.
  EXPECT_EQ(get(std::string(kMinute) + "2"), "1\t7\t5\tuid=5&id=3\t5,  6\t000000000\ta b  2 7 9\r\n");
}

TEST_F(AlarmSpoolTest, BodyLinesMustFitTheReader) {
  const Snapshot before = snapshot();
  // The line feed counts: 4095 characters and the line feed make 4096 and are refused, while the
  // 4094 below make 4095 and just fit. The refusal must leave no trace on either of the two days.
  EXPECT_EQ(file(kQuery, "20261215", reminders("1", "60", "2"), "5", "s", (std::string(4095, 'x') + "\n").c_str()),
            kAlarmLineTooLong);
  EXPECT_EQ(snapshot(), before);
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "1"), "5", "s", (std::string(4094, 'x') + "\n").c_str()),
            0);
  EXPECT_EQ(get(std::string(kMinute) + "2"), "1\t7\t5\tuid=5&id=3\t5\t000000000\ts\r\n\t" + std::string(4094, 'x') + "\r\n");
}

TEST_F(AlarmSpoolTest, SwitchOffAndUnknownSourcesChangeNothing) {
  ASSERT_EQ(file("uid=5&id=9", "20261215", reminders("1", "60", "1")), 0);
  const Snapshot before = snapshot();
  // Switched-off settings and a source without entries count as success and write nothing. The
  // source uid=5&id=9 does have an entry, so its removal with the switch off shows that the
  // settings passed in decide whether anything is removed.
  EXPECT_EQ(file(kQuery, "20261215", reminders("0", "60", "3")), 0);
  EXPECT_EQ(remove("uid=5&id=9", "20261215", reminders("0", "60", "1")), 0);
  EXPECT_EQ(remove(kQuery, "20261215", reminders("1", "60", "1")), 0);
  EXPECT_EQ(snapshot(), before);
  AlarmEntry work;
  AlarmSettings on = reminders("1", "60", "1");
  // User 6 has no index yet, and a removal that finds nothing must not create one.
  EXPECT_EQ(work.remove_series(kAlarmEntryType, kAlarmKindTodo, "6", kQuery, "20261215", on, nullptr), 0);
  EXPECT_FALSE(there("user/6/alarm/index"));
}

TEST_F(AlarmSpoolTest, CountsBeyondTheBoundAreRefused) {
  AlarmSettings s = reminders("1", "60", "1");
  // The highest count allowed is 100. A refused value leaves the stored one in place, here "1".
  EXPECT_EQ(s.set_field("alarmcnt", "101"), kNotAllowed);
  EXPECT_STREQ(s.alarmcnt.c_str(), "1");
  EXPECT_EQ(s.set_field("alarmcnt", "-1"), kNotAllowed);
  EXPECT_EQ(s.set_field("alarmcnt", "100"), 0);
  // The qualified call goes past the range check seen above, so add_series has to check the count
  // itself before it files anything.
  s.alarmcnt.FieldValue::set("5000");  // as a careless caller might store it
  EXPECT_EQ(file(kQuery, "20261215", s), kNotAllowed);
  EXPECT_FALSE(there("user/5/alarm/index"));
  s.alarmcnt.FieldValue::set("0");
  AlarmEntry work;
  work.recipients.set("5");
  // A count of 0 is taken as 1 and written back to the settings. The call is made directly because
  // file() would pass on a copy and the change could not be seen.
  EXPECT_EQ(work.add_series(kAlarmEntryType, kAlarmKindTodo, "5", kQuery, "20261215", "1000", s), 0);
  EXPECT_STREQ(s.alarmcnt.c_str(), "1");
}

TEST_F(AlarmSpoolTest, RemovingTakesEveryEntryOfTheSourceAndLeavesTheRestByteForByte) {
  std::string long_list(600, '1');
  ASSERT_EQ(file("uid=5&id=1", "20261215", reminders("1", "60", "2")), 0);
  // 600 characters without a comma need two entries, so this source takes ids 2 and 3 in each
  // minute and the next one gets 4. Removing it must take both entries.
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "2"), long_list.c_str()), 0);
  ASSERT_EQ(file("uid=5&id=2", "20261215", reminders("1", "60", "2"), "5", "other", "x\ny"), 0);
  const std::string minute = std::string(kMinute) + "2";
  const std::string spool = get(minute);
  ASSERT_EQ(remove(kQuery, "20261215", reminders("1", "60", "2")), 0);
  EXPECT_EQ(get(minute), "1\t7\t5\tuid=5&id=1\t5\t000000000\tCall\r\n\tline1\r\n\tline2\r\n"
                         "4\t7\t5\tuid=5&id=2\t5\t000000000\tother\r\n\tx\r\n\ty\r\n");
  EXPECT_EQ(get(minute), get("scheduler/alarm/2026/1216/09/00/2"));
  // Ids are not given out again after a removal: the counter stays at 4 and the remaining entries
  // keep 1 and 4, so the keys in the user index stay valid.
  EXPECT_EQ(get(std::string(kMinute) + "index"), crlf("object 1\n_lastid=4\nend\n"));
  EXPECT_EQ(user_index(), crlf("object 1\n_item=20261215090000_2_1_7_uid=5&id=1\n_item=20261216090000_2_1_7_uid=5&id=1\n"
                               "_item=20261215090000_2_4_7_uid=5&id=2\n_item=20261216090000_2_4_7_uid=5&id=2\nend\n"));
  expect_canonical("user/5/alarm/index");
  // One moment only.
  ASSERT_EQ(remove("uid=5&id=2", "", reminders("1", "60", "2"), "20261216090000"), 0);
  EXPECT_EQ(get("scheduler/alarm/2026/1216/09/00/2"), "1\t7\t5\tuid=5&id=1\t5\t000000000\tCall\r\n\tline1\r\n\tline2\r\n");
  EXPECT_NE(get(minute).find("uid=5&id=2"), std::string::npos);
}

// The old series lies on the 15th and 16th at 09:00. The new event is on the 17th at 09:00 with a
// lead of 1440 minutes, one day, so the new series lies on the 16th and 17th and meets the old one
// on the 16th.
TEST_F(AlarmSpoolTest, ReplacingMovesTheRemindersInOneStep) {
  ASSERT_EQ(file("uid=5&id=1", "20261215", reminders("1", "60", "1")), 0);
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "2")), 0);
  AlarmEntry work;
  work.recipients.set("5");
  work.subject.set("moved");
  AlarmSettings old_settings = reminders("1", "60", "2");
  AlarmSettings new_settings = reminders("1", "1440", "2");
  // The new first reminder falls on the old second one's minute.
  ASSERT_EQ(work.replace_series(kAlarmEntryType, kAlarmKindTodo, "5", kQuery, "20261215", old_settings, "20261217",
                                "0900", new_settings),
            0);
  EXPECT_EQ(get(std::string(kMinute) + "2"), "1\t7\t5\tuid=5&id=1\t5\t000000000\tCall\r\n\tline1\r\n\tline2\r\n");
  // The old entry had id 1 in this minute. It is gone, but the new one still gets 2, since the
  // counter moves on. The 17th is a new minute and starts at 1.
  EXPECT_EQ(get("scheduler/alarm/2026/1216/09/00/2"), "2\t7\t5\tuid=5&id=3\t5\t000000000\tmoved\r\n");
  EXPECT_EQ(get("scheduler/alarm/2026/1217/09/00/2"), "1\t7\t5\tuid=5&id=3\t5\t000000000\tmoved\r\n");
  EXPECT_EQ(user_index(), crlf("object 1\n_item=20261215090000_2_1_7_uid=5&id=1\n"
                               "_item=20261216090000_2_2_7_uid=5&id=3\n_item=20261217090000_2_1_7_uid=5&id=3\nend\n"));
  // Switching off removes them.
  AlarmSettings off = reminders("0", "", "1");
  // With the new settings switched off no date or time is needed, and the call only removes.
  ASSERT_EQ(work.replace_series(kAlarmEntryType, kAlarmKindTodo, "5", kQuery, "20261217", new_settings, "", "", off),
            0);
  EXPECT_EQ(get("scheduler/alarm/2026/1216/09/00/2"), "");
  EXPECT_EQ(user_index(), crlf("object 1\n_item=20261215090000_2_1_7_uid=5&id=1\nend\n"));
}

// Two sources filed for the same minute inside one caller's store (two
// entries saved in one transaction) share the minute's files and the
// user's index: both are filed, or neither.
int file_two_in_one_store(bool fail_after) {
  DataStore store;
  store.set_tries(1);
  int rc = 0;
  for (const char* query : {"uid=5&id=1", kQuery}) {
    AlarmEntry work;
    // The entry works in the caller's store, so its changes become final only with commit_all,
    // together with those of the other entry.
    work.set_store(&store);
    work.set_retry({1, 0});
    work.recipients.set("5");
    work.subject.set(query);
    AlarmSettings s = reminders("1", "60", "2");
    // After a failure the second source is not tried, and the first code is kept for the return.
    if (rc == 0) rc = work.add_series(kAlarmEntryType, kAlarmKindTodo, "5", query, "20261215", "1000", s);
  }
  if (rc == 0 && !fail_after) return store.commit_all();
  // The store has to be marked before it is closed, so that closing gives up the changes of both
  // filings.
  store.mark_failed();
  (void)store.close_all_files();
  // -1 stands for the failure the caller asked for; a real error keeps its own code.
  return rc != 0 ? rc : -1;
}

TEST_F(AlarmSpoolTest, TwoFilingsOfOneMinuteInOneStoreShareItsFiles) {
  ASSERT_EQ(file_two_in_one_store(false), 0);
  for (const char* day : {"1215", "1216"}) {
    const std::string dir = std::string("scheduler/alarm/2026/") + day + "/09/00/";
    // The second filing has to see the id the first one took, although nothing is committed yet.
    // Otherwise both entries would get id 1.
    EXPECT_EQ(get(dir + "2"), "1\t7\t5\tuid=5&id=1\t5\t000000000\tuid=5&id=1\r\n"
                              "2\t7\t5\tuid=5&id=3\t5\t000000000\tuid=5&id=3\r\n") << day;
    EXPECT_EQ(get(dir + "index"), crlf("object 1\n_lastid=2\nend\n")) << day;
  }
  EXPECT_EQ(user_index(), crlf("object 1\n_item=20261215090000_2_1_7_uid=5&id=1\n_item=20261216090000_2_1_7_uid=5&id=1\n"
                               "_item=20261215090000_2_2_7_uid=5&id=3\n_item=20261216090000_2_2_7_uid=5&id=3\nend\n"));
  expect_canonical("user/5/alarm/index");
}

TEST_F(AlarmSpoolTest, TwoFilingsInOneStoreRollBackTogether) {
  // The minute on the 16th exists beforehand and the one on the 15th does not, so a rollback has
  // to restore old content as well as take away new files.
  ASSERT_EQ(file("uid=5&id=9", "20261216", reminders("1", "60", "1")), 0);
  const Snapshot before = snapshot();
  EXPECT_EQ(file_two_in_one_store(true), -1);
  EXPECT_EQ(snapshot(), before);
  inject_every_fault([] { return file_two_in_one_store(false); },
                     [&] { EXPECT_NE(get(std::string(kMinute) + "2").find(kQuery), std::string::npos); });
}

TEST_F(AlarmSpoolTest, ABackupThatCannotBeMadeStopsBeforeAnyChange) {
  // Gives the spool file some content, so that there is something to back up when the next filing
  // opens it.
  ASSERT_EQ(file("uid=5&id=1", "20261215", reminders("1", "60", "1")), 0);
  const Snapshot before = snapshot();
  // The spool file is held by the store, whose backup of it is the header
  // write and then the copy of its bytes: the copy fails.
  platform::testing::set_open_hook([](const std::string& path) {
    // Arming the fault when this file is opened makes the count of writes start there, so the
    // second write is the copy whatever was written earlier.
    if (path.ends_with("scheduler/alarm/2026/1215/09/00/2")) platform::testing::fail_nth(platform::testing::Op::Write, 2);
  });
  EXPECT_EQ(file(kQuery, "20261215", reminders("1", "60", "1")), kBackupCopyFailed);
  // The hook and the fault are cleared before the files are read, so neither can disturb the
  // comparison or a later test.
  platform::testing::set_open_hook(nullptr);
  platform::testing::reset_faults();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AlarmSpoolTest, EveryFaultWhileFilingLeavesEveryFileAsItWas) {
  // Only the middle one of the three days has a file beforehand, so each fault meets both new and
  // existing minutes. The 600 digits add a split into two entries.
  ASSERT_EQ(file("uid=5&id=1", "20261216", reminders("1", "60", "1")), 0);
  inject_every_fault([&] { return file(kQuery, "20261215", reminders("1", "60", "3"), std::string(600, '1').c_str()); },
                     [&] { EXPECT_NE(get("scheduler/alarm/2026/1217/09/00/2"), ""); });
}

TEST_F(AlarmSpoolTest, EveryFaultWhileRemovingLeavesEveryFileAsItWas) {
  // A second source shares both minutes, so the removal has to rewrite files that keep an entry
  // rather than just empty them.
  ASSERT_EQ(file("uid=5&id=1", "20261215", reminders("1", "60", "2")), 0);
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "2"), std::string(600, '1').c_str()), 0);
  inject_every_fault([&] { return remove(kQuery, "20261215", reminders("1", "60", "2")); },
                     [&] { EXPECT_EQ(get(std::string(kMinute) + "2").find(kQuery), std::string::npos); });
}

TEST_F(AlarmSpoolTest, EveryFaultWhileReplacingLeavesEveryFileAsItWas) {
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "2")), 0);
  // The series moves from the 15th and 16th to the 16th and 17th, so a fault can strike while old
  // entries are removed or new ones filed. Nothing else was filed on the 15th, which is therefore
  // empty after success.
  inject_every_fault(
      [&] {
        AlarmEntry work;
        work.recipients.set("5");
        AlarmSettings old_settings = reminders("1", "60", "2");
        AlarmSettings new_settings = reminders("1", "1440", "2");
        return work.replace_series(kAlarmEntryType, kAlarmKindTodo, "5", kQuery, "20261215", old_settings,
                                   "20261217", "0900", new_settings);
      },
      [&] { EXPECT_EQ(get(std::string(kMinute) + "2"), ""); });
}

// A key is moment, type, id, kind and query, joined by underscores. Only the first four separate,
// so a query such as "a_b_c" keeps its own.
TEST_F(AlarmSpoolTest, KeysSplitAtTheirFirstFourSeparators) {
  struct Case {
    const char* key;
    int rc;
    const char* moment;
    int id;
    const char* query;
  };
  // A fourth separator with nothing behind it gives an empty query and is accepted, but without
  // that separator the key is refused. The moment must have all 14 digits and the id must be a
  // number.
  const Case cases[] = {
      {"20261215090000_2_7_1_sid=4&id=5&seldate=", 0, "20261215090000", 7, "sid=4&id=5&seldate="},
      {"20261215090000_2_7_7_a_b_c", 0, "20261215090000", 7, "a_b_c"},
      {"20261215090000_2_7_7_", 0, "20261215090000", 7, ""},
      {"20261215090000_2_7_7", kNoOwner, "", 0, ""},
      {"20261215090000", kNoOwner, "", 0, ""},
      {"2026121509_2_7_7_q", kNotAllowed, "", 0, ""},
      {"20261215090000_2_x_7_q", kNotNumber, "20261215090000", 0, ""},
  };
  for (const Case& c : cases) {
    AlarmEntry e;
    e.set_key(c.key);
    EXPECT_EQ(e.parse_key(), c.rc) << c.key;
    if (c.rc != 0) continue;
    EXPECT_STREQ(e.moment.c_str(), c.moment);
    EXPECT_EQ(e.id(), c.id);
    EXPECT_STREQ(e.query.c_str(), c.query);
    // Building the key again from the parsed fields must give the same text, as entries are looked
    // up by it.
    EXPECT_EQ(e.make_key(), 0);
    EXPECT_STREQ(e.key().c_str(), c.key);
  }
}

TEST_F(AlarmSpoolTest, OccurrencesCrossDaysAndNeedDateAndTime) {
  struct Case {
    const char* date;
    const char* time;
    const char* lead;
    int i;
    const char* moment;
    int rc;
    const char* want;
  };
  // The moment is date and time less the lead in minutes, plus i days. 2400 on 31 December is
  // midnight of 1 January, 0030 less 60 minutes is 23:30 the day before, and 4320 minutes are
  // three days. A moment passed in is taken as it is: date and time may be empty, and i = 3 adds
  // nothing.
  const Case cases[] = {
      {"20261215", "1000", "60", 0, nullptr, 0, "20261215090000"},
      {"20261215", "1000", "60", 2, nullptr, 0, "20261217090000"},
      {"20261231", "2400", "0", 0, nullptr, 0, "20270101000000"},
      {"20260301", "0030", "60", 0, nullptr, 0, "20260228233000"},
      {"20261215", "1000", "4320", 0, nullptr, 0, "20261212100000"},
      {"", "1000", "60", 0, nullptr, kMissingArgument, ""},
      {"20261215", "", "60", 0, nullptr, kMissingArgument, ""},
      {"", "", "60", 3, "20260101120000", 0, "20260101120000"},
  };
  for (const Case& c : cases) {
    AlarmEntry e;
    EXPECT_EQ(e.occurrence_time(c.date, c.time, reminders("1", c.lead, "1"), c.i, c.moment), c.rc) << c.date;
    if (c.rc == 0) {
      EXPECT_STREQ(e.moment.c_str(), c.want) << c.date << " " << c.time;
    }
  }
}

TEST_F(AlarmSpoolTest, TheUserIndexWithDetailsReadsTheSpoolAndDropsWhatIsGone) {
  ASSERT_EQ(file(kQuery, "20261215", reminders("1", "60", "1"), "5", "a", "find me\nx"), 0);
  ASSERT_EQ(file("uid=5&id=4", "20261215", reminders("1", "60", "1"), "5", "b", "other"), 0);
  ASSERT_EQ(file("uid=5&id=1", "20261214", reminders("1", "60", "1"), "5", "c", "late"), 0);
  // Keys out of id order, and one whose entry is gone.
  put("user/5/alarm/index", crlf("object 1\n_item=20261215090000_2_2_7_uid=5&id=4\n_item=20261215090000_2_1_7_uid=5&id=3\n"
                                 "_item=20261215090000_2_9_7_uid=5&id=8\n_item=20261214090000_2_1_7_uid=5&id=1\nend\n"));
  UserAlarmIndex plain;
  plain.set_id(5);
  ASSERT_EQ(plain.load(), 0);
  // Without details the spool is not consulted, so the key with id 9, which has no entry, still
  // counts.
  EXPECT_EQ(plain.count(), 4);
  UserAlarmIndex index;
  index.set_id(5);
  index.set_load_details(true);
  ASSERT_EQ(index.load(), 0);
  // With details each key is looked up in its minute file and the one with id 9 drops out. The
  // rest keep the order of the index, so id 2 comes before id 1 and the earlier day comes last.
  ASSERT_EQ(index.count(), 3);
  EXPECT_STREQ(index.entry(0)->subject.c_str(), "b");
  // The body comes back with plain line feeds and without the tabs, and its last line is now ended
  // too.
  EXPECT_STREQ(index.entry(1)->body.c_str(), "find me\nx\n");
  EXPECT_STREQ(index.entry(2)->subject.c_str(), "c");
  UserAlarmIndex search;
  search.set_id(5);
  search.set_load_details(true);
  // The words are separated by commas and one match is enough: "nothing" occurs nowhere, but "me"
  // is in the body "find me".
  ASSERT_EQ(search.set_field("SRCH_KEY", "nothing,me"), 0);
  ASSERT_EQ(search.load(), 0);
  ASSERT_EQ(search.count(), 1);
  EXPECT_STREQ(search.entry(0)->subject.c_str(), "a");
  EXPECT_EQ(search.set_field("other", "x"), kUnknownKey);
  std::string path;
  UserAlarmIndex nobody;
  // Without a user id there is no index to name, so path() answers with a code.
  EXPECT_EQ(nobody.path(path), kNoOwner);
}

}  // namespace
}  // namespace tlv
