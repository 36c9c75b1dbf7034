// The kernel field's schema, text, method and old-value operations over a real container
// in each byte order: the eleven properties of a field's schema element, the old schema
// stream (formats 0x17F and later) and its damage, the text of a value, method texts, and
// the old value that the indexed table swaps in while it changes a record's keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_blob.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_method_parser.h"
#include "kernel/obl_item.h"
#include "storage/fbl_file_stream.h"
#include "tests/support/error_of.h"
#include "tests/support/field_fixture.h"
#include "tests/support/test_cipher.h"

namespace {

// The format the schema is read as, for the life of the object.
class ReadDomainAs {
 public:
  explicit ReadDomainAs(u32 format) : mSaved(FBL_DataBase::sReadDomainAs) { FBL_DataBase::sReadDomainAs = format; }
  ~ReadDomainAs() { FBL_DataBase::sReadDomainAs = mSaved; }
  ReadDomainAs(const ReadDomainAs&) = delete;
  ReadDomainAs& operator=(const ReadDomainAs&) = delete;

 private:
  u32 mSaved;
};

// Records of the old schema stream built byte by byte in a file's order, apart from the
// engine's encoders.
class StreamBytes {
 public:
  explicit StreamBytes(bool bigEndian) : mBig(bigEndian) {}
  StreamBytes& U8(u8 v) { return Put(v, 1); }
  StreamBytes& U16(u16 v) { return Put(v, 2); }
  StreamBytes& U32(u32 v) { return Put(v, 4); }
  // A text as the stream stores it: its length (or another stored length), its bytes.
  StreamBytes& Text(const std::string& text) { return Text(text, static_cast<u32>(text.size())); }
  StreamBytes& Text(const std::string& text, u32 storedLength) {
    U32(storedLength);
    mBytes += text;
    return *this;
  }
  // A field's record: name, type, flag word and, when given, the method text.
  StreamBytes& Field(const std::string& name, u8 type, u16 flags, const char* method = nullptr) {
    Text(name).U8(type).U16(flags);
    if (method) Text(method);
    return *this;
  }
  const std::string& Get() const { return mBytes; }

 private:
  StreamBytes& Put(u64 v, int n) {
    for (int i = 0; i < n; ++i) mBytes += static_cast<char>(v >> (8 * (mBig ? n - 1 - i : i)));
    return *this;
  }
  std::string mBytes;
  bool mBig;
};

// What a field's schema holds: type, name, flags given at construction, method text.
struct FieldCase {
  u8 type;
  const char* name;
  u16 flags;
  const char* method;
};

// The string kinds store a maximum length and a language after the field base's part.
bool HasLengthItems(u8 type) { return type == kTypeString || type == kTypeFixedBinary; }
const FieldCase kFieldCases[] = {
    {kTypeLong, "Count", kFBL_Nullable | kFBL_Unique | kFBL_Compressed, nullptr},
    {kTypeDouble, "Price", kFBL_Indexed | kFBL_ByWords, nullptr},
    {kTypeByte, "Small", 0, nullptr},
    {kTypeUMedium, "Medium", kFBL_Nullable, nullptr},
    {kTypeLLong, "Total", kFBL_Nullable | kFBL_Indexed, "Count * 2 + Price"},
    {kTypeFloat, "Ratio", 0, "count / 3"},
    {kTypeDate, "Born", kFBL_Nullable | kFBL_Indexed, nullptr},
    {kTypeTime, "At", 0, nullptr},
    {kTypeDateTime, "Seen", kFBL_Nullable, nullptr},
    {kTypeBLOB, "Data", kFBL_Compressed | kFBL_Indexed, nullptr},
    {kTypePicture, "Photo", kFBL_Nullable, nullptr},
    {kTypeBoolean, "Done", 0, nullptr},
    {kTypeFixedBinary, "Key", kFBL_Nullable | kFBL_Unique, nullptr},
    {kTypeRecPtr, "Parent", kFBL_Unique, nullptr},
};

// A field whose old value the test can see.
class OldValueField : public TestLongField {
 public:
  using TestLongField::TestLongField;
  const char* OldValue() const { return mOldValue; }
};

// A parser that counts its calls, refuses "bad" and gives a fixed value otherwise.
class CountingParser : public FBL_MethodParser {
 public:
  CountingParser() { FBL_SetMethodParser(this); }
  ~CountingParser() override { FBL_SetMethodParser(nullptr); }
  OBL_Item* Parse(FBL_BaseObjectServices*, char* text) override {
    ++mCalls;
    if (std::strcmp(text, "bad") == 0) throw xOBL_ParserError(ERR_PARSER, 0);
    return new FixedItem(5);
  }
  u32 mCalls = 0;
};

class FieldSchemaTest : public FieldFixture {
 protected:
  bool BigEndianFile() const { return FBL_RecordedByteOrder(Order()) == 1; }

