// The BLOB field. Invariants:
// - The value buffer holds the reference; the NULL flag is set exactly when it is 0.
// - mFresh is 0 or the chain the buffer names, made since the record was loaded or
//   written; no slot names it. Every other chain the buffer names is one a slot names
//   (or named when it was loaded).
// - A chain is released only after no slot names it: a record write stores the new
//   reference before it releases the one the slot held; DeleteRecord stores 0 first.
// - The descriptor has a compressor exactly while the field is Compressed, and every
//   stored value is in the form the compressor (or its absence) reads.
//
// Write order of a recompression (MoveToForm), each step on the disk (the containers
// flushed) before the next begins:
//   1. each live value written anew as a new chain in the new form;
//   2. flushed;
//   3. the journal (FBL_RecompressionJournal): the new form and, per record, its old and
//      new chain;
//   4. each record's slot given its new chain, flushed;
//   5. flag and compressor switched in memory, flag and level stored;
//   6. the journal thrown out;
//   7. the old chains released.
// A stop before 3 is done leaves the slots, and the schema, as they were (the new chains
// are orphans); one after finds the journal whole, and the next open does 4 to 7 again
// for the slots that still name an old chain. A failure in 1 to 4 puts back the slots
// already written (flushed), throws the journal out and only then releases the new
// chains: every value reads as before. When the put-back or the throw-out fails, the
// journal stays and so do the new chains, for the next open to finish the move. A
// failure in 5 to 7 passes on with the change done (a journal left, or orphans).
//
// Write order of a conversion from another BLOB kind through assignment
// (ConvertThroughAssignment): 1. each value written as a new chain in the source's own
// BLOB file; 2. that file flushed, then the new column; 3. the column switched
// (fbl_base_field_convert.cpp); 4. the old chains released. A stop before 3 leaves the
// old column naming the old chains, one after it the new column naming the new ones;
// either way the other chains are orphans, and every value reads whole.
#include "kernel/bf_blob.h"

#include <algorithm>
#include <exception>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_compressor.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_hex.h"
#include "foundation/fbl_string.h"
#include "foundation/fbl_task.h"
#include "kernel/fbl_database.h"
#include "kernel/fbl_database_file.h"
#include "kernel/fbl_file_scopes.h"
#include "kernel/fbl_recompression_journal.h"
#include "kernel/fbl_table.h"
#include "kernel/obl_item.h"
#include "platform/result_codes.h"
#include "storage/fbl_blob_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_embedded_file.h"
#include "storage/fbl_file_stream.h"

namespace {

// BLOB file kinds by the table file's kind.
constexpr i16 kKindBLOB = 7;
constexpr i16 kKindTemporaryBLOB = -7;
constexpr i16 kKindSystemBLOB = 14;

i16 BLOBKindFor(i16 tableKind) {
  if (tableKind == kFBL_KindTemporaryTable) return kKindTemporaryBLOB;
  if (tableKind == kFBL_KindSystemTable) return kKindSystemBLOB;
  return kKindBLOB;
}

// The format from which the old schema stream holds the segment size.
constexpr u32 kStreamSegmentFormat = 291;

[[noreturn]] void PastTheEnd() { throw xFBL_Exception(kFBL_EndOfFile); }

// Reads the column in pieces of this many references.
constexpr u32 kColumnBatch = 4096;

std::string Decimal(u64 n) { return std::to_string(n); }

// The text forms' hex dump of a value's bytes.
FBL_String* HexText(const std::vector<char>& data) {
  return FBL_DataToHexString(reinterpret_cast<const unsigned char*>(data.data()), static_cast<u32>(data.size()), false, 0);
}

bool StreamSwapped(FBL_FileStream& stream) { return stream.GetDataFile() && stream.GetDataFile()->IsSwapped(); }

// Runs op while a plain record made for the while is there; the record goes after it,
// also when op fails (quietly then: op's failure is the news).
template <class Op>
void UsingPlainRecord(FBL_BLOBFile* file, u32 plain, Op op) {
  try {
    op();
  } catch (...) {
    try {
      file->DeleteRecord(plain);
    } catch (...) {
    }
    throw;
  }
  file->DeleteRecord(plain);
}

}  // namespace

// ---- construction --------------------------------------------------------------------

BF_BLOB::BF_BLOB() { mFixedSlots = false; }

BF_BLOB::BF_BLOB(const char* name, u16 flags) : BF_BLOB(name, kTypeBLOB, flags) {}

BF_BLOB::BF_BLOB(const char* name, u8 type, u16 flags)
    : BF_ULONG(name, static_cast<u16>((flags | kFBL_Stored) & ~kNeverFlags)) {
  // The reference is loaded with the record (and a fresh chain let go), never put off.
  mFixedSlots = false;
  if (mTag) mTag->mType = type;
  MakeCompressor(kDefaultLevel, false);
}

BF_BLOB::~BF_BLOB() = default;

FBL_BLOBFile* BF_BLOB::GetBLOBFile() const { return static_cast<FBL_BLOBFile*>(GetSecondFile()); }

void BF_BLOB::CopyParameters(FBL_BaseField* source) {
  if (auto* blob = dynamic_cast<BF_BLOB*>(source)) mSegmentSize = blob->mSegmentSize;
}

// ---- the reference ---------------------------------------------------------------------

void BF_BLOB::SetReference(u32 reference) {
  u32 w = reference;
  std::memcpy(mValue, &w, 4);
  mIsNull = reference == 0;
  mChanged = 1;
}

u32 BF_BLOB::StoredReference(u32 recID) const {
  FBL_EmbededFile* column = GetValueFile();
  if (!column || !recID || u64(recID) * 4 > column->GetLength()) return 0;
  u8 bytes[4];
  column->SetPosition(u64(recID - 1) * 4);
  column->Read(reinterpret_cast<char*>(bytes), 4);
  return FBL_LoadU32(bytes, IsSwapped());
}

