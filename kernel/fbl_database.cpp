// Invariants kept here:
// - Closed means no description file object; every other role is null then too, and
//   no file of the database is open or locked.
// - A role without a separate file points at the description or main file; the
//   separate files (the description's siblings) are distinct objects owned here, so
//   each file object is closed and deleted exactly once.
// - The read-only state belongs to one open: it is cleared at close and before a
//   create or an open, so that a later database on this object writes its schema.
// - Nothing of a closed database is used again: the schema table is forgotten at
//   close, and a table-file object whose data file has closed is never handed out.
// - The password is checked on the headers on disk before the open writes anything.
//
// Write order of a file made after creation (a missing main or index file, the BLOB
// file): 1. the container is created empty (written and flushed by the container),
// 2. it is opened and its header takes the schema version and the password hash of
// the description (with the current format, in which it is made), 3. the header is
// flushed at once. A stop between 1 and 3 leaves an
// empty container without the hash: the open refuses it (325) rather than opening a
// protected database through it; deleting that empty file lets the open make it again.
// A failure between 1 and 3 deletes the file, so that the next open or BLOB makes it.
#include "kernel/fbl_database.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_language.h"
#include "foundation/fbl_password.h"
#include "foundation/fbl_thread.h"
#include "kernel/fbl_database_file.h"
#include "platform/file_service.h"
#include "platform/result_codes.h"
#include "platform/temporary_folder.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_file_stream.h"

u32 gFBL_Description = FBL_FourCharCode("Qdsc");
u32 gFBL_MainDataFile = FBL_FourCharCode("Qdat");
u32 gFBL_BlobsDataFile = FBL_FourCharCode("Qblb");
u32 gFBL_TmpDataFile = FBL_FourCharCode("Qtmp");
char gFBL_DescriptionExt[32] = ".qdb";
unsigned char gFBL_DescriptionExtStr[32] = "\x04.qdb";
unsigned char gFBL_MainDataFileExtStr[32] = "\x04.dat";
unsigned char gFBL_BlobsDataFileExtStr[32] = "\x04.blb";
unsigned char gFBL_TmpDataFileExtStr[32] = "\x04.ind";
double FBL_Log10[32];

u32 FBL_DataBase::sReadDomainAs = kFBL_FormatVersion;

