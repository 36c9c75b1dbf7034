#!/usr/bin/python3
"""Makes the engine's frozen Windows-1252 text tables from ICU.

Writes two sources of the platform layer:
  platform/collation_tables.cpp  one 256-entry weight table per language of the language map
  platform/char_classes.cpp      the letter, digit and space classes of every byte

A language's weights come from its CLDR locale: the 256 one-character strings of
Windows-1252 are sorted by ICU's collator at its default strength, ties (characters the
collator holds equal, such as the ignorable controls) broken by byte value; the rank of a
byte in that order is its weight. The tables are made once and committed: index pages and
sort maps store this order, so it must never change under a database, and nothing reads
ICU or a locale at run time.

  make_collation_tables.py          write both sources
  make_collation_tables.py --check  regenerate in memory and fail unless the committed
                                    sources hold the same tables

Needs ICU's Python module (Debian python3-icu), which the system's /usr/bin/python3 has.
"""

import argparse
import os
import sys

try:
    import icu
except ImportError:
    sys.exit("make_collation_tables: ICU's Python module is missing (apt-get install python3-icu)")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COLLATION_SOURCE = os.path.join(ROOT, "platform", "collation_tables.cpp")
CLASSES_SOURCE = os.path.join(ROOT, "platform", "char_classes.cpp")

# The language map, in its order: name, the system's sort-table id, CLDR locale.
LANGUAGES = [
    ("English", 0, "en"),
    ("French", 1, "fr"),
    ("German", 3, "de"),
    ("Italian", 4, "it"),
    ("Dutch", 5, "nl"),
    ("Swedish", 7, "sv"),
    ("Spanish", 8, "es"),
    ("Danish", 9, "da"),
    ("Canadian French", 11, "fr_CA"),
    ("Norwegian", 12, "nb"),
    ("Finnish", 17, "fi"),
    ("Icelandic", 21, "is"),
    ("Faroese", 47, "fo"),
    ("Brazilian", 71, "pt_BR"),
    ("Japanese", 16384, "ja"),
    ("Traditional Chinese", 16896, "zh_Hant"),
    ("Korean", 17408, "ko"),
    ("Arabic", 17920, "ar"),
    ("Hebrew", 18432, "he"),
    ("Russian", 19456, "ru"),
    ("Ukrainian", 19518, "uk"),
    ("Bulgarian", 19528, "bg"),
    ("Gujarati", 21504, "gu"),
    ("Polish", 30762, "pl"),
    ("Hungarian", 30763, "hu"),
    ("Czech", 30776, "cs"),
    ("Slovakian", 30766, "sk"),
    ("Simplified Chinese", 28672, "zh_Hans"),
]

# The six spaces of the C locale: blank, tab, line feed, vertical tab, form feed, return.
C_SPACES = (0x20, 0x09, 0x0A, 0x0B, 0x0C, 0x0D)

LETTER_CATEGORIES = {
    icu.UCharCategory.UPPERCASE_LETTER,
    icu.UCharCategory.LOWERCASE_LETTER,
    icu.UCharCategory.TITLECASE_LETTER,
    icu.UCharCategory.MODIFIER_LETTER,
    icu.UCharCategory.OTHER_LETTER,
}

VERSION_PREFIX = "// Made from ICU "


def char_of(byte):
    """The character of a Windows-1252 byte; the five unassigned bytes stand for the C1
    controls of the same value, as the system's conversion gives them."""
    try:
        return bytes([byte]).decode("cp1252")
    except UnicodeDecodeError:
        return chr(byte)


def version_line():
    return "%s%s (Unicode %s) by scripts/make_collation_tables.py; do not edit.\n" % (
        VERSION_PREFIX, icu.ICU_VERSION, icu.UNICODE_VERSION)


def weights_of(locale):
    collator = icu.Collator.createInstance(icu.Locale(locale))
    valid = collator.getLocale(icu.ULocDataLocaleType.VALID_LOCALE).getName()
    if valid.split("_")[0] != locale.split("_")[0]:
        sys.exit("make_collation_tables: ICU has no collation for %s (gives %r)" % (locale, valid))
    order = sorted(range(256), key=lambda b: (collator.getSortKey(char_of(b)), b))
    weights = [0] * 256
    for rank, byte in enumerate(order):
        weights[byte] = rank
    return weights


