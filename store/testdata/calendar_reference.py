"""Reference calendar lines for store/dates_test.cc, from Python's datetime
and calendar modules. Usage: calendar_reference.py OUTPUT FIRST_YEAR LAST_YEAR

Line kinds (all dates YYYYMMDD, weekdays 0 = Sunday):
  D date weekday in_last_week week_of_month
  A date n date+n weekday(date+n)              days added
  B date other days_from_date_to_other         days between
  N date n months_added                        months added, day clamped
  T datetime n datetime+n_minutes              (YYYYMMDDhhmm)
  C date 0|-1                                  validity of a date text
  M year month length sunday_grid monday_grid  42 cells each, 0 past the month
"""
import calendar
import datetime
import sys

out_path, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
lines = []


def ymd(d):
    return f"{d.year:04d}{d.month:02d}{d.day:02d}"


def weekday(d):
    return d.isoweekday() % 7


def add_months(d, n):
    y, m = divmod(d.year * 12 + d.month - 1 + n, 12)
    m += 1
    return f"{y:04d}{m:02d}{min(d.day, calendar.monthrange(y, m)[1]):02d}"


def grid(year, month, firstweekday):
    cells = []
    for week in calendar.Calendar(firstweekday).monthdatescalendar(year, month):
        cells += [int(ymd(d)) for d in week]
    return cells + [0] * (42 - len(cells))


anchors = [datetime.date(1900, 1, 1), datetime.date(2000, 2, 29), datetime.date(2100, 12, 31)]
day = datetime.date(first, 1, 1)
end = datetime.date(last, 12, 31)
one = datetime.timedelta(days=1)
while day <= end:
    d = ymd(day)
    last_week = (day + datetime.timedelta(days=7)).month != day.month
    lines.append(f"D {d} {weekday(day)} {int(last_week)} {(day.day + 6) // 7}")
    for n in (1, -1, 30, -30, 365, -1000, 40000):
        r = day + datetime.timedelta(days=n)
        lines.append(f"A {d} {n} {ymd(r)} {weekday(r)}")
    for a in anchors:
        lines.append(f"B {d} {ymd(a)} {(a - day).days}")
    for n in (1, -1, 12, -13, 25, -600):
        lines.append(f"N {d} {n} {add_months(day, n)}")
    for hm, n in (((23, 50), 20), ((0, 5), -10), ((12, 0), 1500), ((0, 0), -1441)):
        t = datetime.datetime(day.year, day.month, day.day, *hm)
        r = t + datetime.timedelta(minutes=n)
        lines.append(f"T {d}{hm[0]:02d}{hm[1]:02d} {n} {r.strftime('%Y%m%d%H%M')}")
    day += one

for year in range(first, last + 1):
    for month in range(0, 14):
        for dd in (0, 1, 28, 29, 30, 31, 32):
            try:
                datetime.date(year, month, dd)
                ok = 0
            except ValueError:
                ok = -1
            lines.append(f"C {year:04d}{month:02d}{dd:02d} {ok}")
    for month in range(1, 13):
        length = calendar.monthrange(year, month)[1]
        sun = " ".join(map(str, grid(year, month, calendar.SUNDAY)))
        mon = " ".join(map(str, grid(year, month, calendar.MONDAY)))
        lines.append(f"M {year} {month} {length} {sun} {mon}")

with open(out_path, "w") as f:
    f.write("\n".join(lines) + "\n")