  // A new stream in the container (description-stream kind), created and open.
  std::unique_ptr<FBL_FileStream> NewStream(u16 sub) {
    auto stream = std::make_unique<FBL_FileStream>(mFile.get(), FBL_MakeNameCode(1, 2, sub));
    stream->Create();
    stream->Open();
    return stream;
  }
  // A stream holding the given bytes, positioned at its start.
  std::unique_ptr<FBL_FileStream> StreamOf(u16 sub, const std::string& bytes) {
    auto stream = NewStream(sub);
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<u32>(bytes.size()));
    stream->SetPosition(0);
    return stream;
  }
  static std::string Contents(FBL_FileStream& stream) {
    std::string s(static_cast<size_t>(stream.GetLength()), '\0');
    stream.SetPosition(0);
    if (!s.empty()) stream.Read(&s[0], static_cast<u32>(s.size()));
    return s;
  }

  // The fields of kFieldCases, adopted and connected (a method field without value file).
  std::vector<FBL_BaseField*> AddCaseFields() {
    std::vector<FBL_BaseField*> fields;
    for (const FieldCase& c : kFieldCases) {
      FBL_BaseField* f = Adopt(NewNumericField(c.type, c.name, c.flags), false);
      if (c.method) f->SetMethod(c.method, false, false);
      f->ConnectToTable(mTable.get(), true, false);
      fields.push_back(f);
    }
    return fields;
  }

  // The schema a field read back must have: the source's name, type, method text and the
  // flag word given (the stream keeps the whole word; a schema element keeps no 0x0004,
  // which Unique read alone does not add), nothing compiled.
  static void ExpectSameSchema(const FBL_BaseField& back, const FBL_BaseField& source, u16 flags) {
    EXPECT_STREQ(back.GetName().c_str(), source.GetName().c_str());
    EXPECT_EQ(back.GetType(), source.GetType());
    EXPECT_EQ(back.GetFlags(), flags) << source.GetName().c_str();
    ASSERT_EQ(back.GetMethodText() != nullptr, source.GetMethodText() != nullptr);
    if (source.GetMethodText()) {
      EXPECT_STREQ(back.GetMethodText()->c_str(), source.GetMethodText()->c_str());
    }
    EXPECT_EQ(back.GetMethod(), nullptr);
    EXPECT_EQ(back.GetValueFile(), nullptr);
  }

  NumericFieldFactory mFactory;
};

// ---- schema items -------------------------------------------------------------------

