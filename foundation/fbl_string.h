// FBL_String: the byte string of the whole engine, one byte per character, no
// encoding tag, always NUL-terminated when it holds a buffer. Every copy owns its
// own buffer; appends grow to the exact size needed. Also the length-prefixed
// (Pascal) string helpers used by the file and resource interfaces.
#pragma once

#include "platform/types.h"

class FBL_String {
 public:
  FBL_String() { Init(); }
  FBL_String(const FBL_String& other);
  explicit FBL_String(u32 n);
  FBL_String(u32 n, char c);
  FBL_String(const char* s);
  FBL_String(const char* s, u32 n);
  explicit FBL_String(const unsigned char* pascal);
  virtual ~FBL_String();

  FBL_String& operator=(const FBL_String& other);
  FBL_String& operator=(const char* s);
  FBL_String& operator+=(const FBL_String& other);
  FBL_String& operator+=(const char* s);
  FBL_String& operator+=(char c);
  friend FBL_String operator+(const FBL_String& a, const FBL_String& b);
  friend FBL_String operator+(const FBL_String& a, const char* b);
  bool operator==(const char* s) const { return Compare(s) == 0; }
  bool operator!=(const char* s) const { return Compare(s) != 0; }

  // Read access used throughout the engine.
  const char* c_str() const { return mBuffer ? mBuffer : ""; }
  char* GetBuffer() const { return mBuffer; }
  u32 GetLength() const { return mLength; }
  u32 GetCapacity() const { return mCapacity; }
  bool IsEmpty() const { return mLength == 0; }
  char operator[](u32 i) const { return mBuffer[i]; }
  char& operator[](u32 i) { return mBuffer[i]; }

  // Buffer primitives.
  void Init() { mBuffer = nullptr; mCapacity = 0; mLength = 0; }
  void Clear();
  void CopyObject(const FBL_String& other);
  void AllocBuffer(u32 n, bool zeroFill);
  FBL_String& AllocCopy(FBL_String& dest, u32 len, u32 pos, u32 extra) const;
  void AssignCopy(const char* s, u32 len);
  void ConcatCopy(const char* a, u32 alen, const char* b, u32 blen);
  void ConcatInPlace(const char* s, u32 n);

  // Editing.
  void Insert(const char* s, u32 pos);
  void Delete(u32 pos, u32 count);
  void Truncate(u32 n);

  // Extraction.
  FBL_String Mid(u32 pos, u32 count) const;
  FBL_String Left(u32 n) const;
  FBL_String Right(u32 n) const;
  FBL_String SpanIncluding(const char* set) const;
  FBL_String SpanExcluding(const char* set) const;

  // Search: 0-based positions, -1 when nothing is found.
  i32 Find(char c, u32 start = 0) const;
  i32 Find(const char* s, u32 start = 0) const;
  i32 FindOneOf(const char* set, u32 start = 0) const;
  i32 ReverseFind(char c) const;

  // Comparison: negative, 0 or positive.
  i16 Compare(const char* s) const;
  static i16 CompareNoCase(const char* a, const char* b, u32 n);

  // Case.
  FBL_String& MakeUpper();
  FBL_String& MakeLower();
  FBL_String& MakeReverse() { return *this; }

  // Numbers as decimal text.
  FBL_String& SetInt(i32 v);
  FBL_String& AddInt(i32 v);
  FBL_String& SetUInt(u32 v);
  FBL_String& AddUInt(u32 v);
  FBL_String& SetLLong(i64 v);
  FBL_String& AddLLong(i64 v);
  FBL_String& SetULLong(u64 v);
  FBL_String& AddULLong(u64 v);
  FBL_String& SetDouble(double v);
  FBL_String& AddDouble(double v);

  // Encodings. A null s converts the string's own text.
  void UTF8_Latin1(const char* s, u32 len);
  void Latin1_UTF8(const char* s, u32 len);
  void AddXmlEncoding();
  void RemoveXmlEncoding();

  static FBL_String sEmpty;
  static bool sCaseSensetive;

 private:
  // Construction from n bytes of s (s may be null when n is 0).
  void InitCopy(const char* s, u32 n);
  // The input of a conversion: len bytes of s (strlen when 0), or our own text when s is null.
  void ConversionInput(const char* s, u32 len, const char*& in, u32& inLen) const;
  // Room for outBytes plus the NUL; returns the old buffer when a new one was taken
  // (the caller releases it after the pass), null when the present one is kept.
  char* ReserveForConversion(const char* s, u64 outBytes);

  char* mBuffer;
  u32 mCapacity;
  u32 mLength;
};

// Converts len bytes in place to upper or lower case with the system script's mapping,
// in pieces of at most 30,000 bytes (the platform call takes a 16-bit length).
void FBL_ConvertCase(char* text, u32 len, bool upper);

// Writes each Latin-1 byte of [in, inEnd) as UTF-8 into [out, outEnd), stopping before a
// byte that does not fit; returns the end of what was written.
char* FBL_Latin1ToUTF8(const char* in, const char* inEnd, char* out, char* outEnd);

// Length-prefixed strings: one length byte, then at most 255 bytes.
const char* FBL_c2pstrcpy(const char* src, unsigned char* dst, u16 maxLen);
void FBL_p2cstrcpy(const unsigned char* src, char* dst, u16 maxLen);
unsigned char* FBL_AppendPStr(unsigned char* dst, const unsigned char* src, i16 maxLen);
