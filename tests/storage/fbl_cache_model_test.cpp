// Random reads, writes, size changes, flushes, merges and evictions of several files
// through one small cache, checked against plain byte vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <algorithm>
#include <vector>

#include "foundation/fbl_blowfish.h"
#include "foundation/fbl_encryption_key.h"
#include "foundation/fbl_errors.h"
#include "storage/fbl_cache.h"
#include "tests/support/memory_file.h"
#include "tests/support/test_cipher.h"

namespace {

// Chooses the encryptor and decryptor that SetUp gives each file. kNone leaves the files plain,
// which also selects the strict checks: exact length and zeros in every gap.
enum class Cipher { kNone, kTest, kBlowfish };

struct Config {
  u32 cacheSize;
  Cipher cipher;
};

// Builds the label used both as the test's name suffix and in failure output, so {102400, kTest}
// becomes Xor102400. GoogleTest needs these suffixes unique and made of letters, digits or
// underscores; two parameters with equal size and cipher would clash.
std::string Describe(const Config& c) {
  const char* name = c.cipher == Cipher::kNone ? "Plain" : c.cipher == Cipher::kTest ? "Xor" : "Blowfish";
  return std::string(name) + std::to_string(c.cacheSize);
}
// GoogleTest finds this by argument-dependent lookup; without it a failing parameter is printed as
// raw bytes.
void PrintTo(const Config& c, std::ostream* os) { *os << Describe(c); }
std::string Name(const ::testing::TestParamInfo<Config>& info) { return Describe(info.param); }

// One file and what it should hold. Enciphered files leave the bytes of skipped
// units undefined (a hole on the medium deciphers to noise), so only bytes that were
// written or cut are compared there; plain files must read zeros in every gap.
struct Model {
  std::unique_ptr<MemoryFile> file;
  // The size of this vector is the expected file length; defined is resized along with it and
  // holds nonzero where a byte may be compared.
  std::vector<u8> bytes;
  std::vector<u8> defined;
};

class CacheModel : public ::testing::TestWithParam<Config> {
 protected:
  // Makes three files on one cache, so their blocks compete for the same room. The third asks for
  // 4,096-byte blocks to mix block sizes in the pool.
  void SetUp() override {
    cache.reset(new FBL_Cache(GetParam().cacheSize));
    FBL_TSharablePtr<FBL_EncryptionKey> key(new FBL_EncryptionKey("model key", 9));
    for (int i = 0; i < 3; ++i) {
      Model m;
      m.file.reset(new MemoryFile(cache.get()));
      m.file->SetLogWrites(false);
      if (i == 2) m.file->SetCacheBlockSize(4096);
      switch (GetParam().cipher) {
        case Cipher::kNone:
          break;
        case Cipher::kTest:
          m.file->AssignEncryptor(new TestCipher(FBL_Encryption::kEncrypt, u8(i)));
          m.file->AssignDecryptor(new TestCipher(FBL_Encryption::kDecrypt, u8(i)));
          break;
        case Cipher::kBlowfish:
          m.file->AssignEncryptor(FBL_CreateBlowFish(key, FBL_Encryption::kEncrypt));
          m.file->AssignDecryptor(FBL_CreateBlowFish(key, FBL_Encryption::kDecrypt));
          break;
      }
      models.push_back(std::move(m));
    }
  }
  // The files go first, because they were made with a pointer to this cache.
  void TearDown() override {
    models.clear();
    cache.reset();
  }

  bool Enciphered() const { return GetParam().cipher != Cipher::kNone; }

  // Grows the model to cover [from, to) and sets that range's defined flags, leaving the byte
  // values to the caller. A gap between the old end and from counts as defined just in plain
  // files: with length 100 and an enciphered file, Define(m, 500, 600, true) leaves 100 to 499
  // undefined and marks 500 to 599.
  void Define(Model& m, u64 from, u64 to, bool value) {
    if (m.bytes.size() < to) {
      const u64 old = m.bytes.size();
      m.bytes.resize(to, 0);
      m.defined.resize(to, 0);
      for (u64 i = old; i < from; ++i) m.defined[i] = !Enciphered();
    }
    for (u64 i = from; i < to; ++i) m.defined[i] = value;
  }