// Each field writes its eleven properties under its base object's element, without a
// flush; the store goes through a stream of the description file, and a new field made
// by the factory from each element has the schema of the one that wrote it.
TEST_P(FieldSchemaTest, ElementsRoundTripThroughThePropertyStore) {
  const std::vector<FBL_BaseField*> fields = AddCaseFields();
  std::vector<u32> recs;
  const u32 flushes = mStore.mFlushes;
  for (FBL_BaseField* f : fields) {
    const u32 rec = f->WriteSysItem();
    recs.push_back(rec);
    EXPECT_EQ(f->GetDescriptor()->mSysRecID, rec);
    const MemoryPropertyStore::Element& e = mStore.mElements.at(rec);
    EXPECT_EQ(e.parent, mObject->mSchemaRecID);
    EXPECT_EQ(e.kind, kOBL_ElementField);
    const u16 flags = f->GetFlags();
    const std::string method = f->GetMethodText() ? f->GetMethodText()->c_str() : "";
    std::map<i32, std::string> expected = {
        {kOBL_PropName, f->GetName().c_str()},
        {kOBL_PropType, std::to_string(f->GetType())},
        {kOBL_PropEncrypted, "0"},
        {kOBL_PropIndexed, (flags & kFBL_Indexed) ? "1" : "0"},
        {kOBL_PropUnique, (flags & kFBL_Unique) ? "1" : "0"},
        {kOBL_PropNullable, (flags & kFBL_Nullable) ? "1" : "0"},
        {kOBL_PropByWords, (flags & kFBL_ByWords) ? "1" : "0"},
        {kOBL_PropCompressed, (flags & kFBL_Compressed) ? "1" : "0"},
        {kOBL_PropMethod, (flags & kFBL_Method) ? "1" : "0"}};
    // A BLOB field of any kind adds its segment and, when Compressed, its compressor's level.
    if (f->GetType() == kTypeBLOB || f->GetType() == kTypePicture) {
      expected[kOBL_PropSegment] = "1024";
      if (flags & kFBL_Compressed) expected[kOBL_PropCompression] = "9";
    }
    if (HasLengthItems(f->GetType())) {
      expected.emplace(kOBL_PropMaxLength, "0");
      expected.emplace(kOBL_PropLanguage, "ASCII");
    }
    std::map<i32, std::string> values = e.values;
    values.erase(kOBL_PropMethodText);
    EXPECT_EQ(values, expected) << f->GetName().c_str();
    EXPECT_EQ(e.texts.count(kOBL_PropMethodText) != 0, !method.empty());
    if (!method.empty()) {
      EXPECT_EQ(e.texts.at(kOBL_PropMethodText), method);
    }
  }
  EXPECT_EQ(mStore.mFlushes, flushes);
  // Written again, an element keeps its record.
  const size_t elements = mStore.mElements.size();
  EXPECT_EQ(fields[0]->WriteSysItem(), recs[0]);
  EXPECT_EQ(mStore.mElements.size(), elements);

  MemoryPropertyStore copy;
  {
    std::unique_ptr<FBL_FileStream> stream = NewStream(1);
    mStore.Save(*stream);
    stream->SetPosition(0);
    copy.Load(*stream);
    stream->Close();
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromSysTable(&copy, recs[i]));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetDescriptor()->mSysRecID, recs[i]);
    ExpectSameSchema(*back, *fields[i], fields[i]->GetFlags() & ~kFBL_UniqueCompanion);
  }
}

// Encrypted tells whether the value file has a cipher; the example text is stored only
// for a cipher that is not the owning base object's.
TEST_P(FieldSchemaTest, ElementsTellTheFieldsCipher) {
  mObject->mEncryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kEncrypt));
  mObject->mDecryptor = FBL_TSharablePtr<FBL_Encryption>(new TestCipher(FBL_Encryption::kDecrypt));
  TestLongField* f = Adopt(new TestLongField("Secret", 0));
  u32 rec = f->WriteSysItem();
  EXPECT_EQ(mStore.Value(rec, kOBL_PropEncrypted), "1");
  EXPECT_FALSE(mStore.Has(rec, kOBL_PropEncryptedExample));

  auto own = new TestCipher(FBL_Encryption::kEncrypt, 0x33);
  own->BuildExampleString();
  const std::string example = own->GetExampleString();
  f->SetEncryptor(FBL_TSharablePtr<FBL_Encryption>(own), FBL_Encryption::kEncrypt);
  rec = f->WriteSysItem();
  EXPECT_EQ(mStore.Value(rec, kOBL_PropEncrypted), "1");
  EXPECT_EQ(mStore.Value(rec, kOBL_PropEncryptedExample), example);
}

