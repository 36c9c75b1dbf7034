/*
 * Checks the Blowfish cipher against published vectors, its own inverse, the key-length rules and,
 * where possible, the openssl command. Most tests go through one path: hex text becomes bytes, the
 * bytes become a key object, and a fresh cipher made for one direction transforms a copy of the
 * data in place. Because a cipher is built anew for each of those calls, no key schedule carries
 * over between checks. The remaining tests look at the objects themselves: equality, wiping on
 * destruction, the general factory, and the key's ownership of its bytes.
 */
#include "foundation/fbl_blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "foundation/fbl_encryption.h"
#include "foundation/fbl_encryption_key.h"
#include "tests/support/blowfish_vectors.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time, so "F0E1" gives F0, E1. A lone last digit is dropped, and std::stoi
// throws if a pair does not start with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return b;
}

// The digits must be upper case because results are compared as text with the vector tables. The
// buffer holds two digits and the terminator that snprintf writes.
std::string ToHex(const Bytes& b) {
  std::string s;
  char t[3];
  for (unsigned char c : b) {
    std::snprintf(t, sizeof t, "%02X", c);
    s += t;
  }
  return s;
}

FBL_TSharablePtr<FBL_EncryptionKey> Key(const Bytes& k) {
  return new FBL_EncryptionKey(k.data(), u32(k.size()));
}

// The data is taken by value because ProcessBlock overwrites its buffer. The caller's bytes stay
// intact and can be compared with the result afterwards.
Bytes Cipher(FBL_Encryption::Direction dir, const Bytes& key, Bytes data) {
  FBL_TSharablePtr<FBL_Encryption> c = FBL_CreateBlowFish(Key(key), dir);
  c->ProcessBlock(data.data(), u32(data.size()));
  return data;
}

}  // namespace

// The published electronic-codebook test set: key, plaintext, ciphertext.
TEST(Blowfish, PublishedEcbVectors) {
  for (const auto& v : kBlowfishEcbVectors) {
    Bytes key = FromHex(v[0]);
    Bytes cipher = Cipher(FBL_Encryption::kEncrypt, key, FromHex(v[1]));
    EXPECT_EQ(ToHex(cipher), v[2]) << "key " << v[0];
    // Decrypting the computed ciphertext, not the table's, checks that the two directions undo
    // each other even if the line above has failed.
    EXPECT_EQ(ToHex(Cipher(FBL_Encryption::kDecrypt, key, cipher)), v[1]) << "key " << v[0];
  }
}

// The published variable-key set: the first n bytes of one key, n = 1..24, on one block.
TEST(Blowfish, PublishedVariableKeyVectors) {
  const Bytes key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* const expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  for (size_t n = 1; n <= 24; ++n) {
    // A prefix of the long key: n = 1 gives F0 alone, n = 2 gives F0 E1, and n = 24 the whole key.
    // The expected entry is at n - 1.
    Bytes k(key.begin(), key.begin() + n);
    EXPECT_EQ(ToHex(Cipher(FBL_Encryption::kEncrypt, k, FromHex("FEDCBA9876543210"))),
              expected[n - 1])
        << n << " key bytes";
  }
}

TEST(Blowfish, KeyLengthsAndLongKeys) {
  EXPECT_EQ(FBL_Blowfish::KeyLength(0), 1u);
  EXPECT_EQ(FBL_Blowfish::KeyLength(16), 16u);
  EXPECT_EQ(FBL_Blowfish::KeyLength(72), 72u);
  EXPECT_EQ(FBL_Blowfish::KeyLength(100), 72u);

  // Bytes past the 72nd change nothing; the 72nd does.
  Bytes k72(72), k100(100), k71(72);
  // The bytes wrap modulo 256. Byte 71 is 71 * 7 + 1 = 498, stored as 0xF2, and the first byte
  // past the limit, byte 72, is 0xF9, so the ignored tail is not just zeros.
  for (size_t i = 0; i < k100.size(); ++i) k100[i] = static_cast<unsigned char>(i * 7 + 1);
  std::copy(k100.begin(), k100.begin() + 72, k72.begin());
  k71 = k72;
  // Index 71 is the 72nd byte, the last one that counts. Flipping its lowest bit turns 0xF2 into
  // 0xF3, and even that must change the ciphertext.
  k71[71] ^= 1;
  const Bytes block = FromHex("0011223344556677");
  EXPECT_EQ(Cipher(FBL_Encryption::kEncrypt, k100, block),
            Cipher(FBL_Encryption::kEncrypt, k72, block));
  EXPECT_NE(Cipher(FBL_Encryption::kEncrypt, k71, block),
            Cipher(FBL_Encryption::kEncrypt, k72, block));
}