void BF_BLOB::StoreReference(u32 recID, u32 reference) {
  FBL_EmbededFile* column = GetValueFile();
  if (!column) return;
  if (!column->IsOpen()) throw xFBL_Exception(ERR_FIELD, "the BLOB field's column is not open");
  u8 bytes[4];
  FBL_StoreU32(bytes, reference, IsSwapped());
  column->SetPosition(u64(recID - 1) * 4);
  column->Write(reinterpret_cast<const char*>(bytes), 4);
}

void BF_BLOB::ReleaseChain(u32 reference) const {
  FBL_BLOBFile* file = GetBLOBFile();
  if (!file || !reference) return;
  OpenedFile open(file);
  file->DeleteRecord(reference);
  open.Done();
}

void BF_BLOB::ReleaseFresh() {
  const u32 fresh = mFresh;
  mFresh = 0;
  if (!fresh || mConverting) return;
  ReleaseChain(fresh);
}

// ---- stored values ---------------------------------------------------------------------

u32 BF_BLOB::SizeOf(u32 reference, FBL_Compressor* compressor) const {
  FBL_BLOBFile* file = GetBLOBFile();
  if (!file || !reference) return 0;
  OpenedFile open(file);
  const u32 size = compressor ? file->GetUncompressedSize(reference) : file->GetDataSize(reference);
  open.Done();
  return size;
}

void BF_BLOB::ReadValue(u32 reference, FBL_Compressor* compressor, char* buffer, u32 length, u32 offset) const {
  FBL_BLOBFile* file = GetBLOBFile();
  if (!length) return;
  if (!file || !reference) PastTheEnd();
  OpenedFile open(file);
  if (!compressor) {
    file->ReadRecord(buffer, length, reference, offset);
    open.Done();
    return;
  }
  // The stream is inflated whole (into the caller's buffer when it asks for the whole
  // value) and the part copied: an offset names a byte of the value, not of the stream.
  const u32 size = file->GetUncompressedSize(reference);
  if (offset > size || length > size - offset) PastTheEnd();
  std::vector<char> whole;
  char* out = buffer;
  if (offset != 0 || length != size) {
    whole.resize(size);
    out = whole.data();
  }
  u32 stored = file->GetDataSize(reference);
  const u32 b = compressor->GetBufferSize();
  compressor->PrepareUncompress(out, size);
  try {
    u32 at = 0;
    u32 chunk = std::min(stored, b);
    while (chunk != 0) {
      compressor->ResetBuffer(false);
      file->ReadRecord(compressor->GetBuffer(), chunk, reference, at);
      compressor->Uncompress(chunk);
      stored -= chunk;
      at += chunk;
      chunk = std::min(stored, b);
    }
  } catch (...) {
    try {
      compressor->FinalizeUncompress();
    } catch (...) {
    }
    throw;
  }
  // Throws when the stream did not give exactly the value's length.
  compressor->FinalizeUncompress();
  if (out != buffer) std::memcpy(buffer, out + offset, length);
  open.Done();
}

u32 BF_BLOB::WriteValue(FBL_Compressor* compressor, const char* data, u32 length, u32 reference) const {
  FBL_BLOBFile* file = GetBLOBFile();
  const u32 given = reference;
  OpenedFile open(file);
  try {
    if (!compressor) {
      reference = file->WriteRecord(data, length, reference, 0);
      if (given && file->GetDataSize(reference) > length) file->SetBLOBLength(reference, length);
    } else {
      // Each full buffer goes to the chain at once: the stream is never held whole.
      const u32 b = compressor->GetBufferSize();
      compressor->PrepareCompress(data, length);
      try {
        u32 at = 0;
        bool more = true;
        while (more) {
          more = compressor->Compress();
          const u32 total = compressor->GetCompressedSize();
          u32 chunk = more ? b : total % b;
          if (!more && chunk == 0 && total != 0) chunk = b;
          reference = file->WriteRecord(compressor->GetBuffer(), chunk, reference, at);
          compressor->ResetBuffer(true);
          at += chunk;
        }
        if (given && file->GetDataSize(reference) > at) file->SetBLOBLength(reference, at);
        file->SetUncompressedSize(reference, length);
      } catch (...) {
        try {
          compressor->FinalizeCompress();
        } catch (...) {
        }
        throw;
      }
      compressor->FinalizeCompress();
    }
  } catch (...) {
    // A chain this call made goes with the failure.
    if (!given && reference) {
      try {
        file->DeleteRecord(reference);
      } catch (...) {
      }
    }
    throw;
  }
  open.Done();
  return reference;
}

// ---- the value ----------------------------------------------------------------------------

u32 BF_BLOB::GetDataSize() const {
  try {
    return LoadDataSize();
  } catch (...) {
    return 0;
  }
}

u32 BF_BLOB::LoadDataSize() const {
  if (OBL_Item* method = GetMethod()) return method->LengthFor(mRecID);
  return SizeOf(Get(), GetCompressor());
}

void BF_BLOB::LoadBLOBData(char* buffer, u32 length, u32 offset) const {
  // A plain read past the record's end is refused by the BLOB file itself.
  ReadValue(Get(), GetCompressor(), buffer, length, offset);
}

u32 BF_BLOB::ReadBLOBData(char* buffer, u32 length, u32 offset) const {
  if (!buffer || !length) return length;
  u32 n = 0;
  try {
    const u32 size = SizeOf(Get(), GetCompressor());
    n = offset < size ? std::min(length, size - offset) : 0;
    LoadBLOBData(buffer, n, offset);
  } catch (...) {
    n = 0;
  }
  std::memset(buffer + n, 0, length - n);
  return length;
}