// Reading sets flag bits directly: a property counts by the low byte of its number, Unique
// adds neither Indexed nor its companion, and a method text is kept without compiling or
// storing anything.
TEST_P(FieldSchemaTest, ReadingAnElementSetsTheFlagWordOnly) {
  CountingParser parser;
  struct Case {
    const char* indexed;
    const char* unique;
    const char* method;
    u16 flags;
  } cases[] = {
      {"0", "1", "0", kFBL_Stored | kFBL_Unique},
      {"1", "0", "0", kFBL_Stored | kFBL_Indexed},
      {"256", "", "0", kFBL_Stored},
      {"257", "-1", "0", kFBL_Stored | kFBL_Indexed | kFBL_Unique},
      {"0", "0", "1", kFBL_Method},
      {"0", "0", "512", kFBL_Stored},
  };
  for (const Case& c : cases) {
    MemoryPropertyStore store;
    const u32 rec = store.CreateElement(0, kOBL_ElementField);
    store.SetProperty(rec, kOBL_PropName, "F");
    store.SetProperty(rec, kOBL_PropType, kTypeLong + 256);  // only the low byte is the type
    store.SetProperty(rec, kOBL_PropIndexed, c.indexed);
    store.SetProperty(rec, kOBL_PropUnique, c.unique);
    store.SetProperty(rec, kOBL_PropMethod, c.method);
    store.SetPropertyText(rec, kOBL_PropMethodText, "F + 1");
    const u32 sets = store.mSetCalls;
    std::unique_ptr<FBL_BaseField> f(FBL_BaseField::CreateFromSysTable(&store, rec));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetType(), kTypeLong);
    EXPECT_EQ(f->GetFlags(), c.flags) << c.indexed << " " << c.unique << " " << c.method;
    EXPECT_EQ(f->GetIndex(), nullptr);
    EXPECT_EQ(f->GetMethodText() != nullptr, (c.flags & kFBL_Method) != 0);
    EXPECT_EQ(store.mSetCalls, sets);
    EXPECT_EQ(store.mFlushes, 0u);
  }
  EXPECT_EQ(parser.mCalls, 0u);
  // A type without field class gives no field and no error.
  MemoryPropertyStore store;
  const u32 rec = store.CreateElement(0, kOBL_ElementField);
  store.SetProperty(rec, kOBL_PropType, 99);
  EXPECT_EQ(FBL_BaseField::CreateFromSysTable(&store, rec), nullptr);
}

// ---- the old schema stream ------------------------------------------------------------

// Written in the file's byte order, byte for byte; read back as every format from 0x180 on.
TEST_P(FieldSchemaTest, OldStreamRoundTripsFromFormat0x180) {
  const std::vector<FBL_BaseField*> fields = AddCaseFields();
  StreamBytes expected(BigEndianFile());
  for (FBL_BaseField* f : fields) {
    expected.Field(f->GetName().c_str(), f->GetType(), f->GetFlags(),
                   f->GetMethodText() ? f->GetMethodText()->c_str() : nullptr);
    // A BLOB field's segment follows (of any kind).
    if (f->GetType() == kTypeBLOB || f->GetType() == kTypePicture) expected.U32(BF_BLOB::kDefaultSegment);
    // Maximum length 0 and no language's sort-table id.
    if (HasLengthItems(f->GetType())) expected.U16(0).U16(0xFFFF);
  }
  std::unique_ptr<FBL_FileStream> stream = NewStream(2);
  for (FBL_BaseField* f : fields) f->PutTo(*stream);
  EXPECT_EQ(Contents(*stream), expected.Get());
  for (u32 format : {0x180u, 0x186u, 400u}) {
    ReadDomainAs as(format);
    stream->SetPosition(0);
    for (FBL_BaseField* f : fields) {
      std::unique_ptr<FBL_BaseField> back(FBL_BaseField::CreateFromStream(*stream));
      ASSERT_NE(back, nullptr);
      ExpectSameSchema(*back, *f, f->GetFlags());
    }
    EXPECT_EQ(stream->GetPosition(), stream->GetLength()) << format;
  }
  stream->Close();
}

