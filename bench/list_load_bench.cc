// The list loads that pages make, beside a SQLite table of the same records:
// the phone memo list (unread memos), the schedule entry list of one month,
// the ToDo list (open items by end date) and a mail folder's list of
// messages ("UIDL.log", every row), each at 100, 1,000, 10,000 and 100,000
// records, all sizes in every round.
//
// Per list and size it prints the plain read of the data file, the list load,
// and SQLite selecting the same records: into plain structs (the id and
// each column's text, as a program without the library keeps them), and
// copying them into the same objects the list holds (the mail list's rows
// are plain structs already), the latter also with the open and close of
// the connection counted, as a program that serves one request makes them.
// The table holds every size's records, one owner each, with an index on
// the owner. Before timing, all give the same ids in the same order (the
// mail list: the same rows). Times are medians of the rounds; each ratio is
// taken within a round (the load and the two selects take turns going
// first) and given as the median with the lowest and highest, since the
// machine's speed varies from round to round.
//
//   list_load_bench [rounds [memo|schedule|todo|mail [records]]]   (11
//   rounds of all four lists at every size by default; TMPDIR holds the
//   files)
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "mail/mail_folder.h"
#include "mail/mail_receive_session.h"
#include "memo/phone_memo.h"
#include "platform/platform.h"
#include "records/user_record.h"
#include "schedule/schedule_entry_list.h"
#include "todo/todo_list.h"
#include "schedule/user_schedule_entry.h"

namespace {

using tlv_bench::seconds_now;
namespace fs = std::filesystem;

constexpr int kSizes[] = {100, 1000, 10000, 100000};
constexpr int kSizeCount = 4;

// One record: its id and its fields in file order.
struct Record {
  int id = 0;
  std::vector<std::pair<std::string, std::string>> fields;
};

std::string two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

std::string stamp(int k) {
  return "2026" + two(1 + k / 40000 % 12) + two(1 + k / 1440 % 28) + two(k / 60 % 24) + two(k % 60) + "00";
}

// Memos as a caller's form leaves them; every other one read already.
std::vector<Record> memo_records(int n) {
  std::vector<Record> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({i,
                   {{"cretime", stamp(i)},
                    {"whom", "caller " + std::to_string(i % 97)},
                    {"request", i % 3 == 0 ? "call back" : "called"},
                    {"Tel", "03-1234-" + std::to_string(1000 + i % 9000)},
                    {"entry", std::to_string(2 + i % 5)},
                    {"read", std::to_string(i % 2)},
                    {"open", "0"}}});
  }
  return out;
}

// A year of one-off entries with their empty lists, as the schedule form
// writes them.
std::vector<Record> schedule_records(int n) {
  std::vector<Record> out;
  for (int i = 1; i <= n; ++i) {
    const std::string date = "2027" + two(1 + i % 12) + two(1 + i % 28);
    out.push_back({i,
                   {{"startdate", date},
                    {"enddate", date},
                    {"starttime", two(8 + i % 10) + "00"},
                    {"endtime", two(9 + i % 10) + "00"},
                    {"event", "meeting " + std::to_string(i)},
                    {"detail", "about the plan of week " + std::to_string(i % 52)},
                    {"place", "room " + std::to_string(i % 9)},
                    {"entry", "7"},
                    {"creuser", "7"},
                    {"level", "0"},
                    {"flag", "0"},
                    {"daycolor", "#6464ff"}}});
  }
  return out;
}

std::vector<Record> todo_records(int n) {
  std::vector<Record> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({i,
                   {{"cretime", stamp(i)},
                    {"edate", i % 7 == 0 ? "" : "2026" + two(1 + i % 12) + two(1 + i % 28)},
                    {"subject", "item " + std::to_string((i * 7919) % n)},
                    {"memo", "a memo line"},
                    {"important", std::to_string(i % 5)},
                    {"complete", std::to_string(i % 3 % 2)},
                    {"entry", i % 4 != 0 ? "5" : "0"},
                    {"owninfo", i % 5 != 0 ? "1" : "0"}}});
  }
  return out;
}