void BF_BLOB::WriteBLOBData(const char* data, u32 length, u32 offset) {
  FBL_BLOBFile* file = GetBLOBFile();
  if (!file) return;
  const u32 reference = Get();
  if (!data) {
    DeleteBLOBData();
    return;
  }
  FBL_Compressor* compressor = GetCompressor();
  u32 made;
  if (offset == 0) {
    made = WriteValue(compressor, data, length, 0);
  } else if (!compressor) {
    if (!reference) PastTheEnd();
    OpenedFile open(file);
    made = file->WriteRecord(data, length, reference, offset);
    open.Done();
  } else {
    // The whole value, merged, compressed again into its chain.
    const u32 size = SizeOf(reference, compressor);
    if (!reference || offset > size) PastTheEnd();
    const u64 end = u64(offset) + length;
    if (end > 0xFFFFFFFFu) throw xFBL_Exception(ERR_FIELD, "a BLOB value cannot pass 4 GB");
    std::vector<char> whole(std::max<u64>(size, end));
    ReadValue(reference, compressor, whole.data(), size, 0);
    std::memcpy(whole.data() + offset, data, length);
    made = WriteValue(compressor, whole.data(), static_cast<u32>(whole.size()), reference);
  }
  if (offset == 0)
    TakeNewChain(made);
  else
    SetReference(made);
}

void BF_BLOB::TakeNewChain(u32 made) {
  // One made before it and never stored goes now; a stored one waits for the record's
  // write.
  const u32 reference = Get();
  const u32 replaced = mConverting ? 0 : mFresh;
  if (mConverting) mMadeInConversion.push_back(made);
  mFresh = made;
  if (reference && reference != replaced) mDeletePending = 1;
  SetReference(made);
  if (replaced && replaced == reference) ReleaseChain(replaced);
}

void BF_BLOB::DeleteBLOBData() {
  const u32 reference = Get();
  if (reference) {
    if (reference == mFresh) {
      ReleaseFresh();
    } else {
      mDeletePending = 1;
    }
  }
  SetReference(0);
}

void BF_BLOB::SetBLOBLength(u32 length) {
  const u32 reference = Get();
  FBL_BLOBFile* file = GetBLOBFile();
  if (!reference || !file) return;
  try {
    FBL_Compressor* compressor = GetCompressor();
    if (!compressor) {
      OpenedFile open(file);
      file->SetBLOBLength(reference, length);
      open.Done();
      return;
    }
    // A stream cut or grown would not inflate: the value is cut or grown and
    // compressed again.
    const u32 size = SizeOf(reference, compressor);
    if (size == length) return;
    std::vector<char> whole(length, '\0');
    ReadValue(reference, compressor, whole.data(), std::min(size, length), 0);
    WriteValue(compressor, whole.data(), length, reference);
  } catch (...) {
  }
}

bool BF_BLOB::Repair(FBL_String& report) {
  (void)report;
  return true;
}

void BF_BLOB::DoDeleayDelete() {
  if (!mDeletePending) return;
  mDeletePending = 0;
  const u32 replaced = mReplaced;
  mReplaced = 0;
  ReleaseChain(replaced);
}

// ---- records ------------------------------------------------------------------------------

u32 BF_BLOB::ReadRecord(u32 recID, char* buffer) {
  if (!buffer) {
    // The value in the buffer is replaced: a chain never stored goes first.
    ReleaseFresh();
    mDeletePending = 0;
  }
  const u32 n = BF_ULONG::ReadRecord(recID, buffer);
  if (!buffer) mIsNull = Get() == 0;
  return n;
}

void BF_BLOB::WriteRecord(u32 recID) {
  if (!recID) recID = mRecID;
  const u32 stored = StoredReference(recID);
  const u32 reference = Get();
  BF_ULONG::WriteRecord(recID);
  mFresh = 0;
  mDeletePending = 0;
  if (!stored || stored == reference) return;
  // The slot names the new chain now: the one it named before is released. A record
  // being added has no value yet: its slot was left by an add that failed after this
  // field's write, and names that add's chain, or, when a failure went further, none.
  const bool adding = mTable && mTable->GetTableFile() && !mTable->GetTableFile()->Get(recID);
  mReplaced = stored;
  mDeletePending = 1;
  try {
    DoDeleayDelete();
  } catch (const xFBL_Exception& e) {
    if (!adding || e.GetErrorCode() != ERR_DATAFILE) throw;
  }
}

void BF_BLOB::DeleteRecord(u32 recID) {
  if (!recID) return;
  const u32 stored = StoredReference(recID);
  if (stored) StoreReference(recID, 0);
  // A value set but never stored goes with the record too.
  if (mRecID == recID && mFresh && mFresh != stored) ReleaseFresh();
  ReleaseChain(stored);
  if (mRecID == recID && Get() == stored) {
    u32 none = 0;
    std::memcpy(mValue, &none, 4);
    mIsNull = 1;
  }
}

void BF_BLOB::SetBlank() {
  ReleaseFresh();
  BF_ULONG::SetBlank();
  mIsNull = 1;
}

bool BF_BLOB::IsNull() const { return Get() == 0; }

void BF_BLOB::Assign(FBL_BaseField& source) {
  if (&source == this) return;
  if (source.IsMethod()) source.DoMethod(source.GetRecID(), source.GetValue());
  if (source.IsNull()) {
    DeleteBLOBData();
    return;
  }
  auto* blob = dynamic_cast<BF_BLOB*>(&source);
  if (!blob) {
    // The source's whole text.
    std::unique_ptr<FBL_String> text(source.GetString(0xFFFFFFFFu));
    const char* bytes = text && text->c_str() ? text->c_str() : "";
    WriteBLOBData(bytes, text ? text->GetLength() : 0, 0);
    return;
  }
  // A clone on the same record whose value is the stored one names the same chain.
  if (blob->mTag == mTag && blob->GetRecID() == mRecID && blob->Get() != blob->mFresh) {
    const u32 reference = blob->Get();
    if (mFresh && mFresh != reference) ReleaseFresh();
    SetReference(reference);
    return;
  }
  const u32 n = blob->GetDataSize();
  std::vector<char> data(n);
  blob->LoadBLOBData(data.data(), n, 0);
  // An empty value stays one: null data would make it NULL.
  WriteBLOBData(n ? data.data() : "", n, 0);
}