TEST(Blowfish, EmptyKeyActsAsOneZeroByte) {
  const Bytes block = FromHex("0123456789ABCDEF");
  Bytes empty = Cipher(FBL_Encryption::kEncrypt, Bytes{}, block);
  EXPECT_EQ(empty, Cipher(FBL_Encryption::kEncrypt, Bytes{0}, block));
  EXPECT_EQ(empty, Cipher(FBL_Encryption::kEncrypt, FromHex("0000000000000000"), block));
  FBL_TSharablePtr<FBL_Encryption> nullKey = FBL_CreateBlowFish(nullptr, FBL_Encryption::kEncrypt);
  // ProcessBlock works in place, so it gets a copy and the original block stays as it was.
  Bytes b = block;
  nullKey->ProcessBlock(b.data(), 8);
  EXPECT_EQ(b, empty);
}

TEST(Blowfish, OnlyWholeBlocksAreProcessed) {
  const Bytes key = FromHex("A1B2C3D4E5F60718");
  // Twenty bytes are two whole 8-byte blocks and a tail of four, which must come out unchanged.
  Bytes data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  Bytes out = Cipher(FBL_Encryption::kEncrypt, key, data);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(data.begin() + 16, data.end()));
  for (int b = 0; b < 2; ++b) {  // each block on its own (ECB)
    Bytes one(data.begin() + 8 * b, data.begin() + 8 * b + 8);
    EXPECT_EQ(Bytes(out.begin() + 8 * b, out.begin() + 8 * b + 8),
              Cipher(FBL_Encryption::kEncrypt, key, one));
  }
  // The untouched tail also passes through decryption unchanged, so the whole buffer of 20 bytes
  // compares equal.
  EXPECT_EQ(Cipher(FBL_Encryption::kDecrypt, key, out), data);
  // Seven bytes are less than one block, so the cipher has nothing to do and the output equals the
  // input.
  Bytes seven(data.begin(), data.begin() + 7);
  EXPECT_EQ(Cipher(FBL_Encryption::kEncrypt, key, seven), seven);
  EXPECT_EQ(Cipher(FBL_Encryption::kEncrypt, key, Bytes{}), Bytes{});
}

TEST(Blowfish, RoundTripOfRandomBuffers) {
  // The fixed seed makes the same keys and data come up on every run, so a failure can be
  // repeated.
  std::mt19937 rng(3);
  for (u32 len : {8u, 9u, 63u, 4096u, 4099u}) {
    // Key lengths run from 1 to 56 bytes. The data lengths 9, 63 and 4099 leave tails of 1, 7 and
    // 3 bytes after the last whole block.
    Bytes key(1 + rng() % 56), data(len);
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    Bytes enc = Cipher(FBL_Encryption::kEncrypt, key, data);
    EXPECT_NE(enc, data);
    EXPECT_EQ(Cipher(FBL_Encryption::kDecrypt, key, enc), data) << len;
  }
}

TEST(Blowfish, WordLevelBlockMatchesByteLevelBlock) {
  FBL_TSharablePtr<FBL_EncryptionKey> key = Key(FromHex("0123456789ABCDEF"));
  FBL_BlowfishEncryption c(key);
  c.AddRef();  // on the stack: keep pointers taken below from deleting it
  // Each input word has four equal bytes, so it reads the same in either byte order. Only the
  // output words show how bytes are placed in a word.
  const u32 in[2] = {0x11111111, 0x11111111};
  u32 out[2];
  c.Crypt_block(in, out);
  EXPECT_EQ(out[0], 0x61F9C380u);
  EXPECT_EQ(out[1], 0x2281B096u);
  EXPECT_EQ(c.GetBlockSize(), 8u);
}