// Up to format 0x17F no method text was stored: the flag word is taken whole and the next
// record follows it at once.
TEST_P(FieldSchemaTest, Format0x17FReadsNoMethodText) {
  StreamBytes bytes(BigEndianFile());
  bytes.Field("Calc", kTypeLong, kFBL_Method | kFBL_Nullable).Field("Next", kTypeDouble, kFBL_Stored | kFBL_Indexed);
  std::unique_ptr<FBL_FileStream> stream = StreamOf(3, bytes.Get());
  ReadDomainAs as(0x17F);
  std::unique_ptr<FBL_BaseField> calc(FBL_BaseField::CreateFromStream(*stream));
  EXPECT_EQ(calc->GetFlags(), kFBL_Method | kFBL_Nullable);
  EXPECT_EQ(calc->GetMethodText(), nullptr);
  std::unique_ptr<FBL_BaseField> next(FBL_BaseField::CreateFromStream(*stream));
  EXPECT_STREQ(next->GetName().c_str(), "Next");
  EXPECT_EQ(next->GetType(), kTypeDouble);
  EXPECT_EQ(next->GetFlags(), kFBL_Stored | kFBL_Indexed);
  EXPECT_EQ(stream->GetPosition(), stream->GetLength());
  stream->Close();
}

// A damaged schema is refused with 321 "Can not read domain", the field made on the way
// freed; the longest name and a method text that ends the stream exactly are read.
TEST_P(FieldSchemaTest, DamagedStreamsAreRefused) {
  const bool big = BigEndianFile();
  const std::string longest(255, 'n');
  struct Case {
    const char* what;
    std::string bytes;
    i32 code;
  } cases[] = {
      {"300-byte name", StreamBytes(big).Field(std::string(300, 'n'), kTypeLong, 0).Get(), ERR_CANT_READ_DOMAIN},
      {"256-byte name", StreamBytes(big).Field(std::string(256, 'n'), kTypeLong, 0).Get(), ERR_CANT_READ_DOMAIN},
      {"255-byte name", StreamBytes(big).Field(longest, kTypeLong, 0).Get(), 0},
      {"name past the end", StreamBytes(big).Text("Name", 40).Get(), ERR_CANT_READ_DOMAIN},
      {"type without class", StreamBytes(big).Field("Name", 99, 0).Get(), ERR_CANT_READ_DOMAIN},
      {"method past the end", StreamBytes(big).Field("M", kTypeLong, kFBL_Method).Text("Count", 6).Get(),
       ERR_CANT_READ_DOMAIN},
      {"method length of 4 GiB", StreamBytes(big).Field("M", kTypeLong, kFBL_Method).Text("Count", 0xFFFFFFFFu).Get(),
       ERR_CANT_READ_DOMAIN},
      {"method to the end", StreamBytes(big).Field("M", kTypeLong, kFBL_Method).Text("Count").Get(), 0},
  };
  ReadDomainAs as(0x180);
  u16 sub = 10;
  for (const Case& c : cases) {
    std::unique_ptr<FBL_FileStream> stream = StreamOf(sub++, c.bytes);
    std::unique_ptr<FBL_BaseField> field;
    EXPECT_EQ(ErrorOf([&] { field.reset(FBL_BaseField::CreateFromStream(*stream)); }), c.code) << c.what;
    if (c.code == 0) {
      ASSERT_NE(field, nullptr) << c.what;
    }
    stream->Close();
  }
  {
    std::unique_ptr<FBL_FileStream> stream = StreamOf(sub++, cases[2].bytes);
    std::unique_ptr<FBL_BaseField> field(FBL_BaseField::CreateFromStream(*stream));
    EXPECT_EQ(field->GetName().c_str(), longest);
    stream->Close();
  }
  // The error carries the system's text of 321.
  std::unique_ptr<FBL_FileStream> stream = StreamOf(sub++, cases[0].bytes);
  try {
    delete FBL_BaseField::CreateFromStream(*stream);
    ADD_FAILURE() << "a 300-byte name was read";
  } catch (const xFBL_CantReadDomain& e) {
    FBL_String text;
    e.LoadErrorString(&text);
    EXPECT_EQ(std::string(text.c_str()).rfind(FBL_ErrorMessage(ERR_CANT_READ_DOMAIN), 0), 0u) << text.c_str();
  }
  stream->Close();
}