  // A plain file that matches is settled by one memcmp. Otherwise the loop passes over undefined
  // bytes and names the first wrong one. FAIL returns from this helper alone, so the test body has
  // to look for the failure itself.
  void Compare(const Model& m, u64 at, const char* got, u64 n, const char* what) {
    if (!Enciphered() && std::memcmp(got, m.bytes.data() + at, n) == 0) return;
    for (u64 i = 0; i < n; ++i) {
      if (m.defined[at + i] && static_cast<u8>(got[i]) != m.bytes[at + i]) {
        FAIL() << what << ": byte " << at + i << " is " << int(u8(got[i])) << ", want " << int(m.bytes[at + i]);
      }
    }
  }

  // An enciphered file may have been written out to the end of its last 1,024-byte unit: a model
  // of 1,500 bytes accepts lengths from 1,500 to 2,048.
  void CheckLength(const Model& m) {
    const u64 len = m.file->GetLength();
    if (Enciphered())
      ASSERT_TRUE(len >= m.bytes.size() && len <= ((m.bytes.size() + 1023) & ~u64(1023))) << len;
    else
      ASSERT_EQ(len, m.bytes.size());
  }

  std::unique_ptr<FBL_Cache> cache;
  std::vector<Model> models;
};

TEST_P(CacheModel, FileBytesMatchThePlainModel) {
  // The seed comes from the parameters, so a failing configuration repeats its sequence of steps
  // on the next run.
  std::mt19937 rng(GetParam().cacheSize * 7 + static_cast<u32>(GetParam().cipher));
  auto uniform = [&](u64 lo, u64 hi) { return std::uniform_int_distribution<u64>(lo, hi)(rng); };
  const u64 kMaxLength = 300000;
  std::vector<char> buf(40000);
  // Blowfish is slow in a sanitized debug build; the other ciphers cover the paths.
  const int steps = GetParam().cipher == Cipher::kBlowfish ? 300 : 1000;

  for (int step = 0; step < steps; ++step) {
    Model& m = models[uniform(0, models.size() - 1)];
    MemoryFile& f = *m.file;
    const u64 len = m.bytes.size();
    const int op = static_cast<int>(uniform(0, 99));
    SCOPED_TRACE(step);
    if (op < 35) {  // write, sometimes past the end
      // One write in four may start up to 20,000 bytes past the end and leave a gap. Once at +
      // 30000 passes kMaxLength the writes shrink to at most 1,000 bytes, which slows further
      // growth.
      const u64 at = uniform(0, len + (uniform(0, 3) == 0 ? 20000 : 0));
      const u64 n = uniform(1, at + 30000 > kMaxLength ? 1000 : 30000);
      // Xorshift stays at zero for ever once its state is zero, so the low bit is set in the seed.
      u32 x = static_cast<u32>(rng()) | 1;
      for (u64 i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        buf[i] = static_cast<char>(x);
      }
      f.SetPosition(at);
      ASSERT_EQ(f.Write(buf.data(), static_cast<u32>(n)), n);
      Define(m, at, at + n, true);
      std::memcpy(m.bytes.data() + at, buf.data(), n);
    } else if (op < 65) {  // read
      // With an empty file len - 1 would wrap round to a huge offset.
      if (len == 0) continue;
      const u64 at = uniform(0, len - 1);
      const u64 n = uniform(0, std::min<u64>(len - at, buf.size()));
      f.SetPosition(at);
      f.Read(buf.data(), static_cast<u32>(n));
      Compare(m, at, buf.data(), n, "read");
      ASSERT_EQ(f.GetPosition(), at + n);
    } else if (op < 72) {  // size change
      u64 to = uniform(0, kMaxLength / 2);
      // Sizes set on enciphered files are whole units, so a cut never leaves part of an enciphered
      // unit behind.
      if (Enciphered()) to &= ~u64(1023);
      if (to < len) {
        m.bytes.resize(to);
        m.defined.resize(to);
      } else {
        Define(m, len, to, !Enciphered());
      }
      f.SetLength(to);
    } else if (op < 78) {  // one contiguous block over a range
      if (len == 0) continue;
      const u64 at = uniform(0, len - 1);
      // A merged block must fit in the pool as one piece; a quarter of the cache, 25,600 bytes in
      // the smallest one, keeps the request satisfiable.
      const u64 n = uniform(1, std::min<u64>(len - at, cache->GetMaxBytes() / 4));
      FBL_Block** h = uniform(0, 1) ? cache->GetBlockContinuous(&f, at, static_cast<u32>(n), uniform(0, 1))
                                    : cache->GetRangeBlock(&f, at, static_cast<u32>(n), false);
      const FBL_Block& b = **h;
      ASSERT_LE(b.GetOffset(), at);
      ASSERT_GE(b.GetEnd(), at + n);
      Compare(m, at, b.GetData() + (at - b.GetOffset()), n, "merged block");
    } else if (op < 82) {  // change bytes in place
      if (len == 0) continue;
      const u64 at = uniform(0, len - 1);
      FBL_Block** h = cache->GetBlock(&f, at, 1, false);
      // The change must stay inside both this block and the file's length, since it goes straight
      // into the block's memory.
      const u64 n = std::min<u64>((*h)->GetEnd() - at, std::min<u64>(len - at, 100));
      for (u64 i = 0; i < n; ++i) {
        const u8 v = static_cast<u8>(uniform(0, 255));
        (*h)->GetData()[at - (*h)->GetOffset() + i] = static_cast<char>(v);
        m.bytes[at + i] = v;
        m.defined[at + i] = 1;
      }
      // The cache cannot see bytes changed through GetData, so without this call they would never
      // be written to the medium.
      cache->WriteToCacheCalc(h, at, static_cast<u32>(n));
    } else if (op < 86) {  // zero a range
      if (len == 0) continue;
      const u64 at = uniform(0, len - 1);
      const u64 n = uniform(0, 20000);
      f.FillByZero(at, n);
      // A count of zero means up to the end of the file, and a longer range stops there: neither
      // case may change the length.
      const u64 end = (n == 0 || at + n > len) ? len : at + n;
      for (u64 i = at; i < end; ++i) {
        m.bytes[i] = 0;
        m.defined[i] = 1;
      }
    } else if (op < 91) {
      f.Flush();
    } else if (op < 94) {
      cache->FlushAll();
    } else if (op < 97) {  // forget the cached copy: everything comes from the medium
      // ThrowOutFile drops blocks without writing them, so the flush has to come first.
      f.Flush();
      cache->ThrowOutFile(&f);
    } else {
      ASSERT_TRUE(cache->CheckHeap());
      ASSERT_TRUE(f.CheckBlocksList());
    }
    CheckLength(m);
    // The ASSERT macros in Compare and CheckLength leave just those helpers; this stops the run at
    // the first bad step.
    if (HasFatalFailure()) return;
  }

  // Everything on the medium, then read back cold.
  cache->FlushAll();
  for (Model& m : models) {
    MemoryFile& f = *m.file;
    cache->ThrowOutFile(&f);
    const u64 len = m.bytes.size();
    std::vector<char> all(len);
    f.SetPosition(0);
    f.Read(all.data(), static_cast<u32>(len));
    Compare(m, 0, all.data(), len, "cold read");
    if (!Enciphered()) {
      ASSERT_EQ(f.Medium(), m.bytes);
    } else {
      // The medium holds no plain unit of what was written.
      for (u64 u = 0; u + 1024 <= len; u += 1024) {
        bool allDefined = true, nonZero = false;
        for (u64 i = u; i < u + 1024; ++i) {
          allDefined &= m.defined[i] != 0;
          nonZero |= m.bytes[i] != 0;
        }
        // Units holding undefined bytes or nothing but zeros prove nothing here and are passed
        // over, as is a tail shorter than 1,024 bytes.
        if (allDefined && nonZero) {
          ASSERT_NE(0, std::memcmp(f.Medium().data() + u, m.bytes.data() + u, 1024)) << u;
        }
      }
    }
  }
  EXPECT_TRUE(cache->CheckHeap());
  EXPECT_EQ(cache->GetPinnedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CacheModel,
                         ::testing::Values(Config{102400, Cipher::kNone}, Config{250000, Cipher::kNone},
                                           Config{1200000, Cipher::kNone}, Config{102400, Cipher::kTest},
                                           Config{250000, Cipher::kTest}, Config{1200000, Cipher::kTest},
                                           Config{102400, Cipher::kBlowfish}, Config{250000, Cipher::kBlowfish}),
                         Name);

}  // namespace