TEST(Blowfish, EqualityFollowsTheKeySchedule) {
  FBL_TSharablePtr<FBL_EncryptionKey> k1 = Key(FromHex("0102030405"));
  // A second object with the same bytes as k1, so that equality cannot come from comparing key
  // pointers.
  FBL_TSharablePtr<FBL_EncryptionKey> k1again = Key(FromHex("0102030405"));
  FBL_TSharablePtr<FBL_EncryptionKey> k2 = Key(FromHex("0102030406"));
  FBL_TSharablePtr<FBL_Encryption> e1 = FBL_CreateBlowFish(k1, FBL_Encryption::kEncrypt);
  FBL_TSharablePtr<FBL_Encryption> e1b = FBL_CreateBlowFish(k1again, FBL_Encryption::kEncrypt);
  FBL_TSharablePtr<FBL_Encryption> d1 = FBL_CreateBlowFish(k1, FBL_Encryption::kDecrypt);
  FBL_TSharablePtr<FBL_Encryption> d1b = FBL_CreateBlowFish(k1again, FBL_Encryption::kDecrypt);
  FBL_TSharablePtr<FBL_Encryption> e2 = FBL_CreateBlowFish(k2, FBL_Encryption::kEncrypt);
  EXPECT_TRUE(e1->IsEqual(e1b));
  EXPECT_TRUE(d1->IsEqual(d1b));
  EXPECT_FALSE(e1->IsEqual(d1));  // the decryptor's P-array is reversed
  EXPECT_FALSE(e1->IsEqual(e2));
  EXPECT_FALSE(e1->IsEqual(nullptr));
  // The casts pin the concrete class that the factory picks for each direction.
  EXPECT_NE(dynamic_cast<FBL_BlowfishEncryption*>(e1.get()), nullptr);
  EXPECT_NE(dynamic_cast<FBL_BlowfishDecryption*>(d1.get()), nullptr);
  EXPECT_EQ(d1->GetDirection(), FBL_Encryption::kDecrypt);
}

TEST(Blowfish, SubkeysAreWipedOnDestruction) {
  // The storage starts as zeros, so non-zero bytes counted later come from the constructor. The
  // array outlives the object, which lets the test look at the bytes after the destructor has run;
  // alignas makes it fit for placement new.
  alignas(FBL_BlowfishEncryption) unsigned char storage[sizeof(FBL_BlowfishEncryption)] = {};
  auto nonZero = [&] {
    return std::count_if(storage, storage + sizeof storage, [](unsigned char b) { return b != 0; });
  };
  auto* cipher = new (storage) FBL_BlowfishEncryption(Key(FromHex("0123456789ABCDEF")));
  // The schedule is 1042 words, or 4168 bytes. About one byte in 256 is zero by chance, which
  // leaves some 4150 non-zero, so 4000 is a bound with room to spare.
  EXPECT_GT(nonZero(), 4000);  // 18 + 1024 words of key schedule
  cipher->~FBL_BlowfishEncryption();
  EXPECT_LT(nonZero(), 32);  // what stays is the object's header, no key material
}