FBL_BitSet* BF_BLOB::FindNulls() {
  const u32 max = mTable ? mTable->GetMaxRecID() : 0;
  std::unique_ptr<FBL_BitSet> nulls(new FBL_BitSet(max));
  if (!mTable || !max) return nulls.release();
  std::unique_ptr<FBL_BitSet> live(mTable->SelectAllRecords());
  FBL_EmbededFile* column = GetValueFile();
  const u64 length = column ? column->GetLength() : 0;
  const bool swapped = IsSwapped();
  std::vector<u8> bytes(size_t(kColumnBatch) * 4);
  for (u32 first = 1; first <= max && first != 0; first += kColumnBatch) {
    const u32 count = std::min<u32>(kColumnBatch, max - first + 1);
    const u64 at = u64(first - 1) * 4;
    const u64 have = at < length ? std::min<u64>(u64(count) * 4, length - at) : 0;
    std::fill(bytes.begin(), bytes.end(), 0);
    if (have) {
      column->SetPosition(at);
      column->Read(reinterpret_cast<char*>(bytes.data()), static_cast<u32>(have));
    }
    for (u32 i = 0; i < count; ++i) {
      const u32 r = first + i;
      if (live->Include(r) && FBL_LoadU32(&bytes[size_t(i) * 4], swapped) == 0) nulls->SetBit(r);
    }
  }
  return nulls.release();
}

// ---- text -----------------------------------------------------------------------------------

FBL_String* BF_BLOB::GetString(u32 max) {
  if (IsNull()) return nullptr;
  const u32 n = std::min(GetDataSize(), max);
  std::vector<char> data(n);
  if (n) ReadBLOBData(data.data(), n, 0);
  return HexText(data);
}

FBL_String* BF_BLOB::LoadString(u32 max) const {
  if (IsNull()) return nullptr;
  const u32 n = std::min(LoadDataSize(), max);
  std::vector<char> data(n);
  if (n) LoadBLOBData(data.data(), n, 0);
  return HexText(data);
}

char* BF_BLOB::GetString(char* buffer, u16 size) {
  if (!buffer || size == 0) return buffer;
  // Two hex digits a byte, and the text's end.
  std::unique_ptr<FBL_String> text(GetString(static_cast<u32>(size - 1) / 2));
  const u32 n = text ? std::min<u32>(text->GetLength(), size - 1u) : 0;
  if (n) std::memcpy(buffer, text->c_str(), n);
  buffer[n] = '\0';
  return buffer + n;
}

FBL_String* BF_BLOB::GetXMLString(u32 indent) {
  const u32 n = GetDataSize();
  if (n == 0) return new FBL_String;
  std::vector<char> data(n);
  ReadBLOBData(data.data(), n, 0);
  std::unique_ptr<FBL_String> dump(FBL_DataToHexString(reinterpret_cast<const unsigned char*>(data.data()), n, false, indent));
  auto* text = new FBL_String("\n");
  *text += *dump;
  *text += "\n";
  for (u32 i = 0; i < indent; ++i) *text += "\t";
  return text;
}

void BF_BLOB::SetString(const char* text) {
  if (!text) text = "";
  WriteBLOBData(text, static_cast<u32>(std::strlen(text)), 0);
}

void BF_BLOB::SetXMLString(FBL_String& text) {
  if (text.IsEmpty()) return;
  u32 count = text.GetLength();
  std::unique_ptr<unsigned char[]> bytes(FBL_DataFromHexString(text.c_str(), count));
  if (bytes) WriteBLOBData(reinterpret_cast<const char*>(bytes.get()), count, 0);
}

// ---- flags and compression --------------------------------------------------------------

void BF_BLOB::SetFlags(u16 flags, bool store) {
  if (!mTag) return;
  flags = static_cast<u16>(flags & ~kNeverFlags);
  if (flags & ~kFBL_Compressed) BF_ULONG::SetFlags(static_cast<u16>(flags & ~kFBL_Compressed), store);
  if ((flags & kFBL_Compressed) && !(mTag->mFlags & kFBL_Compressed)) MoveToForm(true, kDefaultLevel, store, store);
}

void BF_BLOB::ClearFlags(u16 flags, bool store) {
  if (!mTag) return;
  if (flags & ~kFBL_Compressed) BF_ULONG::ClearFlags(static_cast<u16>(flags & ~kFBL_Compressed), store);
  if ((flags & kFBL_Compressed) && (mTag->mFlags & kFBL_Compressed)) MoveToForm(false, 0, store, false);
}

void BF_BLOB::MakeCompressor(i16 level, bool store) {
  if (!mTag) return;
  const bool compressed = (mTag->mFlags & kFBL_Compressed) != 0;
  if (compressed == (mTag->mCompressor != nullptr)) return;
  // Until the values moved, the flag tells their present form.
  mTag->mFlags = static_cast<u16>(compressed ? (mTag->mFlags & ~kFBL_Compressed) : (mTag->mFlags | kFBL_Compressed));
  MoveToForm(compressed, level, false, store);
}

void BF_BLOB::MoveToForm(bool compressed, i16 level, bool storeFlag, bool storeLevel) {
  // What a failed move left is finished first: the values are then all in one form.
  FinishStoppedMove();
  if (compressed == (mTag->mCompressor != nullptr)) return;
  std::unique_ptr<FBL_Compressor> made(compressed ? new FBL_ZipCompressor(level, kCompressorBuffer) : nullptr);
  // 1 to 4.
  bool journaled = false;
  const std::vector<u32> old = MoveValues(mTag->mCompressor, made.get(), compressed, level, journaled);
  // 5.
  delete mTag->mCompressor;
  mTag->mCompressor = made.release();
  mTag->mFlags = static_cast<u16>(compressed ? (mTag->mFlags | kFBL_Compressed) : (mTag->mFlags & ~kFBL_Compressed));
  StoreForm(compressed, level, storeFlag, storeLevel);
  // 6, 7.
  EndMove(journaled, old);
}