// ---- text of a value ----------------------------------------------------------------------

// Every type's text is cut to size - 1 characters in the caller's buffer, nothing written
// past it, and the end returned; GetString(max) keeps at most max characters.
TEST_P(FieldSchemaTest, TextIsCutToTheCallersSize) {
  struct Case {
    u8 type;
    const char* value;
  } cases[] = {{kTypeByte, "255"},
               {kTypeShort, "-32768"},
               {kTypeUShort, "65535"},
               {kTypeMedium, "-8388608"},
               {kTypeUMedium, "16777215"},
               {kTypeLong, "-2147483648"},
               {kTypeULong, "4294967295"},
               {kTypeLLong, "-9223372036854775807"},
               {kTypeULLong, "18446744073709551615"},
               {kTypeFloat, "-1.17549435e-38"},
               {kTypeDouble, "-2.2250738585072014e-308"}};
  for (const Case& c : cases) {
    std::unique_ptr<FBL_BaseField> f(NewNumericField(c.type, "F", 0));
    f->SetString(c.value);
    char whole[64];
    const std::string full(whole, f->GetString(whole, sizeof whole) - whole);
    ASSERT_GT(full.size(), 2u) << int(c.type);
    EXPECT_LE(full.size(), f->GetMaxTextLength()) << full;
    for (u16 size = 1; size <= full.size() + 2; ++size) {
      std::string buffer(size + 4u, 'Z');
      char* end = f->GetString(&buffer[0], size);
      const size_t n = std::strlen(buffer.c_str());
      EXPECT_EQ(n, std::min<size_t>(full.size(), size - 1u)) << full << " in " << size;
      EXPECT_EQ(end, &buffer[n]);
      EXPECT_EQ(buffer.substr(0, n), full.substr(0, n));
      EXPECT_EQ(buffer.substr(size), "ZZZZ") << full << " in " << size;
    }
    for (u32 max = 0; max <= full.size() + 1; ++max) {
      std::unique_ptr<FBL_String> text(f->GetString(max));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text->c_str()), full.substr(0, max));
      EXPECT_EQ(text->GetLength(), std::min<u32>(max, static_cast<u32>(full.size())));
    }
    // The XML form ignores its argument.
    std::unique_ptr<FBL_String> xml(f->GetXMLString(1));
    EXPECT_EQ(std::string(xml->c_str()), full);
  }
}