// A folder's messages as a receive run and the folder's pages leave them:
// an 18-digit file name, the server's id, seen, new (0: filed), deleted
// (a tenth, kept until a receive expires them) and the account.
std::vector<Record> mail_records(int n) {
  std::vector<Record> out;
  for (int i = 1; i <= n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d", stamp(i).c_str(), i % 10000);
    char uid[24];
    std::snprintf(uid, sizeof uid, "%08X%08X", static_cast<unsigned>(i), static_cast<unsigned>(i) * 2654435761u);
    out.push_back({i,
                   {{"file_name", name},
                    {"uid", uid},
                    {"seen", std::to_string(i % 2)},
                    {"new", "0"},
                    {"deleted", i % 10 == 0 ? "1" : "0"},
                    {"account", std::to_string(1 + i % 3)}}});
  }
  return out;
}

// The records as the data file holds them.
std::string record_text(const Record& r) {
  std::string out = "object " + std::to_string(r.id) + "\r\n";
  for (const auto& [key, value] : r.fields) {
    if (!value.empty()) out += key + "=" + value + "\r\n";
  }
  return out;
}

std::string data_text(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) out += record_text(r) + "end\r\n";
  return out;
}

// A schedule entry closes its empty lists before its "end".
std::string schedule_text(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    out += record_text(r) + "object dates\r\nend\r\nobject deldates\r\nend\r\nobject otherto\r\nend\r\nend\r\n";
  }
  return out;
}

// One row a message, its columns in order, as the folder's rewrite ends it.
std::string uidl_text(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    for (const auto& field : r.fields) out += field.second + (&field == &r.fields.back() ? "\r\n" : " ");
  }
  return out;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

// Creates table `name` (id, owner, then the records' keys as text columns,
// those named in `integers` as integer ones) with an index on the owner, and
// inserts the records of each owner.
void fill_table(sqlite3* db, const char* name, const std::vector<std::pair<int, std::vector<Record>>>& owners,
                const std::vector<std::string>& integers) {
  const std::vector<std::pair<std::string, std::string>>& first = owners.front().second.front().fields;
  std::string columns = "id INTEGER, owner INTEGER";
  std::string marks = "?, ?";
  for (const auto& field : first) {
    const bool integer = std::find(integers.begin(), integers.end(), field.first) != integers.end();
    columns += ", \"" + field.first + (integer ? "\" INTEGER" : "\" TEXT");
    marks += ", ?";
  }
  exec(db, std::string("CREATE TABLE ") + name + " (" + columns + ", PRIMARY KEY (owner, id))");
  exec(db, std::string("CREATE INDEX ") + name + "_owner ON " + name + " (owner)");
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + name + " VALUES (" + marks + ")").c_str(), -1, &insert,
                           nullptr),
        db, "prepare insert");
  for (const auto& [owner, records] : owners) {
    for (const Record& r : records) {
      sqlite3_bind_int(insert, 1, r.id);
      sqlite3_bind_int(insert, 2, owner);
      for (std::size_t c = 0; c < r.fields.size(); ++c) {
        sqlite3_bind_text(insert, static_cast<int>(c) + 3, r.fields[c].second.c_str(), -1, SQLITE_TRANSIENT);
      }
      check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
}

// The value each selected column after the id is copied into.
template <class T>
using Column = tlv::FieldValue& (*)(T&);
template <class T, auto Member>
tlv::FieldValue& member(T& item) {
  return item.*Member;
}

// Runs the select for one owner and makes one object per row with `make`,
// setting each column that is not NULL through its value's setter, as the
// list's reading sets the fields it finds. Gives the objects' ids in order.
template <class T, class Make, class After>
std::vector<int> select_copy(sqlite3* db, const std::string& sql, int owner, const std::vector<Column<T>>& columns,
                             Make make, After after, std::vector<std::unique_ptr<T>>& out) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db, sql.c_str());
  sqlite3_bind_int(stmt, 1, owner);
  std::vector<int> ids;
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::unique_ptr<T> item = make();
    item->set_id(sqlite3_column_int(stmt, 0));
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, static_cast<int>(c) + 1);
      if (text != nullptr) columns[c](*item).set(reinterpret_cast<const char*>(text));
    }
    after(*item);
    ids.push_back(item->id());
    out.push_back(std::move(item));
  }
  check(rc, db, "step");
  sqlite3_finalize(stmt);
  return ids;
}