void BF_BLOB::StoreForm(bool compressed, i16 level, bool storeFlag, bool storeLevel) {
  if (storeFlag) StoreFlagProperties(kFBL_Compressed, compressed ? 1 : 0);
  if (!storeLevel || !compressed) return;
  if (FBL_SysItemServices* items = StoringItems()) {
    items->SetProperty(mTag->mSysRecID, kOBL_PropCompression, static_cast<i32>(level));
    items->Flush();
  }
}

void BF_BLOB::EndMove(bool journaled, const std::vector<u32>& old) {
  if (journaled) {
    FBL_BLOBFile* file = GetBLOBFile();
    FBL_RecompressionJournal(file->GetDataFile(), file->GetNameCode()).ThrowOut();
  }
  ReleaseChains(old);
}

void BF_BLOB::TakeForm(bool compressed, i16 level) {
  FBL_Compressor* present = mTag->mCompressor;
  if (compressed && (!present || present->GetLevel() != level)) {
    std::unique_ptr<FBL_Compressor> made(new FBL_ZipCompressor(level, kCompressorBuffer));
    delete present;
    mTag->mCompressor = made.release();
  } else if (!compressed && present) {
    delete present;
    mTag->mCompressor = nullptr;
  }
  mTag->mFlags = static_cast<u16>(compressed ? (mTag->mFlags | kFBL_Compressed) : (mTag->mFlags & ~kFBL_Compressed));
}

void BF_BLOB::FinishStoppedMove() {
  FBL_BLOBFile* file = GetBLOBFile();
  FBL_EmbededFile* column = GetValueFile();
  if (!mTag || !file || !column || !file->GetDataFile() || !column->IsOpen()) return;
  FBL_RecompressionJournal journal(file->GetDataFile(), file->GetNameCode());
  if (!journal.Exists()) return;
  FBL_RecompressionJournal::Contents moved;
  const bool whole = journal.Read(moved);
  const bool readOnly = file->IsReadOnly() || column->IsReadOnly();
  if (!whole) {
    // Torn while it was written: no slot was touched, the new chains are orphans.
    if (!readOnly) journal.ThrowOut();
    return;
  }
  if (readOnly)
    throw xFBL_Exception(kFBL_WritePermission,
                         "a BLOB field's change of compression was cut short and is finished only in a writable database");
  // 4. Slots that still name an old chain take the new one; a record changed since (after
  //    a failure in 5 or 6) keeps its slot.
  std::vector<u32> old;
  old.reserve(moved.entries.size());
  for (const FBL_RecompressionJournal::Entry& e : moved.entries) {
    if (e.record && StoredReference(e.record) == e.old) StoreReference(e.record, e.made);
    if (e.record == mRecID && Get() == e.old) {
      u32 w = e.made;
      std::memcpy(mValue, &w, 4);
    }
    old.push_back(e.old);
  }
  Barrier();
  // 5.
  TakeForm(moved.compressed, moved.level);
  StoreForm(moved.compressed, moved.level, true, true);
  // 6, 7.
  journal.ThrowOut();
  ReleaseChains(old);
}

void BF_BLOB::Barrier() const {
  FBL_DataFile* blobs = GetBLOBFile() ? GetBLOBFile()->GetDataFile() : nullptr;
  FBL_DataFile* column = GetValueFile() ? GetValueFile()->GetDataFile() : nullptr;
  if (blobs) blobs->Flush();
  if (column && column != blobs) column->Flush();
}

void BF_BLOB::CompressRecords() {
  FBL_Compressor* compressor = GetCompressor();
  if (!compressor) return;
  bool journaled = false;
  const std::vector<u32> old = MoveValues(nullptr, compressor, true, compressor->GetLevel(), journaled);
  EndMove(journaled, old);
}

void BF_BLOB::UncompressRecords() {
  FBL_Compressor* compressor = GetCompressor();
  if (!compressor) return;
  bool journaled = false;
  const std::vector<u32> old = MoveValues(compressor, nullptr, false, 0, journaled);
  EndMove(journaled, old);
}

std::vector<u32> BF_BLOB::MoveValues(FBL_Compressor* from, FBL_Compressor* to, bool compressed, i16 level,
                                     bool& journaled) {
  std::vector<u32> old;
  journaled = false;
  FBL_BLOBFile* file = GetBLOBFile();
  if (!mTable || !file || !GetValueFile() || mTable->GetRecordCount() == 0) return old;
  std::unique_ptr<FBL_BitSet> live(mTable->SelectAllRecords());
  const u32 max = mTable->GetMaxRecID();
  FBL_RecompressionJournal journal(file->GetDataFile(), file->GetNameCode());
  FBL_RecompressionJournal::Contents moved;
  moved.compressed = compressed;
  moved.level = level;
  std::vector<FBL_RecompressionJournal::Entry>& moves = moved.entries;
  auto releaseMade = [&]() {
    for (const FBL_RecompressionJournal::Entry& m : moves) {
      try {
        ReleaseChain(m.made);
      } catch (...) {
      }
    }
  };
  // The journal goes before the new chains do: while it may be whole on the disk, the
  // next open would make the slots name them.
  auto forgetMoves = [&]() {
    try {
      journal.ThrowOut();
    } catch (...) {
      return;
    }
    releaseMade();
  };
  OpenedFile open(file);
  // 1, 2. New chains. Every value is moved, those of 0 bytes too: a plain empty chain is
  //    no zlib stream.
  try {
    std::vector<char> data;
    for (u32 r = 1; r <= max && r != 0; ++r) {
      if (!live->Include(r)) continue;
      const u32 chain = StoredReference(r);
      if (!chain) continue;
      const u32 n = SizeOf(chain, from);
      data.resize(n);
      ReadValue(chain, from, data.data(), n, 0);
      moves.push_back({r, chain, 0});
      moves.back().made = WriteValue(to, data.data(), n, 0);
      FBL_TickYield();
    }
    if (!moves.empty()) Barrier();
  } catch (...) {
    releaseMade();
    throw;
  }
  if (moves.empty()) {
    open.Done();
    return old;
  }
  // 3.
  try {
    journal.Write(moved);
  } catch (...) {
    forgetMoves();
    throw;
  }
  // 4.
  size_t written = 0;
  try {
    for (const FBL_RecompressionJournal::Entry& m : moves) {
      StoreReference(m.record, m.made);
      ++written;
    }
    Barrier();
  } catch (...) {
    bool back = true;
    try {
      for (size_t i = 0; i < written; ++i) StoreReference(moves[i].record, moves[i].old);
      Barrier();
    } catch (...) {
      back = false;
    }
    // Slots not all put back: the journal stays, for the next open to finish the move.
    if (back) forgetMoves();
    throw;
  }
  journaled = true;
  // The buffer follows its record's slot.
  for (const FBL_RecompressionJournal::Entry& m : moves) {
    if (m.record == mRecID && Get() == m.old) {
      u32 w = m.made;
      std::memcpy(mValue, &w, 4);
    }
    old.push_back(m.old);
  }
  open.Done();
  return old;
}