// NULL gives an empty text and no string; a calculated field's text is its method's value
// for the current record; setting a text clears NULL and marks the change.
TEST_P(FieldSchemaTest, TextOfNullsCalculatedFieldsAndSettingText) {
  TestLongField* f = Adopt(new TestLongField("F", kFBL_Nullable));
  f->SetBlank();
  char buffer[16] = "junk";
  EXPECT_EQ(f->GetString(buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(f->GetString(100u), nullptr);
  EXPECT_EQ(f->GetXMLString(100), nullptr);
  f->SetChanged(false);
  f->SetString("-17");
  EXPECT_FALSE(f->IsNull());
  EXPECT_TRUE(f->IsChanged());
  EXPECT_EQ(f->Get(), -17);
  FBL_String xml("42");
  f->SetXMLString(xml);
  EXPECT_EQ(f->Get(), 42);
  // A field that is not Nullable has no NULL: its blank value is 0.
  TestLongField* plain = Adopt(new TestLongField("P", 0));
  plain->SetBlank();
  plain->GetString(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "0");

  TestLongField* calc = Adopt(new TestLongField("C", kFBL_Nullable), false);
  calc->SetMethod("F * 2", false, false);
  calc->ConnectToTable(mTable.get(), true, true);
  auto* item = new FixedItem(7);
  calc->GetDescriptor()->mMethod = item;
  EXPECT_STREQ(std::unique_ptr<FBL_String>(calc->GetString(100u))->c_str(), "7");
  item->mNull = true;
  EXPECT_EQ(calc->GetString(buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(calc->GetString(100u), nullptr);
}

// ---- methods ------------------------------------------------------------------------------

TEST_P(FieldSchemaTest, SetMethodStoresReplacesAndCompiles) {
  CountingParser parser;
  // A field with a value file takes no method text, nor stores one.
  TestLongField* stored = Adopt(new TestLongField("S", 0));
  stored->WriteSysItem();
  const u32 sets = mStore.mSetCalls;
  const u32 flushes = mStore.mFlushes;
  stored->SetMethod("S + 1", true, true);
  EXPECT_EQ(stored->GetMethodText(), nullptr);
  EXPECT_EQ(stored->GetFlags(), kFBL_Stored);
  EXPECT_EQ(mStore.mSetCalls, sets);
  EXPECT_EQ(mStore.mFlushes, flushes);
  EXPECT_EQ(parser.mCalls, 0u);

  // A calculated field with its element: a new text tells the owner, compiles and is stored.
  TestLongField* calc = Adopt(new TestLongField("C", kFBL_Nullable), false);
  calc->SetMethod("S + 1", false, false);
  calc->ConnectToTable(mTable.get(), true, false);
  EXPECT_EQ(parser.mCalls, 1u);
  const u32 rec = calc->WriteSysItem();
  calc->SetMethod("S + 2", true, true);
  EXPECT_EQ(parser.mCalls, 2u);
  EXPECT_EQ(mObject->mMethodChanges, std::vector<FBL_BaseField*>{calc});
  EXPECT_EQ(mStore.Value(rec, kOBL_PropMethod), "1");
  EXPECT_EQ(mStore.mElements.at(rec).texts.at(kOBL_PropMethodText), "S + 2");
  EXPECT_EQ(mStore.mFlushes, flushes + 1);
  EXPECT_EQ(calc->GetFlags(), kFBL_Nullable | kFBL_Method);
  calc->DoMethod(1, calc->GetValue());
  EXPECT_EQ(calc->Get(), 5);

  // The same text in other letters changes nothing and compiles nothing.
  OBL_Item* compiled = calc->GetMethod();
  const u32 setsNow = mStore.mSetCalls;
  calc->SetMethod("s + 2", true, true);
  EXPECT_EQ(calc->GetMethod(), compiled);
  EXPECT_STREQ(calc->GetMethodText()->c_str(), "S + 2");
  EXPECT_EQ(parser.mCalls, 2u);
  EXPECT_EQ(mStore.mSetCalls, setsNow);
  EXPECT_EQ(mObject->mMethodChanges.size(), 1u);

  // A text that does not parse: SetMethod returns, every value is NULL.
  calc->SetMethod("bad", false, true);
  EXPECT_EQ(parser.mCalls, 3u);
  ASSERT_NE(calc->GetMethod(), nullptr);
  EXPECT_NE(calc->GetMethod(), compiled);
  calc->DoMethod(1, calc->GetValue());
  EXPECT_TRUE(calc->IsNull());
  EXPECT_EQ(calc->GetString(10u), nullptr);
  // CompileMethod itself passes the error on, leaving the empty item.
  EXPECT_EQ(ErrorOf([&] { calc->CompileMethod(); }), ERR_PARSER);
  ASSERT_NE(calc->GetMethod(), nullptr);
}

// ---- old values ---------------------------------------------------------------------------

class FieldOldValueTest : public FieldSchemaTest {
 protected:
  // Records 1 (0x01020304), 2 (NULL) and 3 (-30), read back after the world is opened
  // again, so that old values come from the file in its byte order.
  OldValueField* Stored() {
    OldValueField* f = Adopt(new OldValueField("V", kFBL_Nullable));
    mTable->CreateAll();
    const i32 values[] = {0x01020304, 0, -30};
    for (u32 r = 1; r <= 3; ++r) {
      if (r == 2)
        f->SetBlank();
      else
        f->Put(values[r - 1]);
      f->WriteRecord(r);
    }
    mTable->MarkRecords(3);
    ReopenWorld();
    f = Adopt(new OldValueField("V", kFBL_Nullable));
    mTable->OpenAll();
    return f;
  }
};

// The update's order: load the stored value, find the change, swap the old value in for
// the old key and back for the new one.
TEST_P(FieldOldValueTest, AnUpdateSwapsTheStoredValueInAndOut) {
  OldValueField* f = Stored();
  f->ReadRecord(1, nullptr);
  f->LoadOldValue();
  EXPECT_FALSE(f->NewValueDiffer());
  f->Put(11);
  EXPECT_TRUE(f->NewValueDiffer());
  f->SwapToOldValue();
  EXPECT_EQ(f->Get(), 0x01020304);
  EXPECT_FALSE(f->IsNull());
  f->SwapFromOldValue();
  EXPECT_EQ(f->Get(), 11);
  // A second load reuses the buffer.
  const char* buffer = f->OldValue();
  f->LoadOldValue();
  EXPECT_EQ(f->OldValue(), buffer);
  f->ClearOldValue();
  EXPECT_EQ(f->OldValue(), nullptr);

  // A stored NULL made a value, and a value made NULL.
  f->ReadRecord(2, nullptr);
  f->LoadOldValue();
  f->Put(5);
  EXPECT_TRUE(f->NewValueDiffer());
  f->SwapToOldValue();
  EXPECT_TRUE(f->IsNull());
  f->SwapFromOldValue();
  EXPECT_FALSE(f->IsNull());
  EXPECT_EQ(f->Get(), 5);
  f->ReadRecord(3, nullptr);
  f->LoadOldValue();
  f->SetBlank();
  EXPECT_TRUE(f->NewValueDiffer());
  f->SwapToOldValue();
  EXPECT_FALSE(f->IsNull());
  EXPECT_EQ(f->Get(), -30);
  f->SwapFromOldValue();
  EXPECT_TRUE(f->IsNull());
  f->ClearOldValue();
  mTable->CloseAll();
}

TEST_P(FieldOldValueTest, EdgesOfTheOldValue) {
  OldValueField* f = Stored();
  // Both NULL: no difference, whatever the buffers hold (the old one still holds record
  // 1's value, which a NULL record leaves in place).
  f->ReadRecord(1, nullptr);
  f->LoadOldValue();
  f->ReadRecord(2, nullptr);
  f->LoadOldValue();
  f->SetBlank();
  EXPECT_FALSE(f->NewValueDiffer());
  // Without the changed flag neither swap does anything.
  f->ReadRecord(3, nullptr);
  f->LoadOldValue();
  f->Put(8);
  f->SetChanged(false);
  f->SwapToOldValue();
  EXPECT_EQ(f->Get(), 8);
  f->SwapFromOldValue();
  EXPECT_EQ(f->Get(), 8);
  f->ClearOldValue();

  // Copying needs a buffer that AllocateOldValue made.
  f->CopyValueToOld();
  EXPECT_EQ(f->OldValue(), nullptr);
  f->AllocateOldValue();
  f->Put(77);
  f->CopyValueToOld();
  EXPECT_FALSE(f->NewValueDiffer());
  f->Put(78);
  EXPECT_TRUE(f->NewValueDiffer());
  f->ClearOldValue();

  // A field without record loads a zero value, NULL bit clear.
  OldValueField* fresh = Adopt(new OldValueField("W", kFBL_Nullable));
  fresh->SetRecID(0);
  fresh->LoadOldValue();
  ASSERT_NE(fresh->OldValue(), nullptr);
  EXPECT_EQ(std::string(fresh->OldValue(), 4), std::string(4, '\0'));
  fresh->ClearOldValue();

  // A calculated field keeps no old value.
  OldValueField* calc = Adopt(new OldValueField("C", kFBL_Nullable), false);
  calc->SetMethod("V + 1", false, false);
  calc->ConnectToTable(mTable.get(), true, true);
  calc->GetDescriptor()->mMethod = new FixedItem(3);
  calc->LoadOldValue();
  calc->CopyValueToOld();
  EXPECT_EQ(calc->OldValue(), nullptr);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(FieldSchemaTest);
INSTANTIATE_BYTE_ORDERS(FieldOldValueTest);

}  // namespace
