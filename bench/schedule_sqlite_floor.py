#!/usr/bin/env python3
"""The floor for schedule_transaction_bench's durable add: SQLite making the
same changes to the same rows in one transaction, on the same disk.

User 7 adds an entry with participants 8, 9 and 10 and facility 6, whose
schedules hold N entries each: one row is inserted into each of the five
schedules and each schedule's index row (its last id) is updated, all in one
transaction, with synchronous=FULL and a rollback journal (journal_mode=DELETE).
Prints the median milliseconds of an add and the kilobytes it handed to
write calls (the database's and its journal's, from /proc/self/io).

  TMPDIR=/tmp bench/schedule_sqlite_floor.py [N] [ROUNDS]

TMPDIR must lie on the disk the store's benchmark uses, not a memory file
system: the figure is the syncs' cost.
"""
import os
import sqlite3
import statistics
import sys
import tempfile
import time

OWNERS = ["u7", "u8", "u9", "u10", "f6"]


def entry(i, owner):
    date = "2027%02d%02d" % (1 + i % 12, 1 + i % 28)
    return (i, date, date, "0900", "1000", "meeting %d" % i, "about the plan of week %d" % (i % 52), owner, owner)


def lay_out(db, n):
    for o in OWNERS:
        db.execute(
            "create table sch_%s (id integer primary key, startdate, enddate, starttime, endtime, event, detail,"
            " entry, creuser, otherto, otherscheduleid)" % o
        )
        db.execute("create table idx_%s (id integer primary key, lastid)" % o)
        db.executemany(
            "insert into sch_%s values (?, ?, ?, ?, ?, ?, ?, ?, ?, '', '')" % o, [entry(i, o) for i in range(1, n + 1)]
        )
        db.execute("insert into idx_%s values (1, ?)" % o, (n,))
    db.commit()


def add(db, next_id):
    with db:  # one transaction
        for o in OWNERS:
            db.execute(
                "insert into sch_%s values (?, '20270510', '20270510', '1000', '1100', 'review', 'the plan',"
                " 'u7', 'u7', '8,9,10', '')" % o,
                (next_id,),
            )
            db.execute("update idx_%s set lastid = ? where id = 1" % o, (next_id,))


def bytes_written():
    with open("/proc/self/io") as io:
        for line in io:
            key, value = line.split(":")
            if key == "wchar":
                return int(value)
    return 0


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    with tempfile.TemporaryDirectory() as d:
        db = sqlite3.connect(os.path.join(d, "schedule.db"), isolation_level=None)
        db.execute("pragma journal_mode=delete")
        db.execute("pragma synchronous=full")
        db.isolation_level = ""
        lay_out(db, n)
        times = []
        written = []
        for r in range(rounds):
            w0 = bytes_written()
            t0 = time.perf_counter()
            add(db, n + 1 + r)
            times.append((time.perf_counter() - t0) * 1000)
            written.append(bytes_written() - w0)
        db.close()
    print(
        "sqlite add at %d entries: %.2f ms, %.1f KB written (medians of %d)"
        % (n, statistics.median(times), statistics.median(written) / 1024, rounds)
    )


if __name__ == "__main__":
    main()