std::vector<int> list_ids(const tlv::NumberedRecordList& list) {
  std::vector<int> ids;
  for (const auto& item : list.items()) ids.push_back(item->id());
  return ids;
}

// What a load or a select gave, in order: the items' ids, or the mail
// list's rows.
using Answer = std::vector<std::string>;

Answer ids_text(const std::vector<int>& ids) {
  Answer out;
  for (int id : ids) out.push_back(std::to_string(id));
  return out;
}

// One list as the benchmark runs it: its load, the select that gives the
// same objects, and the same select copying each row into a plain struct
// (the columns' texts), each answering what it made (checked once) and
// freeing what it made after the clock stopped.
struct ListCase {
  const char* title;
  const char* table;
  std::vector<std::pair<int, std::vector<Record>>> (*build)();
  std::string (*text)(const std::vector<Record>&);  // the data file of the records
  const char* file_below_user;  // the data file below the owner's directory
  std::string file(int owner) const { return "user/" + std::to_string(owner) + file_below_user; }
  std::function<Answer(int owner, double& seconds)> load;
  std::function<Answer(sqlite3* db, int owner, double& seconds)> select;
  std::function<Answer(sqlite3* db, int owner, double& seconds)> plain;
  std::vector<std::string> integer_columns;  // the table's, where a plain struct holds an int
};

template <class List, class Run>
Answer timed_load(double& seconds, Run run) {
  List list;
  const double start = seconds_now();
  const int rc = run(list);
  seconds = seconds_now() - start;
  if (rc != 0) {
    std::fprintf(stderr, "list load failed: %d\n", rc);
    std::exit(1);
  }
  return ids_text(list_ids(list));
}

template <class T, class Make, class After>
Answer timed_select(sqlite3* db, const std::string& sql, int owner, const std::vector<Column<T>>& columns,
                              Make make, After after, double& seconds) {
  std::vector<std::unique_ptr<T>> objects;
  const double start = seconds_now();
  std::vector<int> ids = select_copy(db, sql, owner, columns, make, after, objects);
  seconds = seconds_now() - start;
  return ids_text(ids);
}

// A row as a program without the library's objects would keep it: the id
// and the text of each selected column.
struct PlainRow {
  int id = 0;
  std::array<std::string, 12> column;
};

// The select of `sql` for an owner into plain rows, timed.
std::function<Answer(sqlite3*, int, double&)> plain_select(std::string sql) {
  return [sql](sqlite3* db, int owner, double& seconds) {
    std::vector<PlainRow> rows;
    const double start = seconds_now();
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db, sql.c_str());
    sqlite3_bind_int(stmt, 1, owner);
    const int columns = std::min<int>(sqlite3_column_count(stmt) - 1, std::tuple_size_v<decltype(PlainRow::column)>);
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      PlainRow& row = rows.emplace_back();
      row.id = sqlite3_column_int(stmt, 0);
      for (int c = 0; c < columns; ++c) {
        const unsigned char* text = sqlite3_column_text(stmt, c + 1);
        if (text != nullptr) row.column[static_cast<std::size_t>(c)] = reinterpret_cast<const char*>(text);
      }
    }
    check(rc, db, "step");
    sqlite3_finalize(stmt);
    seconds = seconds_now() - start;
    std::vector<int> ids;
    for (const PlainRow& row : rows) ids.push_back(row.id);
    return ids_text(ids);
  };
}

// The records of every size, owner k + 1 holding those of size k.
template <std::vector<Record> (*Make)(int)>
std::vector<std::pair<int, std::vector<Record>>> owners_of() {
  std::vector<std::pair<int, std::vector<Record>>> owners;
  for (int k = 0; k < kSizeCount; ++k) owners.emplace_back(k + 1, Make(kSizes[k]));
  return owners;
}

// The load of a list of `List` for an owner, timed: the viewer is the
// owner, and load(list, owner id, prototype, viewer) runs it.
template <class List, class Prototype, class Load>
std::function<Answer(int, double&)> timed_list(Load load) {
  return [load](int owner, double& seconds) {
    tlv::UserRecord viewer;
    viewer.set_id(owner);
    const std::string id = std::to_string(owner);
    Prototype prototype;
    return timed_load<List>(seconds, [&](List& list) { return load(list, id.c_str(), prototype, viewer); });
  };
}