TEST(Encryptor, FactoryAndExampleString) {
  FBL_TSharablePtr<FBL_EncryptionKey> key = Key(FromHex("0011223344"));
  EXPECT_EQ(FBL_CreateEncryptor(FBL_EncryptionTypes(2), key, FBL_Encryption::kEncrypt), nullptr);
  // Unlike FBL_CreateBlowFish, which accepts a null key, this factory returns null for one, as it
  // does for an unknown type.
  EXPECT_EQ(FBL_CreateEncryptor(kFBL_Blowfish, nullptr, FBL_Encryption::kEncrypt), nullptr);

  FBL_TSharablePtr<FBL_Encryption> enc =
      FBL_CreateEncryptor(kFBL_Blowfish, key, FBL_Encryption::kEncrypt);
  FBL_TSharablePtr<FBL_Encryption> dec =
      FBL_CreateEncryptor(kFBL_Blowfish, key, FBL_Encryption::kDecrypt);
  ASSERT_TRUE(enc);
  ASSERT_TRUE(dec);
  // The single reference is the one held by enc; a count of 2 would mean that the object is never
  // freed.
  EXPECT_EQ(enc->GetRefCount(), 1u);
  EXPECT_EQ(dec->GetExampleString(), nullptr);
  ASSERT_NE(enc->GetExampleString(), nullptr);
  std::string example = enc->GetExampleString();
  // Sixteen hex digits are one 8-byte block.
  ASSERT_EQ(example.size(), 16u);
  EXPECT_EQ(example.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  // The example is the check block enciphered: deciphering it gives one fixed block,
  // the same for every key.
  Bytes block = FromHex(example);
  dec->ProcessBlock(block.data(), 8);
  FBL_TSharablePtr<FBL_EncryptionKey> other = Key(FromHex("FFEEDDCCBBAA"));
  FBL_TSharablePtr<FBL_Encryption> enc2 =
      FBL_CreateEncryptor(kFBL_Blowfish, other, FBL_Encryption::kEncrypt);
  FBL_TSharablePtr<FBL_Encryption> dec2 =
      FBL_CreateEncryptor(kFBL_Blowfish, other, FBL_Encryption::kDecrypt);
  EXPECT_NE(std::string(enc2->GetExampleString()), example);
  Bytes block2 = FromHex(enc2->GetExampleString());
  dec2->ProcessBlock(block2.data(), 8);
  EXPECT_EQ(block, block2);
}

TEST(Encryptor, KeyCopiesItsBytes) {
  unsigned char raw[4] = {1, 2, 3, 4};
  FBL_TSharablePtr<FBL_EncryptionKey> key = new FBL_EncryptionKey(raw, 4);
  // Changing the source after construction shows whether the key kept a pointer or a copy.
  raw[0] = 9;
  EXPECT_EQ(key->GetLength(), 4u);
  EXPECT_EQ(key->GetKey()[0], 1);
  // With no bytes to copy, the given length of 5 is dropped and the key is empty.
  FBL_TSharablePtr<FBL_EncryptionKey> empty = new FBL_EncryptionKey(nullptr, 5);
  EXPECT_EQ(empty->GetLength(), 0u);
}

// An independent implementation: openssl's, when the machine has it. Keys whose length
// divides 16 are written out to 16 bytes, which gives the same key schedule.
TEST(Blowfish, AgreesWithOpenssl) {
  namespace fs = std::filesystem;
  // The random suffix keeps test processes running at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("qrn_bf_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  // A trial run on empty input: a non-zero status covers both a missing program and one without
  // this cipher.
  const std::string probe =
      "openssl enc -bf-ecb -nopad -provider legacy -provider default -K "
      "00000000000000000000000000000000 -in /dev/null -out /dev/null 2>/dev/null";
  if (std::system(probe.c_str()) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "openssl with Blowfish is not available";
  }
  std::mt19937 rng(99);
  for (size_t keyLen : {1u, 2u, 4u, 8u, 16u}) {
    // With -nopad openssl takes only whole blocks, so the length is a multiple of 8, from 8 to 512
    // bytes.
    Bytes key(keyLen), data(8 * (1 + rng() % 64));
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    std::string keyHex;
    // A 4-byte key is written four times, giving the 32 hex digits of a 16-byte key.
    for (size_t i = 0; i < 16 / keyLen; ++i) keyHex += ToHex(key);
    // The stream is a temporary that closes at the end of this statement, so the data is on disk
    // before openssl reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string cmd = "openssl enc -bf-ecb -nopad -provider legacy -provider default -K " +
                            keyHex + " -in " + in + " -out " + out + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Cipher(FBL_Encryption::kEncrypt, key, data), theirs) << keyLen << " key bytes";
  }
  fs::remove_all(dir);
}
