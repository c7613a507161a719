// The list loads that pages make, beside a SQLite table of the same records:
// the phone memo list (unread memos), the schedule entry list of one month
// and the ToDo list (open items by end date), each at 100, 1,000, 10,000 and
// 100,000 records, all sizes in every round.
//
// Per list and size it prints the plain read of the data file, the list load,
// and SQLite selecting the same records and copying them into the same
// objects the list holds: once over a connection kept open, and once with
// the open and close of the connection counted, as a program that serves
// one request makes them. The table holds every size's records, one owner
// each, with an index on the owner. Before timing, both give the same ids in
// the same order. Times are medians of the rounds; each ratio is taken
// within a round (the load and the select take turns going first) and
// given as the median with the lowest and highest, since the machine's
// speed varies from round to round.
//
//   list_load_bench [rounds [memo|schedule|todo [records]]]   (11 rounds of
//   all three lists at every size by default; TMPDIR holds the files)
#include <sqlite3.h>

#include <algorithm>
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

// The records as the data file holds them; a schedule entry closes its
// empty lists before its "end".
std::string file_text(const std::vector<Record>& records, bool schedule_lists) {
  std::string out;
  for (const Record& r : records) {
    out += "object " + std::to_string(r.id) + "\r\n";
    for (const auto& [key, value] : r.fields) {
      if (!value.empty()) out += key + "=" + value + "\r\n";
    }
    if (schedule_lists) out += "object dates\r\nend\r\nobject deldates\r\nend\r\nobject otherto\r\nend\r\n";
    out += "end\r\n";
  }
  return out;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

// Creates table `name` (id, owner, then the records' keys as text columns)
// with an index on the owner, and inserts the records of each owner.
void fill_table(sqlite3* db, const char* name, const std::vector<std::pair<int, std::vector<Record>>>& owners) {
  const std::vector<std::pair<std::string, std::string>>& first = owners.front().second.front().fields;
  std::string columns = "id INTEGER, owner INTEGER";
  std::string marks = "?, ?";
  for (const auto& field : first) {
    columns += ", \"" + field.first + "\" TEXT";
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

// One list as the benchmark runs it: its load and the select that gives
// the same objects, each answering the ids it made (checked once) and
// freeing its objects after the clock stopped.
struct ListCase {
  const char* title;
  const char* table;
  std::vector<std::pair<int, std::vector<Record>>> (*build)();
  bool schedule_lists = false;
  const char* file_below_user;  // the data file below the owner's directory
  std::string file(int owner) const { return "user/" + std::to_string(owner) + file_below_user; }
  std::function<std::vector<int>(int owner, double& seconds)> load;
  std::function<std::vector<int>(sqlite3* db, int owner, double& seconds)> select;
};

template <class List, class Run>
std::vector<int> timed_load(double& seconds, Run run) {
  List list;
  const double start = seconds_now();
  const int rc = run(list);
  seconds = seconds_now() - start;
  if (rc != 0) {
    std::fprintf(stderr, "list load failed: %d\n", rc);
    std::exit(1);
  }
  return list_ids(list);
}

template <class T, class Make, class After>
std::vector<int> timed_select(sqlite3* db, const std::string& sql, int owner, const std::vector<Column<T>>& columns,
                              Make make, After after, double& seconds) {
  std::vector<std::unique_ptr<T>> objects;
  const double start = seconds_now();
  std::vector<int> ids = select_copy(db, sql, owner, columns, make, after, objects);
  seconds = seconds_now() - start;
  return ids;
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
std::function<std::vector<int>(int, double&)> timed_list(Load load) {
  return [load](int owner, double& seconds) {
    tlv::UserRecord viewer;
    viewer.set_id(owner);
    const std::string id = std::to_string(owner);
    Prototype prototype;
    return timed_load<List>(seconds, [&](List& list) { return load(list, id.c_str(), prototype, viewer); });
  };
}

ListCase memo_case() {
  ListCase c{"phone memo list (unread memos)", "memo", owners_of<memo_records>, false, "/memo/memo", {}, {}};
  c.load = timed_list<tlv::PhoneMemoList, tlv::PhoneMemo>(
      [](auto& list, const char* id, auto& prototype, const tlv::UserRecord& viewer) {
        return list.load(id, prototype, "5", nullptr, nullptr, &viewer);
      });
  c.select = [](sqlite3* db, int owner, double& seconds) {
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
        db,
        "SELECT id, cretime, whom, request, Tel, entry, \"read\", \"open\" FROM memo WHERE owner = ?1 "
        "AND \"read\" <> '1' AND \"open\" <> '1' ORDER BY id",
        owner, columns, [&] { return prototype.clone(); }, [](tlv::PhoneMemo&) {}, seconds);
  };
  return c;
}

constexpr const char* kMonthFrom = "20270301";
constexpr const char* kMonthTo = "20270331";

ListCase schedule_case() {
  ListCase c{"schedule entry list of a month", "schedule", owners_of<schedule_records>, true, "/schedule", {}, {}};
  c.load = timed_list<tlv::ScheduleEntryList, tlv::UserScheduleEntry>(
      [](auto& list, const char* id, auto& prototype, const tlv::UserRecord& viewer) {
        return list.load_range(id, prototype, kMonthFrom, kMonthTo, &viewer, nullptr, nullptr);
      });
  c.select = [](sqlite3* db, int owner, double& seconds) {
    using E = tlv::UserScheduleEntry;
    static const std::vector<Column<E>> columns = {
        &member<E, &E::startdate>, &member<E, &E::enddate>, &member<E, &E::starttime>, &member<E, &E::endtime>,
        &member<E, &E::event>,     &member<E, &E::detail>,  &member<E, &E::entry>,     &member<E, &E::creuser>,
        &member<E, &E::level>,     &member<E, &E::flag>,    &member<E, &E::daycolor>};
    E prototype;
    prototype.set_owner(std::to_string(owner).c_str());
    return timed_select<E>(
        db,
        std::string("SELECT id, startdate, enddate, starttime, endtime, event, detail, entry, creuser, level, flag, "
                    "daycolor FROM schedule WHERE owner = ?1 AND startdate <= '") +
            kMonthTo + "' AND enddate >= '" + kMonthFrom + "' ORDER BY startdate, starttime, id",
        owner, columns,
        [&] { return std::unique_ptr<E>(static_cast<E*>(prototype.new_empty().release())); }, [](E&) {}, seconds);
  };
  return c;
}

ListCase todo_case() {
  ListCase c{"ToDo list (open items by end date)", "todo", owners_of<todo_records>, false, "/todo/todo", {}, {}};
  c.load = timed_list<tlv::TodoList, tlv::TodoRecord>(
      [](auto& list, const char* id, auto& prototype, const tlv::UserRecord& viewer) {
        return list.load(id, prototype, nullptr, nullptr, "0", "1", "edate", "1", nullptr, viewer);
      });
  c.select = [](sqlite3* db, int owner, double& seconds) {
    using T = tlv::TodoRecord;
    static const std::vector<Column<T>> columns = {&member<T, &T::cretime>, &member<T, &T::edate>,
                                                   &member<T, &T::subject>, &member<T, &T::memo>,
                                                   &member<T, &T::important>, &member<T, &T::complete>,
                                                   &member<T, &T::entry>, &member<T, &T::owninfo>};
    T prototype;
    prototype.set_owner(std::to_string(owner).c_str());
    const std::string viewer = std::to_string(owner);
    return timed_select<T>(
        db,
        "SELECT id, cretime, edate, subject, memo, important, complete, entry, owninfo FROM todo WHERE owner = ?1 "
        "AND complete <> '1' AND (entry = '0' OR owninfo = '1') "
        "ORDER BY edate = '', CASE WHEN edate = '' THEN cretime ELSE edate END, id",
        owner, columns, [&] { return prototype.clone(); },
        [&](T& t) {
          if (t.entry.as_int() == 0) t.entry.set(viewer.c_str());
        },
        seconds);
  };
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
  std::vector<double> read, load, kept, opened;
};

void run_case(const ListCase& c, const tlv_bench::TempInstallation& inst, int rounds, int only_size) {
  const auto owners = c.build();
  for (const auto& [owner, records] : owners) {
    const std::string path = inst.data(c.file(owner));
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << file_text(records, c.schedule_lists);
  }
  const std::string db_path = inst.base() + "/" + c.table + ".db";
  sqlite3* db = nullptr;
  check(sqlite3_open(db_path.c_str(), &db), db, "open");
  fill_table(db, c.table, owners);
  sqlite3_close(db);
  check(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");

  Figures figures[kSizeCount];
  std::size_t kept[kSizeCount] = {};
  for (int k = 0; k < kSizeCount; ++k) {
    if (only_size != 0 && kSizes[k] != only_size) continue;
    double ignored = 0;
    const std::vector<int> listed = c.load(k + 1, ignored);
    const std::vector<int> selected = c.select(db, k + 1, ignored);
    if (listed != selected) {
      std::fprintf(stderr, "%s, %d records: the list gives %zu items, SQLite %zu rows, not the same\n", c.title,
                   kSizes[k], listed.size(), selected.size());
      std::exit(1);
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
      const auto load = [&] {
        f.load.push_back(mean_of(reps, [&] {
          double s = 0;
          c.load(owner, s);
          return s;
        }));
      };
      const auto select = [&] {
        f.kept.push_back(mean_of(reps, [&] {
          double s = 0;
          c.select(db, owner, s);
          return s;
        }));
      };
      // Each goes first in every other round.
      if (r % 2 == 0) {
        load();
        select();
      } else {
        select();
        load();
      }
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
  std::printf("| records | items | plain read | list load | SQLite select + copy | with open | load / SQLite | load / "
              "with open | load, x previous size |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  const Figures* previous = nullptr;
  for (int k = 0; k < kSizeCount; ++k) {
    const Figures& f = figures[k];
    if (f.load.empty()) continue;
    const double read = median(f.read) * 1e3;
    const double load = median(f.load) * 1e3;
    const std::string growth = previous != nullptr ? spread(ratios(f.load, previous->load)) : "";
    std::printf("| %d | %zu | %.3f | %.3f (%.1fx read) | %.3f | %.3f | %s | %s | %s |\n", kSizes[k], kept[k], read,
                load, load / read, median(f.kept) * 1e3, median(f.opened) * 1e3, spread(ratios(f.load, f.kept)).c_str(),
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
  for (const ListCase& c : {memo_case(), schedule_case(), todo_case()}) {
    if (only.empty() || only == c.table) run_case(c, inst, rounds, only_size);
  }
  return 0;
}
