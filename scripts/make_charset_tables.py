#!/usr/bin/python3
"""Makes the engine's frozen Mac OS Roman <-> Windows-1252 tables.

Writes platform/charset_tables.cpp: FBL_MAC_WIN (a Mac OS Roman byte of 0x80 and above
to its Windows-1252 byte) and FBL_WIN_MAC, its exact inverse. A data file of the other
byte order keeps the text of string and text fields, and their index keys, in Mac OS
Roman; the tables bring it to the host's Windows-1252 on read and back on write, so both
must be bijections of 0x80-0xFF and stay as stored files were made with them.

Every Mac OS Roman character that Windows-1252 has maps to its Windows-1252 byte (as
Python's mac_roman and cp1252 codecs give them), with 0xDB read as the currency sign and
two bytes kept where the files' tables put them (0xD0 -> 0xAD, 0xF8 -> 0x96); the
characters Windows-1252 lacks take the bytes listed in LACKING.

  make_charset_tables.py          write the source
  make_charset_tables.py --check  regenerate in memory and fail unless the committed
                                  source holds the same tables
"""

import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "platform", "charset_tables.cpp")

# Mac OS Roman bytes read otherwise than the codec reads them.
READ_AS = {0xDB: "\u00a4"}
# Mac OS Roman bytes whose Windows-1252 byte is not the codec's.
KEPT = {0xD0: 0xAD, 0xF8: 0x96}
# The Mac OS Roman characters Windows-1252 lacks, and the bytes they take.
LACKING = {
    0xAD: 0x8D, 0xB0: 0x90, 0xB2: 0x8F, 0xB3: 0x8E, 0xB6: 0xF0, 0xB7: 0xDD, 0xB8: 0xDE,
    0xB9: 0xFE, 0xBA: 0x8A, 0xBD: 0xFD, 0xC3: 0xAF, 0xC5: 0xBC, 0xC6: 0xD0, 0xD7: 0xD7,
    0xDA: 0x9E, 0xDE: 0x80, 0xDF: 0x81, 0xF0: 0x9D, 0xF5: 0xA6, 0xF9: 0x9A, 0xFA: 0xB2,
    0xFB: 0xBE, 0xFD: 0xBD, 0xFE: 0xB3, 0xFF: 0xB9,
}


def mac_to_win():
    table = []
    for b in range(0x80, 0x100):
        if b in KEPT:
            table.append(KEPT[b])
            continue
        ch = READ_AS.get(b, bytes([b]).decode("mac_roman"))
        try:
            w = ch.encode("cp1252")[0]
        except UnicodeEncodeError:
            if b not in LACKING:
                sys.exit("make_charset_tables: no byte for Mac OS Roman 0x%02X" % b)
            w = LACKING[b]
        else:
            if b in LACKING:
                sys.exit("make_charset_tables: Mac OS Roman 0x%02X is listed as lacking" % b)
        table.append(w)
    if sorted(table) != list(range(0x80, 0x100)):
        sys.exit("make_charset_tables: the table is not a bijection of 0x80-0xFF")
    return table


def rows(table):
    out = []
    for i in range(0, 128, 16):
        out.append("    " + ", ".join("0x%02X" % v for v in table[i:i + 16]) + ",  // 0x%02X" % (0x80 + i))
    return "\n".join(out)


def source():
    mw = mac_to_win()
    wm = [0] * 128
    for i, w in enumerate(mw):
        wm[w - 0x80] = 0x80 + i
    return """// The Mac OS Roman <-> Windows-1252 tables, indexed by byte - 0x80.
// Made by scripts/make_charset_tables.py; do not edit.
#include "platform/charset_tables.h"

const u8 FBL_MAC_WIN[128] = {
%s
};

const u8 FBL_WIN_MAC[128] = {
%s
};
""" % (rows(mw), rows(wm))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    text = source()
    if args.check:
        with open(SOURCE, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("make_charset_tables: platform/charset_tables.cpp differs from what the script makes")
        return
    with open(SOURCE, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