void BF_BLOB::ReleaseChains(const std::vector<u32>& chains) {
  // Each is tried; the first failure passes on once all were, the chains it left are
  // orphans that the diagnosis reports.
  std::exception_ptr failure;
  for (u32 chain : chains) {
    try {
      ReleaseChain(chain);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void BF_BLOB::SetSegmentSize(u32 size, bool store) {
  mSegmentSize = std::max(size, kMinSegment);
  if (!store) return;
  if (FBL_SysItemServices* items = StoringItems()) {
    items->SetProperty(mTag->mSysRecID, kOBL_PropSegment, Decimal(mSegmentSize).c_str());
    items->Flush();
  }
}

// ---- disk files -----------------------------------------------------------------------------

void BF_BLOB::StoreDiskFile(const FBL_FileSpec* spec) {
  FBL_BLOBFile* file = GetBLOBFile();
  if (!spec || !file) return;
  OpenedFile open(file);
  u32 made = file->StoreDiskFile(spec, 0);
  if (FBL_Compressor* compressor = GetCompressor()) {
    // Stored plain by the file, then as the field stores its values.
    const u32 plain = made;
    UsingPlainRecord(file, plain, [&] {
      const u32 n = file->GetDataSize(plain);
      std::vector<char> data(n);
      file->ReadRecord(data.data(), n, plain, 0);
      made = WriteValue(compressor, data.data(), n, 0);
    });
  }
  open.Done();
  TakeNewChain(made);
}

void BF_BLOB::RestoreDiskFile(const FBL_FileSpec* spec) {
  FBL_BLOBFile* file = GetBLOBFile();
  const u32 reference = Get();
  if (!spec || !file || !reference) return;
  FBL_Compressor* compressor = GetCompressor();
  if (!compressor) {
    OpenedFile open(file);
    file->RestoreDiskFile(spec, reference);
    open.Done();
    return;
  }
  // The file restores from a plain record: one is made for the while.
  const u32 n = SizeOf(reference, compressor);
  std::vector<char> data(n);
  ReadValue(reference, compressor, data.data(), n, 0);
  const u32 plain = WriteValue(nullptr, data.data(), n, 0);
  OpenedFile open(file);
  UsingPlainRecord(file, plain, [&] { file->RestoreDiskFile(spec, plain); });
  open.Done();
}

// ---- schema ---------------------------------------------------------------------------------

void BF_BLOB::ReadSysItem(FBL_SysItemServices* items) {
  BF_ULONG::ReadSysItem(items);
  if (!items || !mTag) return;
  // The schema may hold flags no BLOB field takes.
  mTag->mFlags = static_cast<u16>(mTag->mFlags & ~kNeverFlags);
  const u32 rec = mTag->mSysRecID;
  std::unique_ptr<FBL_String> segment(items->GetPropertyValue(rec, kOBL_PropSegment));
  if (segment && segment->c_str()) SetSegmentSize(static_cast<u32>(BF_ParseUnsigned(segment->c_str(), 0xFFFFFFFFu, false, nullptr)), false);
  i16 level = kDefaultLevel;
  if (mTag->mFlags & kFBL_Compressed) {
    std::unique_ptr<FBL_String> stored(items->GetPropertyValue(rec, kOBL_PropCompression));
    if (stored && stored->c_str() && stored->c_str()[0]) {
      const i64 n = BF_ParseSigned(stored->c_str(), -100, 100, false, nullptr);
      if (n < -1 || n > 9) throw xFBL_Exception(ERR_CANT_READ_DOMAIN, "a BLOB field's compression level is out of range");
      level = static_cast<i16>(n);
    }
  }
  MakeCompressor(level, false);
}

u32 BF_BLOB::WriteSysItem() {
  const u32 rec = BF_ULONG::WriteSysItem();
  FBL_SysItemServices* items = GetSysItem();
  items->SetProperty(rec, kOBL_PropSegment, Decimal(mSegmentSize).c_str());
  if (FBL_Compressor* compressor = GetCompressor())
    items->SetProperty(rec, kOBL_PropCompression, static_cast<i32>(compressor->GetLevel()));
  return rec;
}

void BF_BLOB::PutTo(FBL_FileStream& stream) {
  BF_ULONG::PutTo(stream);
  u8 word[4];
  FBL_StoreU32(word, mSegmentSize, StreamSwapped(stream));
  stream.Write(reinterpret_cast<const char*>(word), 4);
}

void BF_BLOB::GetFrom(FBL_FileStream& stream) {
  BF_ULONG::GetFrom(stream);
  if (mTag) mTag->mFlags = static_cast<u16>(mTag->mFlags & ~kNeverFlags);
  if (FBL_DataBase::sReadDomainAs > kStreamSegmentFormat) {
    u8 word[4];
    stream.Read(reinterpret_cast<char*>(word), 4);
    SetSegmentSize(FBL_LoadU32(word, StreamSwapped(stream)), false);
  }
  MakeCompressor(kDefaultLevel, true);
}

// ---- files ------------------------------------------------------------------------------------

void BF_BLOB::MakeFile(u16 handle) {
  if (!mTable || !mTag || !(mTag->mFlags & kFBL_Stored)) return;
  if (!mTag->mValueFile)
    mTag->mValueFile = new FBL_EmbededFile(ChooseDataFile(false), FileNameCode(TableFileKind(), handle));
  if (!mTag->mSecondFile)
    mTag->mSecondFile =
        new FBL_BLOBFile(ChooseDataFile(true), FileNameCode(BLOBKindFor(TableFileKind()), handle), mSegmentSize);
  AskForEncryptors();
}

void BF_BLOB::Open() {
  BF_ULONG::Open();
  try {
    FinishStoppedMove();
  } catch (...) {
    // Its slots may name chains of both forms: the field stays closed.
    try {
      BF_ULONG::Close();
    } catch (...) {
    }
    throw;
  }
}

FBL_SM* BF_BLOB::GetSM(bool build) {
  (void)build;
  return nullptr;
}

// ---- encryption ---------------------------------------------------------------------------

void BF_BLOB::SetEncryptor(FBL_TSharablePtr<FBL_Encryption> cipher, FBL_Encryption::Direction direction) {
  // The reference column stays plain.
  if (FBL_BLOBFile* file = GetBLOBFile()) file->SetEncryptor(cipher, direction);
  if (FBL_SecondaryIndex* index = GetIndex()) index->SetEncryptor(cipher, direction);
}

void BF_BLOB::ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor,
                               FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                               FBL_TSharablePtr<FBL_Encryption> newDecryptor) {
  if (!mTag) return;
  FBL_TSharablePtr<FBL_Encryption> present = GetDecryptor();
  if (!present && oldDecryptor) return;
  if (present && !present->IsEqual(oldDecryptor)) return;
  if (FBL_BLOBFile* file = GetBLOBFile()) file->ChangeEncryption(oldDecryptor, newEncryptor, newDecryptor);
  if (FBL_SecondaryIndex* index = GetIndex()) {
    // Built again from the records, under the new pair, when it is next opened.
    index->ThrowOut();
    index->SetEncryptor(newEncryptor, FBL_Encryption::kEncrypt);
    index->SetEncryptor(newDecryptor, FBL_Encryption::kDecrypt);
  }
}

FBL_TSharablePtr<FBL_Encryption> BF_BLOB::GetEncryptor() const {
  FBL_BLOBFile* file = GetBLOBFile();
  return file ? file->GetEncryptor() : FBL_TSharablePtr<FBL_Encryption>();
}

FBL_TSharablePtr<FBL_Encryption> BF_BLOB::GetDecryptor() const {
  FBL_BLOBFile* file = GetBLOBFile();
  return file ? file->GetDecryptor() : FBL_TSharablePtr<FBL_Encryption>();
}

// ---- conversion ------------------------------------------------------------------------------

void BF_BLOB::ConvertFile(FBL_BaseField* source, bool throwOutIndex) {
  if (!source || !(source->GetFlags() & kFBL_Stored) || !source->GetValueFile()) return;
  if (!mTag) throw xFBL_Exception(ERR_ASSERTION_NULL, "conversion into a field without descriptor");
  if (mTag->mValueFile || mTag->mSecondFile)
    throw xFBL_Exception(ERR_ASSERTION_FAIL, "conversion into a field that has a column");
  auto* blob = dynamic_cast<BF_BLOB*>(source);
  // Between BLOB kinds the same chains serve: the files change hands, and so does the
  // compressor that reads them. Not in a file of the other byte order, where the kinds
  // store text in other character sets: there the values go through assignment.
  if (blob && (blob->GetType() == GetType() || !blob->IsSwapped())) {
    FBL_tagField* from = blob->mTag;
    if (throwOutIndex && from->mIndex) {
      blob->ThrowOutIndex(true);
      delete from->mIndex;
      from->mIndex = nullptr;
    }
    std::swap(mTag->mValueFile, from->mValueFile);
    std::swap(mTag->mSecondFile, from->mSecondFile);
    std::swap(mTag->mCompressor, from->mCompressor);
    mTag->mFlags = static_cast<u16>((mTag->mFlags & ~kFBL_Compressed) | (from->mFlags & kFBL_Compressed));
    mSegmentSize = blob->mSegmentSize;
    return;
  }
  FBL_Table* table = source->GetTable();
  FBL_EmbededFile* tableFile = table ? table->GetTableFile() : nullptr;
  if (!tableFile) throw xFBL_Exception(ERR_ASSERTION_NULL, "conversion of a field without table");
  if (blob && blob->GetBLOBFile()) {
    ConvertThroughAssignment(blob, throwOutIndex);
  } else {
    // A new BLOB file under the name the field will have; a file of that name is a
    // leftover of an attempt that stopped.
    const u64 tableCode = tableFile->GetNameCode();
    const u64 code = FBL_MakeNameCode(FBL_NameCodeId(tableCode), BLOBKindFor(FBL_NameCodeKind(tableCode)),
                                      source->GetHandle());
    auto* file = new FBL_BLOBFile(source->ChooseDataFile(true), code, mSegmentSize);
    file->SetEncryptor(source->GetEncryptor(), FBL_Encryption::kEncrypt);
    file->SetEncryptor(source->GetDecryptor(), FBL_Encryption::kDecrypt);
    try {
      if (file->ExistsOnDisk()) file->ThrowOut();
      file->Create();
      file->Open();
      mTag->mSecondFile = file;
      mConverting = true;
      FBL_BaseField::ConvertFile(source, throwOutIndex);
    } catch (...) {
      mConverting = false;
      mFresh = 0;
      mMadeInConversion.clear();
      // Once the column was switched (a replaced file not thrown out) it names the new
      // file's chains, which stays.
      if (mTag->mValueFile) throw;
      mTag->mSecondFile = nullptr;
      try {
        while (file->IsOpen()) file->Close();
      } catch (...) {
      }
      try {
        file->ThrowOut();
      } catch (...) {
      }
      delete file;
      throw;
    }
    mConverting = false;
    mFresh = 0;
    mMadeInConversion.clear();
  }
  // Deleted records were assigned too: their chains go, their slots hold 0.
  std::unique_ptr<FBL_BitSet> live(table->SelectAllRecords());
  for (u32 r = 1; r <= table->GetMaxRecID() && r != 0; ++r) {
    if (live->Include(r)) continue;
    if (const u32 reference = StoredReference(r)) {
      StoreReference(r, 0);
      ReleaseChain(reference);
    }
  }
}

void BF_BLOB::ConvertThroughAssignment(BF_BLOB* source, bool throwOutIndex) {
  FBL_Table* table = source->GetTable();
  FBL_BLOBFile* file = source->GetBLOBFile();
  // The chains of the source's live records, released once the new column is the
  // field's; a deleted record's slot may name a chain that is another's by now.
  std::vector<u32> old;
  {
    std::unique_ptr<FBL_BitSet> live(table->SelectAllRecords());
    for (u32 r = 1; r <= table->GetMaxRecID() && r != 0; ++r)
      if (live->Include(r))
        if (const u32 reference = source->StoredReference(r)) old.push_back(reference);
  }
  // 1. The new values are new chains in the source's BLOB file, which the two fields
  //    share until the switch.
  mSegmentSize = source->mSegmentSize;
  mTag->mSecondFile = file;
  mConverting = true;
  mMadeInConversion.clear();
  try {
    // 2. The column filled and switched (its steps in fbl_base_field_convert.cpp); the
    //    shared BLOB file stays.
    FBL_BaseField::ConvertFile(source, throwOutIndex);
  } catch (...) {
    mConverting = false;
    mFresh = 0;
    std::vector<u32> made;
    made.swap(mMadeInConversion);
    if (mTag->mValueFile) {
      // Switched before the failure: the conversion is done, and the file the field's.
      source->mTag->mSecondFile = nullptr;
      throw;
    }
    // The source keeps its column and its file; what was made goes (orphans if not).
    mTag->mSecondFile = nullptr;
    for (u32 chain : made) {
      try {
        ReleaseChain(chain);
      } catch (...) {
      }
    }
    throw;
  }
  mConverting = false;
  mFresh = 0;
  mMadeInConversion.clear();
  source->mTag->mSecondFile = nullptr;
  // 3. The old values go.
  ReleaseChains(old);
}

// ---- diagnosis --------------------------------------------------------------------------------

bool BF_BLOB::Diagnose_ForEmptyTable(FBL_String& report, bool verbose) {
  bool result = FBL_BaseField::Diagnose_ForNotEmptyTable(report, verbose);
  FBL_BLOBFile* file = GetBLOBFile();
  if (!file) return result;
  OpenedFile open(file);
  if (!file->IsEmpty()) {
    result = false;
    if (verbose) report += "(!) Table is empty but BLOB file is not.\n";
  }
  if (file->GetDeletedHead() != 0 && verbose) report += "(!) Table is empty but DeleteBlock is not ZERO.\n";
  open.Done();
  return result;
}

bool BF_BLOB::Diagnose_ForNotEmptyTable(FBL_String& report, bool verbose) {
  FBL_BLOBFile* file = GetBLOBFile();
  if (!file) return true;
  OpenedFile open(file);
  bool result = true;
  FBL_BitSet used(file->GetBlockCount());
  FBL_EmbededFile* column = GetValueFile();
  const u64 count = column ? column->GetLength() / 4 : 0;
  const u32 max = mTable ? mTable->GetMaxRecID() : 0;
  std::unique_ptr<FBL_BitSet> live(mTable ? mTable->SelectAllRecords() : new FBL_BitSet(0));
  for (u32 r = 1; r <= max && r != 0; ++r) {
    if (!live->Include(r)) continue;
    if (r > count) {
      result = false;
      if (verbose) {
        report += "............Record ";
        report += Decimal(r).c_str();
        report += " is after EOF.\n";
      }
      continue;
    }
    const u32 reference = StoredReference(r);
    if (!reference) continue;
    FBL_String sub;
    if (!file->Diagnose_ChainOfBlocks(sub, verbose, reference, used)) {
      result = false;
      if (verbose) {
        report += "............Record ";
        report += Decimal(r).c_str();
        report += " has the following problems.\n";
        report += sub;
      }
    }
  }
  FBL_String deleted;
  if (!file->Diagnose_DeletedBlocks(deleted, verbose, used)) {
    result = false;
    if (verbose) {
      report += "(!) Problem in the chain of deleted blocks:\n";
      report += deleted;
    }
  }
  FBL_String orphans;
  if (!Diagnose_Orphans(orphans, verbose, used)) {
    result = false;
    report += orphans;
  }
  open.Done();
  return result;
}

bool BF_BLOB::Diagnose_Orphans(FBL_String& report, bool verbose, FBL_BitSet& used) {
  const u32 n = used.GetMaxValue() - used.GetCount();
  if (n == 0) return true;
  if (verbose) {
    report += "(!) Minor problem: exists ";
    report += Decimal(n).c_str();
    report += " orphan segments.(indicate mistake in algorithm.)\n";
  }
  return false;
}