def comment_lines(text, width=90):
    lines, line = [], "//"
    for word in text.split(" "):
        if len(line) + 1 + len(word) > width:
            lines.append(line + "\n")
            line = "//"
        line += " " + word
    lines.append(line + "\n")
    return lines


def table_lines(values, indent="    "):
    lines = []
    for row in range(0, 256, 16):
        lines.append(indent + ", ".join("%3d" % v for v in values[row:row + 16]) + ",\n")
    return lines


def collation_source():
    out = [
        "// The collation of each language of the language map: weights[b] is the rank of the\n",
        "// Windows-1252 byte b in the language's order (a permutation of 0..255). Texts compare\n",
        "// by the weights of their bytes, then by length.\n",
        version_line(),
        "#include \"platform/collation_tables.h\"\n",
        "\n",
        "namespace {\n",
    ]
    # Languages whose orders agree share one table.
    tables = []  # (weights, [(name, locale)])
    table_of = {}
    for name, _, locale in LANGUAGES:
        weights = weights_of(locale)
        for index, (known, users) in enumerate(tables):
            if known == weights:
                users.append((name, locale))
                break
        else:
            index = len(tables)
            tables.append((weights, [(name, locale)]))
        table_of[name] = index
    for index, (weights, users) in enumerate(tables):
        out.append("\n")
        out.extend(comment_lines(", ".join("%s (CLDR %s)" % u for u in users)))
        out.append("const u8 kWeights%d[256] = {\n" % index)
        out.extend(table_lines(weights, "    "))
        out.append("};\n")
    out.append("\nconst SortTable kSortTables[] = {\n")
    for name, sort_id, locale in LANGUAGES:
        out.append("    {%d, \"%s\", \"%s\", kWeights%d},\n" % (sort_id, name, locale, table_of[name]))
    out.append("};\n")
    out.append("\n}  // namespace\n")
    out.append("\nconst SortTable* GetSortTables(u32& count) {\n")
    out.append("  count = sizeof(kSortTables) / sizeof(kSortTables[0]);\n")
    out.append("  return kSortTables;\n")
    out.append("}\n")
    return "".join(out)


def classes_source():
    classes = []
    for byte in range(256):
        ch = char_of(byte)
        bits = 0
        category = icu.Char.charType(ch)
        if category in LETTER_CATEGORIES:
            bits |= 1
        if category == icu.UCharCategory.DECIMAL_DIGIT_NUMBER:
            bits |= 2
        if byte in C_SPACES:
            bits |= 4
        classes.append(bits)
    out = [
        "// The character classes of Windows-1252: letters are Unicode's L* categories, digits\n",
        "// its Nd category, spaces the six of the C locale.\n",
        version_line(),
        "#include \"platform/char_classes.h\"\n",
        "\n",
        "const u8 kCharClasses[256] = {\n",
    ]
    out.extend(table_lines(classes, "    "))
    out.append("};\n")
    return "".join(out)


def without_version(text):
    return "".join(l for l in text.splitlines(True) if not l.startswith(VERSION_PREFIX))


def committed_version(text):
    for line in text.splitlines():
        if line.startswith(VERSION_PREFIX):
            return line
    return "(no version line)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="fail unless the committed sources equal what ICU gives")
    args = parser.parse_args()
    made = {COLLATION_SOURCE: collation_source(), CLASSES_SOURCE: classes_source()}
    if not args.check:
        for path, text in made.items():
            with open(path, "w", encoding="ascii") as f:
                f.write(text)
        return 0
    failed = False
    for path, text in made.items():
        try:
            with open(path, encoding="ascii") as f:
                committed = f.read()
        except OSError as e:
            print("make_collation_tables: cannot read %s: %s" % (path, e))
            failed = True
            continue
        # A newer ICU that gives the same tables is no change of the stored order.
        if without_version(committed) != without_version(text):
            print("make_collation_tables: %s differs from what ICU %s gives (committed: %s)"
                  % (os.path.relpath(path, ROOT), icu.ICU_VERSION, committed_version(committed)))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
