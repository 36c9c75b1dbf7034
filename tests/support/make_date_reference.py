#!/usr/bin/python3
"""Writes tests/support/date_reference.h: what Python's datetime says of the calendar,
for the date arithmetic tests.

- For each century of the years 200 to 9999, an FNV-1a hash over every day in order
  of: day number (toordinal() + 365), weekday (0 Monday), day of the week (1 Sunday),
  day of the year and quarter, each as 4 bytes least significant first.
- The week of the year of each day from 24 December to 8 January around every New
  Year 1995 to 2010, with weeks starting on Sunday and on Monday: week 1 is the first
  week with four days or more in the year, days before it are week 0, and weeks count
  on to the year's end. The Monday column is checked against isocalendar() wherever
  the ISO year is the calendar year.

Run once: /usr/bin/python3 tests/support/make_date_reference.py > tests/support/date_reference.h
"""
import datetime

FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def fnv(h, value):
    for i in range(4):
        h ^= (value >> (8 * i)) & 0xFF
        h = (h * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def century_hashes():
    out = []
    for century in range(2, 100):
        h = FNV_OFFSET
        d = datetime.date(century * 100, 1, 1)
        end = datetime.date(century * 100 + 99, 12, 31)
        one = datetime.timedelta(days=1)
        while True:
            yday = d.timetuple().tm_yday
            for v in (d.toordinal() + 365, d.weekday(), (d.weekday() + 1) % 7 + 1, yday,
                      (d.month + 2) // 3):
                h = fnv(h, v)
            if d == end:
                break
            d += one
        out.append(h)
    return out


def week(d, first_weekday):
    """first_weekday in Python's numbering: 0 Monday, 6 Sunday."""
    jan1 = datetime.date(d.year, 1, 1)
    start = jan1 - datetime.timedelta(days=(jan1.weekday() - first_weekday) % 7)
    days_in_year = 7 - (jan1 - start).days
    week1 = start if days_in_year >= 4 else start + datetime.timedelta(days=7)
    if d < week1:
        return 0
    return (d - week1).days // 7 + 1


def weeks():
    rows = []
    for year in range(1995, 2011):
        d = datetime.date(year - 1, 12, 24)
        while d <= datetime.date(year, 1, 8):
            sunday, monday = week(d, 6), week(d, 0)
            iso = d.isocalendar()
            if iso[0] == d.year:
                assert iso[1] == monday, d
            rows.append((d.year, d.month, d.day, sunday, monday))
            d += datetime.timedelta(days=1)
    return rows


def main():
    print("// Written by tests/support/make_date_reference.py from Python's datetime; do not edit.")
    print("#pragma once")
    print()
    print("#include <cstdint>")
    print()
    print("// FNV-1a over every day of the centuries 2 (years 200-299) to 99, in order.")
    print("constexpr uint64_t kDateCenturyHashes[] = {")
    hashes = century_hashes()
    for i in range(0, len(hashes), 3):
        print("    " + " ".join("0x%016XULL," % h for h in hashes[i:i + 3]))
    print("};")
    print()
    print("struct DateWeekRow {")
    print("  int32_t year;")
    print("  uint16_t month, day;")
    print("  uint8_t sundayWeek, mondayWeek;")
    print("};")
    print("constexpr DateWeekRow kDateWeeks[] = {")
    rows = weeks()
    for i in range(0, len(rows), 4):
        print("    " + " ".join("{%d, %d, %d, %d, %d}," % r for r in rows[i:i + 4]))
    print("};")


main()
