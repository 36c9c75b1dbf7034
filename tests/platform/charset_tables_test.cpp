// The Mac OS Roman <-> Windows-1252 tables: the stored files' table byte for byte, exact
// inverses of each other over 0x80-0xFF, bytes below 0x80 left alone, and the C
// library's converter between the two sets agreeing but for three bytes.
#include <gtest/gtest.h>

#include <iconv.h>

#include <map>
#include <set>
#include <string>

#include "platform/charset_tables.h"

namespace {

// The table stored files were made with: the Windows-1252 byte of each Mac OS Roman
// byte from 0x80 on.
const u8 kStoredMacWin[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0x86, 0xB0, 0xA2, 0xA3, 0xA7, 0x95, 0xB6, 0xDF, 0xAE, 0xA9, 0x99, 0xB4, 0xA8, 0x8D, 0xC6, 0xD8,
    0x90, 0xB1, 0x8F, 0x8E, 0xA5, 0xB5, 0xF0, 0xDD, 0xDE, 0xFE, 0x8A, 0xAA, 0xBA, 0xFD, 0xE6, 0xF8,
    0xBF, 0xA1, 0xAC, 0xAF, 0x83, 0xBC, 0xD0, 0xAB, 0xBB, 0x85, 0xA0, 0xC0, 0xC3, 0xD5, 0x8C, 0x9C,
    0xAD, 0x97, 0x93, 0x94, 0x91, 0x92, 0xF7, 0xD7, 0xFF, 0x9F, 0x9E, 0xA4, 0x8B, 0x9B, 0x80, 0x81,
    0x87, 0xB7, 0x82, 0x84, 0x89, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
    0x9D, 0xD2, 0xDA, 0xDB, 0xD9, 0xA6, 0x88, 0x98, 0x96, 0x9A, 0xB2, 0xBE, 0xB8, 0xBD, 0xB3, 0xB9,
};

TEST(CharsetTables, MacToWinIsTheStoredFilesTable) {
  for (u32 i = 0; i < 128; ++i) EXPECT_EQ(FBL_MAC_WIN[i], kStoredMacWin[i]) << "Mac byte " << 0x80 + i;
}

TEST(CharsetTables, BothAreBijectionsAndExactInverses) {
  std::set<u8> macWin(FBL_MAC_WIN, FBL_MAC_WIN + 128), winMac(FBL_WIN_MAC, FBL_WIN_MAC + 128);
  EXPECT_EQ(macWin.size(), 128u);
  EXPECT_EQ(winMac.size(), 128u);
  EXPECT_GE(*macWin.begin(), 0x80);
  EXPECT_GE(*winMac.begin(), 0x80);
  for (u32 i = 0; i < 128; ++i) {
    EXPECT_EQ(FBL_WIN_MAC[FBL_MAC_WIN[i] - 0x80], 0x80 + i);
    EXPECT_EQ(FBL_MAC_WIN[FBL_WIN_MAC[i] - 0x80], 0x80 + i);
  }
}

TEST(CharsetTables, TextTravelsToTheOtherSetAndBack) {
  std::string all(256, '\0');
  for (u32 b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  std::string stored = all;
  FBL_WinToMac(stored.data(), stored.data(), 256);
  EXPECT_EQ(stored.substr(0, 128), all.substr(0, 128));
  // Windows-1252 e acute is Mac OS Roman 0x8E.
  EXPECT_EQ(static_cast<u8>(stored[0xE9]), 0x8E);
  std::string back(256, '\0');
  FBL_MacToWin(stored.data(), back.data(), 256);
  EXPECT_EQ(back, all);
}

// Against the C library's own converter from Mac OS Roman to Windows-1252: every
// character both sets have maps to its Windows-1252 byte, but for the three bytes the
// stored files took otherwise (0xD0 en dash kept as a soft hyphen, 0xDB as the currency
// sign, 0xF8 macron as an en dash); the characters Windows-1252 lacks took free bytes.
TEST(CharsetTables, MacToWinIsTheCodecsMappingButForThreeBytes) {
  iconv_t codec = iconv_open("CP1252", "MACINTOSH");
  ASSERT_NE(codec, reinterpret_cast<iconv_t>(-1));
  const std::map<u32, u8> taken = {{0xD0, 0xAD}, {0xDB, 0xA4}, {0xF8, 0x96}};
  u32 shared = 0;
  for (u32 mac = 0x80; mac <= 0xFF; ++mac) {
    char in = static_cast<char>(mac), out = 0;
    char* from = &in;
    char* to = &out;
    size_t inLeft = 1, outLeft = 1;
    iconv(codec, nullptr, nullptr, nullptr, nullptr);
    if (iconv(codec, &from, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) continue;
    ++shared;
    const auto it = taken.find(mac);
    const u8 want = it != taken.end() ? it->second : static_cast<u8>(out);
    EXPECT_EQ(FBL_MAC_WIN[mac - 0x80], want) << "Mac byte " << mac;
    if (it != taken.end()) {
      EXPECT_NE(static_cast<u8>(out), it->second) << "Mac byte " << mac;
    }
  }
  iconv_close(codec);
  // Most of the set is shared.
  EXPECT_GT(shared, 100u);
}

}  // namespace