ListCase memo_case() {
  ListCase c{"phone memo list (unread memos)", "memo", owners_of<memo_records>, data_text, "/memo/memo", {}, {}, {}, {}};
  c.load = timed_list<tlv::PhoneMemoList, tlv::PhoneMemo>(
      [](auto& list, const char* id, auto& prototype, const tlv::UserRecord& viewer) {
        return list.load(id, prototype, "5", nullptr, nullptr, &viewer);
      });
  const std::string sql =
      "SELECT id, cretime, whom, request, Tel, entry, \"read\", \"open\" FROM memo WHERE owner = ?1 "
      "AND \"read\" <> '1' AND \"open\" <> '1' ORDER BY id";
  c.plain = plain_select(sql);
  c.select = [sql](sqlite3* db, int owner, double& seconds) {
    static const std::vector<Column<tlv::PhoneMemo>> columns = {
        &member<tlv::PhoneMemo, &tlv::PhoneMemo::cretime>,
        &member<tlv::PhoneMemo, &tlv::PhoneMemo::whom>,
        &member<tlv::PhoneMemo, &tlv::PhoneMemo::request>,
        &member<tlv::PhoneMemo, &tlv::PhoneMemo::tel>,
        &member<tlv::PhoneMemo, &tlv::PhoneMemo::entry>,
        &member<tlv::PhoneMemo, &tlv::PhoneMemo::read>,
        &member<tlv::PhoneMemo, &tlv::PhoneMemo::open>};
    tlv::PhoneMemo prototype;
    prototype.set_user_id(std::to_string(owner).c_str());
    return timed_select<tlv::PhoneMemo>(
        db, sql, owner, columns, [&] { return prototype.clone(); }, [](tlv::PhoneMemo&) {}, seconds);
  };
  return c;
}

constexpr const char* kMonthFrom = "20270301";
constexpr const char* kMonthTo = "20270331";

ListCase schedule_case() {
  ListCase c{"schedule entry list of a month", "schedule", owners_of<schedule_records>, schedule_text, "/schedule", {}, {}, {}, {}};
  c.load = timed_list<tlv::ScheduleEntryList, tlv::UserScheduleEntry>(
      [](auto& list, const char* id, auto& prototype, const tlv::UserRecord& viewer) {
        return list.load_range(id, prototype, kMonthFrom, kMonthTo, &viewer, nullptr, nullptr);
      });
  const std::string sql =
      std::string("SELECT id, startdate, enddate, starttime, endtime, event, detail, entry, creuser, level, flag, "
                  "daycolor FROM schedule WHERE owner = ?1 AND startdate <= '") +
      kMonthTo + "' AND enddate >= '" + kMonthFrom + "' ORDER BY startdate, starttime, id";
  c.plain = plain_select(sql);
  c.select = [sql](sqlite3* db, int owner, double& seconds) {
    using E = tlv::UserScheduleEntry;
    static const std::vector<Column<E>> columns = {
        &member<E, &E::startdate>, &member<E, &E::enddate>, &member<E, &E::starttime>, &member<E, &E::endtime>,
        &member<E, &E::event>,     &member<E, &E::detail>,  &member<E, &E::entry>,     &member<E, &E::creuser>,
        &member<E, &E::level>,     &member<E, &E::flag>,    &member<E, &E::daycolor>};
    E prototype;
    prototype.set_owner(std::to_string(owner).c_str());
    return timed_select<E>(
        db, sql, owner, columns,
        [&] { return std::unique_ptr<E>(static_cast<E*>(prototype.new_empty().release())); }, [](E&) {}, seconds);
  };
  return c;
}