namespace {

// Kinds of table files (the kind field of a name code).
constexpr i16 kPersistentTableKind = 3;
constexpr i16 kSystemTableKind = 13;
constexpr i16 kTemporaryTableKind = -3;

// Segment size of the description file when a ".dat" file holds the data.
constexpr u32 kDescriptionSegmentWithMainFile = 4096;
constexpr FBL_DbMode kDefaultMode = 4;

// Older formats that the converters read.
constexpr u16 kFormat10 = 1;
constexpr u16 kFormat12 = 0x12;
constexpr u16 kFormat121 = 0x121;
constexpr u16 kFormat124 = 0x124;
constexpr u16 kFormat180 = 0x180;
constexpr u16 kFormat186 = 0x186;
constexpr u16 kFormat189 = 0x189;

// The old description stream: id 1, kind 2.
const u64 kDescriptionStreamCode = FBL_MakeNameCode(1, 2, 0);

// Which roles have a file of their own in a mode (1 to 8).
struct ModeFiles {
  bool main;
  bool blob;
  bool index;
  bool blobInMain;   // the BLOB role is served by the main file (else the description)
  bool indexInMain;  // the index role is served by the main file (else the description)
};

ModeFiles FilesOf(FBL_DbMode mode) {
  switch (mode) {
    case 1: return {false, false, false, false, false};
    case 2: return {true, false, false, true, true};
    case 3: return {true, false, true, true, false};
    case 4: return {true, true, true, false, false};
    case 5: return {false, false, true, false, false};
    case 6: return {false, true, true, false, false};
    case 7: return {false, true, false, false, false};
    case 8: return {true, true, false, false, true};
    default: return {false, false, false, false, false};
  }
}

bool IsKnownMode(FBL_DbMode mode) { return mode >= 1 && mode <= 8; }

// Points each role without a file of its own at the file that serves it.
void ShareRoles(const ModeFiles& files, FBL_DataFile* description, FBL_DataFile*& main, FBL_DataFile*& blob,
                FBL_DataFile*& index) {
  if (!files.main) main = description;
  if (!files.blob) blob = files.blobInMain ? main : description;
  if (!files.index) index = files.indexInMain ? main : description;
}

// The same schema version in the current format.
u32 CurrentFormatWord(u32 version) { return (version & 0xFFFF0000u) | kFBL_FormatVersion; }

// The distinct files among the four roles, in role order (only the open ones with
// openOnly); returns how many.
u32 DistinctFiles(std::initializer_list<FBL_DataFile*> roles, bool openOnly, FBL_DataFile* files[4]) {
  u32 n = 0;
  for (FBL_DataFile* file : roles) {
    if (!file || (openOnly && !file->IsOpen())) continue;
    bool seen = false;
    for (u32 j = 0; j < n && !seen; ++j) seen = files[j] == file;
    if (!seen) files[n++] = file;
  }
  return n;
}

// The BLOB role is usable at once when it is served by the description or main file.
bool BlobShared(FBL_DbMode mode) { return !FilesOf(mode).blob; }

// Base name of the description file: without the description suffix when the name
// ends with it (letter case ignored).
std::string BaseName(const FBL_FileSpec& spec) {
  const std::string name = spec.GetNameText();
  std::string lowerName = name;
  std::string lowerExt = gFBL_DescriptionExt;
  // Only ASCII letters fold: no locale decides a file name.
  auto lower = [](std::string& text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  };
  lower(lowerName);
  lower(lowerExt);
  if (name.size() > lowerExt.size() && !lowerExt.empty() &&
      lowerName.find(lowerExt) == name.size() - lowerExt.size())
    return name.substr(0, name.size() - lowerExt.size());
  return name;
}

// The three sibling names. A name past the longest a file may have is left out (null):
// it matters only to a mode that has that file (NeedName).
struct SiblingSpecs {
  FBL_FileSpec dat, blb, ind;
  bool hasDat = false, hasBlb = false, hasInd = false;
  const FBL_FileSpec* Dat() const { return hasDat ? &dat : nullptr; }
  const FBL_FileSpec* Blb() const { return hasBlb ? &blb : nullptr; }
  const FBL_FileSpec* Ind() const { return hasInd ? &ind : nullptr; }
};

SiblingSpecs Siblings(const FBL_FileSpec* spec) {
  const std::string base = BaseName(*spec);
  auto sibling = [&](const unsigned char* ext, FBL_FileSpec* target) {
    const std::string name = base + std::string(reinterpret_cast<const char*>(ext + 1), ext[0]);
    *target = *spec;
    return target->SetName(name.c_str());
  };
  SiblingSpecs s;
  s.hasDat = sibling(gFBL_MainDataFileExtStr, &s.dat);
  s.hasBlb = sibling(gFBL_BlobsDataFileExtStr, &s.blb);
  s.hasInd = sibling(gFBL_TmpDataFileExtStr, &s.ind);
  return s;
}

// The name of a sibling the mode has; -37 when the description's name leaves no room for
// its suffix.
const FBL_FileSpec& NeedName(const FBL_FileSpec* sibling) {
  if (!sibling) throw xFBL_Exception(kFBL_BadName, "the database's name is too long for the names of its files");
  return *sibling;
}

// The name a data file is made under before it is renamed into place: its own name after
// a "~", cut to the longest name a file may have, in the same folder.
FBL_FileSpec MakingSpec(const FBL_FileSpec& spec) {
  std::string name = "~" + spec.GetNameText();
  if (name.size() > kFBL_MaxFileNameLength) name.resize(kFBL_MaxFileNameLength);
  FBL_FileSpec making = spec;
  if (!making.SetName(name.c_str())) throw xFBL_Exception(kFBL_BadParameter);
  return making;
}

// The 44-byte header of a file on disk, read without opening the container (nothing
// is written); false when the file cannot be read that far.
bool ReadHeaderOnDisk(const FBL_FileSpec& spec, FBL_DataFileHeader* header) {
  FBL_DiskRef ref = 0;
  if (FBL_DiskOpen(spec, FBL_DiskPermission::kRead, &ref, nullptr) != 0) return false;
  u8 bytes[kFBL_HeaderSize];
  u32 actual = 0;
  const OSErr err = FBL_DiskRead(ref, 0, bytes, kFBL_HeaderSize, &actual);
  FBL_DiskClose(ref);
  if (err != 0 || actual != kFBL_HeaderSize) return false;
  *header = FBL_DecodeHeader(bytes, FBL_IsSwappedOrder(bytes[1]));
  return true;
}

// Blanks and tabs do not count in a password: one of nothing else is no password.
bool IsNoPassword(const char* password) {
  if (!password) return true;
  for (; *password; ++password)
    if (*password != ' ' && *password != '\t') return false;
  return true;
}

// (0, 0) for no password.
void HashOf(const char* password, u32 hash[2]) {
  hash[0] = hash[1] = 0;
  if (!IsNoPassword(password)) OBL_HashPassword(hash, password);
}

bool HoldsHash(const FBL_DataFileHeader& header, const u32 hash[2]) {
  return header.mPassword[0] == hash[0] && header.mPassword[1] == hash[1];
}

// The password test over the headers that count: the description's, the main file's
// when it is separate, the BLOB file's when it exists. Without a password, a header
// that holds the hash of blanks (a blank password stored as given) fits too.
bool PasswordFits(const char* password, const FBL_DataFileHeader& description, const FBL_DataFileHeader* main,
                  const FBL_DataFileHeader* blob) {
  u32 hash[2], blanks[2];
  HashOf(password, hash);
  OBL_HashPassword(blanks, "");
  const bool none = IsNoPassword(password);
  auto fits = [&](const FBL_DataFileHeader& header) {
    return HoldsHash(header, hash) || (none && HoldsHash(header, blanks));
  };
  if (!fits(description)) return false;
  if (main && !HoldsHash(*main, description.mPassword)) return false;
  return !blob || fits(*blob);
}

// Runs a step of a clean-up that goes on after a failure; keeps the first failure.
template <class Step>
void Attempt(std::exception_ptr& first, Step step) {
  try {
    step();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
}

FBL_DataFile* ProvideTemporaryDataFile(FBL_DataBase* dataBase, bool create) {
  return dataBase ? dataBase->GetTemporaryDataFile(create) : nullptr;
}

// Temporary-items files made by this process, for unique names.
u32 gTemporaryFileSerial = 0;

}  // namespace

// ---------------------------------------------------------------------------------
// Statics

void FBL_DataBase::InitStaticMembers() {
  FBL_Thread::InitStaticMembers();
  FBL_LanguageManager::InitStaticMembers();
  InitDateStaticData();
  double power = 1;
  for (double& p : FBL_Log10) {
    p = power;
    power *= 10;
  }
  FBL_SetTemporaryDataFileProvider(&ProvideTemporaryDataFile);
}

void FBL_DataBase::DestroyStaticMembers() {
  FBL_Thread::DestroyStaticMembers();
  FBL_LanguageManager::DestroyStaticMembers();
  DestroyDateStaticData();
}

// ---------------------------------------------------------------------------------
// Life of the object

FBL_DataBase::FBL_DataBase() : mTableFiles(10, false), mDateFormat(FBL_GetSystemDTFormat()) {
  // Containers of this database find its temporary data file through the hook.
  FBL_SetTemporaryDataFileProvider(&ProvideTemporaryDataFile);
}

FBL_DataBase::~FBL_DataBase() {
  try {
    CloseDataBase();
  } catch (...) {
    // A destructor cannot report; owners who must know close first.
  }
  DeleteTableFiles();
}

FBL_String FBL_DataBase::GetName() const {
  if (!mDescription) return FBL_String("");
  return FBL_String(mDescription->GetName());
}

const FBL_String& FBL_DataBase::GetFullPath() const {
  return mDescription ? mDescription->GetFullPath() : FBL_String::sEmpty;
}

bool FBL_DataBase::IsOpen() const { return mDescription && mDescription->IsOpen(); }

FBL_DbMode FBL_DataBase::GetMode() const { return IsOpen() ? mDescription->GetHeader().mMode : 0; }

u32 FBL_DataBase::GetSegmentSize() const {
  if (!IsOpen()) return 0;
  return (mMain ? mMain : mDescription)->GetClusterSize();
}

// ---------------------------------------------------------------------------------
// Create

void FBL_DataBase::CreateDataBase(const FBL_FileSpec* spec, u32 segment, FBL_DbMode mode, u8 byteOrder) {
  if (!gCache) throw xFBL_Exception(ERR_CACHE_NOT_EXISTS);
  if (!spec) throw xFBL_Exception(ERR_ASSERTION_NULL);
  if (mDescription) throw xFBL_Exception(ERR_ASSERTION_FAIL, "the database is already open");
  mReadOnly = false;
  const SiblingSpecs s = Siblings(spec);
  if (!IsKnownMode(mode)) mode = kDefaultMode;
  mCreatedFiles.clear();
  try {
    mDescription = new FBL_DataFile(spec, this);
    if (mDescription->ExistsOnDisk()) mDescription->ThrowOut();
    const u32 descriptionSegment = FilesOf(mode).main ? kDescriptionSegmentWithMainFile : segment;
    mCreatedFiles.push_back(*spec);
    mDescription->Create(gFBL_Description, descriptionSegment, mode, byteOrder);
    mDescription->Open();
    Create_aux(mode, segment, s.Dat(), s.Blb(), s.Ind(), byteOrder);
    WriteDomain();
  } catch (...) {
    // A database half made would open as if it had been made: the files this create
    // made go, once nothing holds them (files of those names that were there before
    // were already thrown out).
    CleanUpAfterFailure();
    for (const FBL_FileSpec& made : mCreatedFiles) FBL_DiskDelete(made);
    mCreatedFiles.clear();
    throw;
  }
  mCreatedFiles.clear();
}

void FBL_DataBase::Create_aux(FBL_DbMode mode, u32 segment, const FBL_FileSpec* dat, const FBL_FileSpec* blb,
                              const FBL_FileSpec* ind, u8 byteOrder) {
  const ModeFiles files = FilesOf(mode);
  auto make = [&](FBL_DataFile*& role, const FBL_FileSpec* spec, u32 type, u8 order) {
    role = new FBL_DataFile(&NeedName(spec), this);
    if (role->ExistsOnDisk()) role->ThrowOut();
    if (type == 0) return;  // the BLOB file is only named
    mCreatedFiles.push_back(*spec);
    role->Create(type, segment, mode, order);
    role->Open();
  };
  if (files.main) make(mMain, dat, gFBL_MainDataFile, byteOrder);
  if (files.index) make(mIndex, ind, gFBL_TmpDataFile, mode == 6 ? 0 : byteOrder);
  if (files.blob) make(mBlob, blb, 0, 0);
  ShareRoles(files, mDescription, mMain, mBlob, mIndex);
  mBlobReady = BlobShared(mode);
  MakeSystemTables(true);
}

// ---------------------------------------------------------------------------------
// Open

void FBL_DataBase::OpenDataBase(const FBL_FileSpec* spec, const char* password) {
  if (!gCache) throw xFBL_Exception(ERR_CACHE_NOT_EXISTS);
  if (!spec) throw xFBL_Exception(ERR_ASSERTION_NULL);
  if (mDescription) throw xFBL_Exception(ERR_ASSERTION_FAIL, "the database is already open");
  mReadOnly = false;
  const SiblingSpecs s = Siblings(spec);
  try {
    mDescription = new FBL_DataFile(spec, this);
    Open_aux(s.Dat(), s.Blb(), s.Ind(), password);
  } catch (...) {
    CleanUpAfterFailure();
    throw;
  }
}

void FBL_DataBase::Open_aux(const FBL_FileSpec* dat, const FBL_FileSpec* blb, const FBL_FileSpec* ind,
                            const char* password) {
  // 1. The password, on the headers as they are on disk: a wrong one writes nothing,
  //    runs no converter and opens no system table. A header that cannot be read is
  //    left to the container's open, which reports it.
  FBL_DataFileHeader onDisk;
  if (ReadHeaderOnDisk(mDescription->GetSpec(), &onDisk)) {
    const ModeFiles files = FilesOf(onDisk.mMode);
    FBL_DataFileHeader mainHeader, blobHeader;
    const bool hasMain = files.main && ReadHeaderOnDisk(NeedName(dat), &mainHeader);
    const bool hasBlob = files.blob && ReadHeaderOnDisk(NeedName(blb), &blobHeader);
    if (!PasswordFits(password, onDisk, hasMain ? &mainHeader : nullptr, hasBlob ? &blobHeader : nullptr))
      throw xFBL_Exception(ERR_WRONG_PASSWORD);
  }

  // 2. The description file, its structure flag and its mode.
  mDescription->Open();
  const FBL_DataFileHeader& header = mDescription->GetHeader();
  if (header.mStructureEncrypted == 1 && !mStructureEncryptor) throw xFBL_WrongStructureEncryptionKey();
  const FBL_DbMode mode = header.mMode;
  if (!IsKnownMode(mode)) {
    const std::string text = "The database mode " + std::to_string(mode) + " is not one of 1 to 8";
    throw xFBL_DataFileError(ERR_DATAFILE, text.c_str());
  }

  // 3. The siblings of the mode; a missing main or index file is made anew.
  const ModeFiles files = FilesOf(mode);
  auto open = [&](FBL_DataFile*& role, const FBL_FileSpec* spec, u32 type) {
    role = new FBL_DataFile(&NeedName(spec), this);
    if (!role->ExistsOnDisk()) {
      MakeLateFile(role, type, header.mByteOrder);
    } else {
      role->Open();
      StampConvertedRecords(role);
    }
  };
  if (files.main) open(mMain, dat, gFBL_MainDataFile);
  if (files.index) open(mIndex, ind, gFBL_TmpDataFile);
  if (files.blob) mBlob = new FBL_DataFile(&NeedName(blb), this);
  ShareRoles(files, mDescription, mMain, mBlob, mIndex);
  mBlobReady = BlobShared(mode);

  // 4. A BLOB file on disk is opened now: its header holds the password hash, and a
  //    read-only one makes the database read-only, so that no write is taken and then
  //    lost. The password is checked on the headers as the containers read them, so
  //    that no header the first check could not read lets a wrong one pass.
  if (!mBlobReady && mBlob->ExistsOnDisk()) GetBLOB_DataFile();
  if (!CheckPassword(password)) throw xFBL_Exception(ERR_WRONG_PASSWORD);

  // 5. The schema.
  MakeSystemTables(false);
  SetUpReadOnly();
  CheckFileFormat();
}

void FBL_DataBase::MakeLateFile(FBL_DataFile*& file, u32 type, u8 byteOrder) {
  // Made whole under a name of its own in the same folder, then renamed into place: a
  // file half made under the sibling's name would stand in for the missing one at every
  // later open, refused as damaged or as lacking the hash. A stop leaves either no file
  // of that name or a whole one (and at most a half-made file under the other name,
  // deleted before the next try).
  const FBL_FileSpec spec = file->GetSpec();
  const FBL_FileSpec making = MakingSpec(spec);
  FBL_DiskDelete(making);
  FBL_DataFile* made = nullptr;
  try {
    made = new FBL_DataFile(&making, this);
    made->Create(type, kFBL_LateFileSegment, mDescription->GetHeader().mMode, byteOrder);
    made->Open();
    const FBL_DataFileHeader& description = mDescription->GetHeader();
    FBL_DataFileHeader& header = made->GetHeader();
    // The schema version of the description, the format the new file is made in: its
    // version word tells how its records are read, even while an old description
    // waits for its conversion.
    header.mVersion = CurrentFormatWord(description.mVersion);
    header.mPassword[0] = description.mPassword[0];
    header.mPassword[1] = description.mPassword[1];
    made->WriteHeader();
    made->Flush();
    made->Close();
    delete made;
    made = nullptr;
    const OSErr err = FBL_DiskRename(making, spec);
    if (err != 0) throw xFBL_Exception(err, "a new data file cannot take its name");
  } catch (...) {
    // Deleting the object closes it without writing; nothing of the new file stays.
    delete made;
    FBL_DiskDelete(making);
    throw;
  }
  file->Open();
}

void FBL_DataBase::StampConvertedRecords(FBL_DataFile* file) {
  // An old sibling whose file records the container has just widened takes the
  // current format at once: its version word decides how its records are read, and
  // the schema's conversion is steered by the description's version word alone.
  FBL_DataFileHeader& header = file->GetHeader();
  if (file->IsReadOnly() || header.GetFormatVersion() >= kFBL_FirstWideRecordVersion) return;
  if (header.mRecordMark != kFBL_RecordMarkConverted) return;
  header.mVersion = CurrentFormatWord(header.mVersion);
  file->WriteHeader();
  file->Flush();
}

void FBL_DataBase::SetUpReadOnly() {
  mReadOnly = (mDescription && mDescription->IsReadOnly()) || (mMain && mMain->IsReadOnly()) ||
              (mBlobReady && mBlob && mBlob->IsOpen() && mBlob->IsReadOnly());
}

void FBL_DataBase::CleanUpAfterFailure() {
  // The failure being thrown is the one to report; the clean-up's own are dropped.
  try {
    DestroyApplicationDomain();
  } catch (...) {
  }
  std::exception_ptr ignored;
  ReleaseFiles(ignored);
}

// ---------------------------------------------------------------------------------
// Close

void FBL_DataBase::CloseDataBase() {
  if (!mDescription) return;
  std::exception_ptr first;
  Attempt(first, [&] { FlushAll(); });
  Attempt(first, [&] { DestroyApplicationDomain(); });
  Attempt(first, [&] { FlushAll(); });
  ReleaseFiles(first);
  if (first) std::rethrow_exception(first);
}

void FBL_DataBase::ReleaseFiles(std::exception_ptr& first) {
  if (mDescriptionStream) {
    Attempt(first, [&] { mDescriptionStream->Close(); });
    delete mDescriptionStream;
    mDescriptionStream = nullptr;
  }
  // The description first, then each separate sibling once, then the temporary-items
  // file, which also goes from disk.
  FBL_DataFile* files[4];
  const u32 n = DistinctFiles({mDescription, mMain, mBlob, mIndex}, false, files);
  for (u32 i = 0; i < n; ++i) {
    FBL_DataFile* file = files[i];
    Attempt(first, [&] { file->Close(); });
    delete file;
  }
  if (mTemporary) {
    // Deleting the object closes it also when its close failed, so that the disk file
    // can go whatever happened.
    const FBL_FileSpec spec = mTemporary->GetSpec();
    Attempt(first, [&] { mTemporary->Close(); });
    delete mTemporary;
    Attempt(first, [&] {
      const OSErr err = FBL_DiskDelete(spec);
      if (err != 0 && err != kFBL_FileNotFound) throw xFBL_Exception(err);
    });
  }
  mDescription = mMain = mBlob = mIndex = mTemporary = nullptr;
  mBlobReady = false;
  mReadOnly = false;
  // The schema table lived in the description file: whatever the schema's destruction
  // left of it is never asked again.
  mSysItem = nullptr;
}

void FBL_DataBase::DestroyApplicationDomain() {
  // The schema's tables have released their table files. An object still held belongs
  // to a table that outlives the schema: deleting it would leave that table on freed
  // memory. It stays with its holders, its data file closes under it (so that it is
  // never handed out again and the table's operations fail with 327), and its last
  // holder's release deletes it.
  for (u32 i = mTableFiles.GetCount(); i >= 1; --i) {
    if (mTableFiles[i]->GetReferenceCount() != 0) continue;
    delete mTableFiles[i];
    mTableFiles.RemoveAt(i);
  }
}

// ---------------------------------------------------------------------------------
// Files by role

FBL_DataFile* FBL_DataBase::GetBLOB_DataFile() {
  if (mBlobReady || !mBlob) return mBlob;
  if (!mBlob->ExistsOnDisk()) {
    if (mReadOnly) throw xFBL_Exception(kFBL_WritePermission, "The database is read-only");
    MakeLateFile(mBlob, gFBL_BlobsDataFile, 0);
  } else {
    mBlob->Open();
    StampConvertedRecords(mBlob);
  }
  mBlobReady = true;
  return mBlob;
}

FBL_DataFile* FBL_DataBase::GetTemporaryDataFile(bool makeIfReadOnly) {
  if (!mIndex || !mIndex->IsReadOnly() || !makeIfReadOnly) return mIndex;
  if (mTemporary) return mTemporary;

  std::string folder;
  const OSErr err = FBL_FindTemporaryFolder(&folder);
  if (err != 0) throw xFBL_Exception(err);
  // A name of its own in the private folder: the description's name after a serial
  // number no other file of this process has taken.
  FBL_FileSpec spec;
  spec.folder = folder;
  const std::string name = mDescription->GetSpec().GetNameText();
  for (;;) {
    std::string candidate = std::to_string(++gTemporaryFileSerial) + "-" + name;
    if (candidate.size() > kFBL_MaxFileNameLength) candidate.resize(kFBL_MaxFileNameLength);
    if (!spec.SetName(candidate.c_str())) throw xFBL_Exception(kFBL_BadParameter);
    if (!FBL_DiskFileExists(spec)) break;
  }
  FBL_DataFile* file = new FBL_DataFile(&spec, this);
  try {
    file->Create(gFBL_TmpDataFile, kFBL_LateFileSegment, mDescription->GetHeader().mMode, 0);
    file->Open();
  } catch (...) {
    try {
      if (file->ExistsOnDisk()) file->ThrowOut();
    } catch (...) {
    }
    delete file;
    throw;
  }
  mTemporary = file;
  return mTemporary;
}

// ---------------------------------------------------------------------------------
// The table-file registry

FBL_DataBaseFile* FBL_DataBase::GetFile(u64 nameCode) {
  for (u32 i = 1; i <= mTableFiles.GetCount(); ++i) {
    FBL_DataBaseFile* file = mTableFiles[i];
    // An object whose data file has closed (its table outlived a failed schema
    // destruction) stays with its holders and is never handed out again.
    if (file->GetNameCode() == nameCode && file->GetDataFile()) {
      file->AddReference();
      return file;
    }
  }
  FBL_DataFile* dataFile = nullptr;
  switch (FBL_NameCodeKind(nameCode)) {
    case kPersistentTableKind: dataFile = GetMain_DataFile(); break;
    case kSystemTableKind: dataFile = GetDescription_DataFile(); break;
    case kTemporaryTableKind: dataFile = GetTemporaryDataFile(true); break;
    default: break;
  }
  if (!dataFile) throw xFBL_Exception(ERR_ASSERTION_NULL);
  FBL_DataBaseFile* file = new FBL_DataBaseFile(this, dataFile, nameCode);
  try {
    mTableFiles.Append(file);
  } catch (...) {
    delete file;
    throw;
  }
  return file;
}

void FBL_DataBase::DeleteFile(FBL_DataBaseFile* file) {
  if (!file || file->RemoveReference() != 0) return;
  if (const u32 i = mTableFiles.FindIndex(file)) mTableFiles.RemoveAt(i);
  delete file;
}

void FBL_DataBase::DeleteTableFiles() {
  for (u32 i = mTableFiles.GetCount(); i >= 1; --i) {
    delete mTableFiles[i];
    mTableFiles.RemoveAt(i);
  }
}

// ---------------------------------------------------------------------------------
// Flush, compact

u32 FBL_DataBase::OpenFiles(FBL_DataFile* files[4]) const {
  return DistinctFiles({mDescription, mMain, mBlob, mIndex}, true, files);
}

void FBL_DataBase::FlushAll() {
  if (!gCache || mReadOnly) return;
  if (gFATCache) gFATCache->FlushAll();
  gCache->FlushAll();
  FBL_DataFile* files[4];
  const u32 n = OpenFiles(files);
  for (u32 i = 0; i < n; ++i) files[i]->Flush();
}

void FBL_DataBase::FlushDataFiles() {
  FBL_DataFile* files[4];
  const u32 n = OpenFiles(files);
  for (u32 i = 0; i < n; ++i)
    if (files[i] != mIndex || files[i] == mMain || files[i] == mDescription) files[i]->Flush();
}

u32 FBL_DataBase::FilesToReorganise(FBL_DataFile* files[4]) const {
  // A read-only file of a writable database is its index file, whose temporary data
  // live elsewhere: it is left as it is. A read-only database reports that it is.
  u32 n = OpenFiles(files);
  if (mReadOnly) return n;
  u32 kept = 0;
  for (u32 i = 0; i < n; ++i)
    if (!files[i]->IsReadOnly()) files[kept++] = files[i];
  return kept;
}

void FBL_DataBase::Compact() {
  FBL_DataFile* files[4];
  const u32 n = FilesToReorganise(files);
  for (u32 i = 0; i < n; ++i) files[i]->Compact();
}

void FBL_DataBase::DefragmentSegments() {
  Compact();
  FBL_DataFile* files[4];
  const u32 n = FilesToReorganise(files);
  for (u32 i = 0; i < n; ++i) files[i]->DefragmentSegments();
}

// ---------------------------------------------------------------------------------
// Schema

void FBL_DataBase::WriteDomain() {
  if (!mReadOnly) WriteSysItem();
}

void FBL_DataBase::ReadDomain() {
  if (sReadDomainAs > kFormat186) {
    ReadSysItem();
    return;
  }
  MakeDescriptionStream();
  try {
    mDescriptionStream->Open();
    GetFrom(*mDescriptionStream);
    mDescriptionStream->Close();
  } catch (...) {
    delete mDescriptionStream;
    mDescriptionStream = nullptr;
    throw;
  }
  delete mDescriptionStream;
  mDescriptionStream = nullptr;
}

void FBL_DataBase::MakeDescriptionStream() {
  if (!mDescription) throw xFBL_DatabaseIsNotOpened();
  delete mDescriptionStream;
  mDescriptionStream = nullptr;
  mDescriptionStream = new FBL_FileStream(mDescription, kDescriptionStreamCode);
  mDescriptionStream->SetWriteChanges(true);
}

void FBL_DataBase::SetDateFormat(u8 order) {
  mDateFormat.mDateOrder = order;
  if (mSysItem) mSysItem->SetProperty(mDataBaseRecID, kOBL_PropDateFormat, static_cast<i32>(order));
}

void FBL_DataBase::SetDateSep(char separator) {
  mDateFormat.mDateSep = separator;
  const char text[2] = {separator, 0};
  if (mSysItem) mSysItem->SetProperty(mDataBaseRecID, kOBL_PropDateSep, text);
}

void FBL_DataBase::SetTimeSep(char separator) {
  mDateFormat.mTimeSep = separator;
  const char text[2] = {separator, 0};
  if (mSysItem) mSysItem->SetProperty(mDataBaseRecID, kOBL_PropTimeSep, text);
}

// ---------------------------------------------------------------------------------
// Format versions

void FBL_DataBase::CheckFileFormat() {
  const u16 format = mDescription->GetHeader().GetFormatVersion();
  const bool ro = mReadOnly;
  // Every converter of a chain runs; the last one decides (an earlier one may decline
  // a step it cannot take, such as one that must write on a read-only database).
  bool done = false;
  switch (format) {
    case kFBL_FormatVersion:
      sReadDomainAs = kFBL_FormatVersion;
      ReadDomain();
      return;
    case kFormat10:
      ConvertDataBase10_12(ro);
      ConvertDataBase12_121(ro);
      done = ConvertDataBase121_124(ro);
      break;
    case kFormat12:
      ConvertDataBase12_121(ro);
      done = ConvertDataBase121_124(ro);
      break;
    case kFormat121: done = ConvertDataBase121_124(ro); break;
    case kFormat124: done = ConvertDataBase124_18(ro); break;
    case kFormat180: done = ConvertDataBase18_186(ro); break;
    case kFormat186:
      ConvertDataBase186_189(ro);
      done = ConvertDataBase189_19(ro, false);
      break;
    case kFormat189: done = ConvertDataBase189_19(ro, true); break;
    default: break;
  }
  if (!done) throw xFBL_CantReadDomain();
  // The converted database is stamped with the current format right away, whatever
  // the converters did, so that the next open reads it as what it now is.
  if (!ro) UpdateCurrentVersion();
}

bool FBL_DataBase::ConvertDataBase10_12(bool) { return true; }
bool FBL_DataBase::ConvertDataBase12_121(bool) { return true; }
bool FBL_DataBase::ConvertDataBase121_124(bool) { return true; }
bool FBL_DataBase::ConvertDataBase124_18(bool) { return true; }
bool FBL_DataBase::ConvertDataBase18_186(bool) { return true; }
bool FBL_DataBase::ConvertDataBase186_189(bool) { return true; }
bool FBL_DataBase::ConvertDataBase189_19(bool, bool) { return true; }

void FBL_DataBase::CheckHeadersWritable() const {
  if (!IsOpen()) throw xFBL_DatabaseIsNotOpened();
  if (mReadOnly) throw xFBL_Exception(kFBL_WritePermission, "The database is read-only");
}

void FBL_DataBase::UpdateCurrentVersion() {
  CheckHeadersWritable();
  const u32 version = CurrentFormatWord(mDescription->GetHeader().mVersion);
  // Every file that exists, the BLOB file only when it is on disk; the description
  // last, so that its version word still names the old format until every sibling
  // has the new one.
  FBL_DataFile* files[4];
  if (!mBlobReady && mBlob && mBlob->ExistsOnDisk()) GetBLOB_DataFile();
  const u32 n = OpenFiles(files);
  for (u32 i = n; i-- > 0;) {
    // A read-only index file (its temporary data live elsewhere) keeps its old word.
    if (files[i]->IsReadOnly()) continue;
    files[i]->GetHeader().mVersion = version;
    files[i]->WriteHeader();
    files[i]->Flush();
  }
}

u16 FBL_DataBase::GetSchemaVersion() const { return IsOpen() ? mDescription->GetHeader().GetSchemaVersion() : 0; }

void FBL_DataBase::SetSchemaVersion(u16 version) {
  CheckHeadersWritable();
  FBL_DataFileHeader& header = mDescription->GetHeader();
  header.mVersion = (u32(version) << 16) | header.GetFormatVersion();
  UpdateCurrentVersion();
}

// ---------------------------------------------------------------------------------
// Password

bool FBL_DataBase::CheckPassword(const char* password) {
  if (!IsOpen()) throw xFBL_DatabaseIsNotOpened();
  const FBL_DataFileHeader* main = mMain != mDescription ? &mMain->GetHeader() : nullptr;
  // A separate BLOB file counts once it exists on disk; it is opened to be read.
  const bool separateBlob = mBlob != mMain && mBlob != mDescription;
  if (separateBlob && !mBlobReady && mBlob->ExistsOnDisk()) GetBLOB_DataFile();
  const FBL_DataFileHeader* blob = separateBlob && mBlobReady ? &mBlob->GetHeader() : nullptr;
  return PasswordFits(password, mDescription->GetHeader(), main, blob);
}

bool FBL_DataBase::SetPassword(const char* oldPassword, const char* newPassword) {
  CheckHeadersWritable();
  if (!CheckPassword(oldPassword)) return false;
  u32 hash[2];
  HashOf(newPassword, hash);
  // CheckPassword opened a BLOB file on disk: it takes the new hash too.
  for (FBL_DataFile* file : {mDescription, mMain, mBlobReady ? mBlob : nullptr}) {
    if (!file) continue;
    file->GetHeader().mPassword[0] = hash[0];
    file->GetHeader().mPassword[1] = hash[1];
    file->WriteHeader();
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Encryption

void FBL_DataBase::ReleaseCiphers() {
  mDataEncryptor = nullptr;
  mDataDecryptor = nullptr;
  mStructureEncryptor = nullptr;
  mStructureDecryptor = nullptr;
}

namespace {

bool PropertyIsSet(FBL_SysItemServices* items, u32 recID, i32 property) {
  if (!items) return false;
  FBL_String* value = items->GetPropertyValue(recID, property);
  if (!value) return false;
  const long number = std::atol(value->c_str());
  delete value;
  return (number & 0xFF) != 0;
}

// A key of length 0 is no key.
FBL_TSharablePtr<FBL_EncryptionKey> RealKey(const FBL_TSharablePtr<FBL_EncryptionKey>& key) {
  return key && key->GetLength() != 0 ? key : FBL_TSharablePtr<FBL_EncryptionKey>();
}

// The enciphering and deciphering pair of a key (none for no key).
void MakeCiphers(const FBL_TSharablePtr<FBL_EncryptionKey>& key, FBL_TSharablePtr<FBL_Encryption>& encryptor,
                 FBL_TSharablePtr<FBL_Encryption>& decryptor) {
  encryptor = FBL_CreateEncryptor(kFBL_Blowfish, key, FBL_Encryption::kEncrypt);
  decryptor = FBL_CreateEncryptor(kFBL_Blowfish, key, FBL_Encryption::kDecrypt);
}

}  // namespace

bool FBL_DataBase::IsEncrypted() {
  if (mDataEncryptor) return true;
  return PropertyIsSet(mSysItem, mDataBaseRecID, kOBL_PropDbEncrypted);
}

bool FBL_DataBase::IsStructureEncrypted() {
  if (mSysItem && mSysItem->GetEncryptor()) return true;
  if (mDescription && mDescription->IsOpen() && mDescription->GetHeader().mStructureEncrypted != 0) return true;
  return PropertyIsSet(mSysItem, mDataBaseRecID, kOBL_PropStructureEncrypted);
}

void FBL_DataBase::SetEncryption(FBL_TSharablePtr<FBL_EncryptionKey> key) {
  MakeCiphers(RealKey(key), mDataEncryptor, mDataDecryptor);
}

void FBL_DataBase::SetStructureEncryption(FBL_TSharablePtr<FBL_EncryptionKey> key) {
  MakeCiphers(RealKey(key), mStructureEncryptor, mStructureDecryptor);
}

void FBL_DataBase::ChangeStructureEncryption(FBL_TSharablePtr<FBL_EncryptionKey> oldKey,
                                             FBL_TSharablePtr<FBL_EncryptionKey> newKey) {
  CheckHeadersWritable();
  if (!mSysItem) throw xFBL_Exception(ERR_ASSERTION_NULL);
  const bool encrypted = IsStructureEncrypted();
  oldKey = encrypted ? RealKey(oldKey) : FBL_TSharablePtr<FBL_EncryptionKey>();
  newKey = RealKey(newKey);
  FBL_TSharablePtr<FBL_Encryption> oldDecryptor =
      FBL_CreateEncryptor(kFBL_Blowfish, oldKey, FBL_Encryption::kDecrypt);
  if (encrypted) {
    FBL_TSharablePtr<FBL_Encryption> current = mSysItem->GetDecryptor();
    if (!current || !current->IsEqual(oldDecryptor)) throw xFBL_WrongStructureEncryptionKey();
  }
  // The database takes the new ciphers once the schema table is enciphered with them:
  // a change that fails keeps the key the structure is still enciphered with.
  FBL_TSharablePtr<FBL_Encryption> encryptor, decryptor;
  MakeCiphers(newKey, encryptor, decryptor);
  mSysItem->ChangeEncryption(oldDecryptor, encryptor, decryptor);
  mStructureEncryptor = encryptor;
  mStructureDecryptor = decryptor;
  const i32 flag = mStructureEncryptor ? 1 : 0;
  mSysItem->SetProperty(mDataBaseRecID, kOBL_PropStructureEncrypted, flag);
  mSysItem->Flush();
  mDescription->GetHeader().mStructureEncrypted = static_cast<u32>(flag);
  mDescription->WriteHeader();
  mDescription->Flush();
}