ListCase todo_case() {
  ListCase c{"ToDo list (open items by end date)", "todo", owners_of<todo_records>, data_text, "/todo/todo", {}, {}, {}, {}};
  c.load = timed_list<tlv::TodoList, tlv::TodoRecord>(
      [](auto& list, const char* id, auto& prototype, const tlv::UserRecord& viewer) {
        return list.load(id, prototype, nullptr, nullptr, "0", "1", "edate", "1", nullptr, viewer);
      });
  const std::string sql =
      "SELECT id, cretime, edate, subject, memo, important, complete, entry, owninfo FROM todo WHERE owner = ?1 "
      "AND complete <> '1' AND (entry = '0' OR owninfo = '1') "
      "ORDER BY edate = '', CASE WHEN edate = '' THEN cretime ELSE edate END, id";
  c.plain = plain_select(sql);
  c.select = [sql](sqlite3* db, int owner, double& seconds) {
    using T = tlv::TodoRecord;
    static const std::vector<Column<T>> columns = {&member<T, &T::cretime>, &member<T, &T::edate>,
                                                   &member<T, &T::subject>, &member<T, &T::memo>,
                                                   &member<T, &T::important>, &member<T, &T::complete>,
                                                   &member<T, &T::entry>, &member<T, &T::owninfo>};
    T prototype;
    prototype.set_owner(std::to_string(owner).c_str());
    const std::string viewer = std::to_string(owner);
    return timed_select<T>(
        db, sql, owner, columns, [&] { return prototype.clone(); },
        [&](T& t) {
          if (t.entry.as_int() == 0) t.entry.set(viewer.c_str());
        },
        seconds);
  };
  return c;
}

std::string row_text(const tlv::UidlEntry& e) {
  return e.file_name + " " + e.uid + " " + std::to_string(e.seen) + " " + std::to_string(e.is_new) + " " +
         std::to_string(e.deleted) + " " + std::to_string(e.account_id);
}

template <class Entries>
Answer rows_text(const Entries& entries) {
  Answer out;
  for (const tlv::UidlEntry& e : entries) out.push_back(row_text(e));
  return out;
}

// The folder's list as its pages read it (load_uidl, not held), beside the
// same rows selected into the list's plain structs.
ListCase mail_case() {
  ListCase c{"mail folder list (UIDL.log)", "mail", owners_of<mail_records>, uidl_text, "/mail/1/UIDL.log", {}, {}, {}, {}};
  c.load = [](int owner, double& seconds) {
    const std::string id = std::to_string(owner);
    tlv::MailReceiveSession session;
    const double start = seconds_now();
    const int rc = session.load_uidl(id, tlv::kInboxFolder, false);
    seconds = seconds_now() - start;
    if (rc != 0) {
      std::fprintf(stderr, "mail list load failed: %d\n", rc);
      std::exit(1);
    }
    return rows_text(session.entries());
  };
  c.select = [](sqlite3* db, int owner, double& seconds) {
    std::vector<tlv::UidlEntry> rows;
    const double start = seconds_now();
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db,
                             "SELECT file_name, uid, seen, new, deleted, account FROM mail WHERE owner = ?1 "
                             "ORDER BY id",
                             -1, &stmt, nullptr),
          db, "prepare mail");
    sqlite3_bind_int(stmt, 1, owner);
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      tlv::UidlEntry& e = rows.emplace_back();
      e.file_name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      e.uid = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      e.seen = sqlite3_column_int(stmt, 2);
      e.is_new = sqlite3_column_int(stmt, 3);
      e.deleted = sqlite3_column_int(stmt, 4);
      e.account_id = sqlite3_column_int(stmt, 5);
    }
    check(rc, db, "step");
    sqlite3_finalize(stmt);
    seconds = seconds_now() - start;
    return rows_text(rows);
  };
  // The list's own rows are plain structs.
  c.plain = c.select;
  c.integer_columns = {"seen", "new", "deleted", "account"};
  return c;
}

double plain_read(const std::string& path) {
  std::string text;
  const double start = seconds_now();
  platform::read_file(path, text);
  return seconds_now() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// a[i] / b[i] for each round.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

// "median (lowest-highest)".
std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", v[v.size() / 2], v.front(), v.back());
  return text;
}

// Runs `f` reps times; the mean of its own timings.
template <class F>
double mean_of(int reps, F f) {
  double sum = 0;
  for (int i = 0; i < reps; ++i) sum += f();
  return sum / reps;
}

struct Figures {
  std::vector<double> read, load, plain, kept, opened;
};

void run_case(const ListCase& c, const tlv_bench::TempInstallation& inst, int rounds, int only_size) {
  const auto owners = c.build();
  for (const auto& [owner, records] : owners) {
    const std::string path = inst.data(c.file(owner));
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << c.text(records);
  }
  const std::string db_path = inst.base() + "/" + c.table + ".db";
  sqlite3* db = nullptr;
  check(sqlite3_open(db_path.c_str(), &db), db, "open");
  fill_table(db, c.table, owners, c.integer_columns);
  sqlite3_close(db);
  check(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");

  Figures figures[kSizeCount];
  std::size_t kept[kSizeCount] = {};
  for (int k = 0; k < kSizeCount; ++k) {
    if (only_size != 0 && kSizes[k] != only_size) continue;
    double ignored = 0;
    const Answer listed = c.load(k + 1, ignored);
    for (const auto& select : {c.select, c.plain}) {
      const Answer selected = select(db, k + 1, ignored);
      if (listed != selected) {
        std::fprintf(stderr, "%s, %d records: the list gives %zu items, SQLite %zu rows, not the same\n", c.title,
                     kSizes[k], listed.size(), selected.size());
        std::exit(1);
      }
    }
    kept[k] = listed.size();
  }
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < kSizeCount; ++k) {
      if (only_size != 0 && kSizes[k] != only_size) continue;
      const int owner = k + 1;
      const int reps = std::max(1, 10000 / kSizes[k]);
      const std::string path = inst.data(c.file(owner));
      Figures& f = figures[k];
      f.read.push_back(mean_of(reps, [&] { return plain_read(path); }));
      const std::function<void()> runs[] = {[&] {
                                               f.load.push_back(mean_of(reps, [&] {
                                                 double s = 0;
                                                 c.load(owner, s);
                                                 return s;
                                               }));
                                             },
                                             [&] {
                                               f.plain.push_back(mean_of(reps, [&] {
                                                 double s = 0;
                                                 c.plain(db, owner, s);
                                                 return s;
                                               }));
                                             },
                                             [&] {
                                               f.kept.push_back(mean_of(reps, [&] {
                                                 double s = 0;
                                                 c.select(db, owner, s);
                                                 return s;
                                               }));
                                             }};
      // The load, the plain select and the select into objects take turns going first.
      for (int i = 0; i < 3; ++i) runs[(r + i) % 3]();
      f.opened.push_back(mean_of(reps, [&] {
        const double start = seconds_now();
        sqlite3* own = nullptr;
        check(sqlite3_open_v2(db_path.c_str(), &own, SQLITE_OPEN_READONLY, nullptr), own, "open");
        double s = 0;
        c.select(own, owner, s);
        sqlite3_close(own);
        return seconds_now() - start;
      }));
    }
  }
  sqlite3_close(db);

  std::printf("\n%s: medians of %d rounds in ms; ratios of the same round, median (lowest-highest)\n\n", c.title,
              rounds);
  std::printf("| records | items | plain read | list load | SQLite into plain structs | SQLite into the objects | "
              "with open | load / plain structs | load / objects | load / with open | load, x previous size |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  const Figures* previous = nullptr;
  for (int k = 0; k < kSizeCount; ++k) {
    const Figures& f = figures[k];
    if (f.load.empty()) continue;
    const double read = median(f.read) * 1e3;
    const double load = median(f.load) * 1e3;
    const std::string growth = previous != nullptr ? spread(ratios(f.load, previous->load)) : "";
    std::printf("| %d | %zu | %.3f | %.3f (%.1fx read) | %.3f | %.3f | %.3f | %s | %s | %s | %s |\n", kSizes[k],
                kept[k], read, load, load / read, median(f.plain) * 1e3, median(f.kept) * 1e3, median(f.opened) * 1e3,
                spread(ratios(f.load, f.plain)).c_str(), spread(ratios(f.load, f.kept)).c_str(),
                spread(ratios(f.load, f.opened)).c_str(), growth.c_str());
    previous = &f;
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  tlv_bench::TempInstallation inst("list_load_bench");
  fs::create_directories(inst.base() + "/data/tmp");
  std::printf("SQLite %s\n", sqlite3_libversion());
  const std::string only = argc > 2 ? argv[2] : "";
  const int only_size = argc > 3 ? std::atoi(argv[3]) : 0;
  for (const ListCase& c : {memo_case(), schedule_case(), todo_case(), mail_case()}) {
    if (only.empty() || only == c.table) run_case(c, inst, rounds, only_size);
  }
  return 0;
}
