#include "tests/support/kernel_database_doubles.h"

#include <fstream>
#include <memory>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_file_stream.h"

namespace {
// The element that stands for the database in the store.
constexpr i32 kDataBaseElement = 1;
}  // namespace

u64 KernelTestSchemaStreamCode() { return FBL_MakeNameCode(2, 2, 0); }

void KernelTestStore::ChangeEncryption(FBL_TSharablePtr<FBL_Encryption>, FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                       FBL_TSharablePtr<FBL_Encryption> newDecryptor) {
  if (mReEncryptionFailure) throw xFBL_Exception(mReEncryptionFailure, "ChangeEncryption");
  mStructureEncryptor = newEncryptor;
  mStructureDecryptor = newDecryptor;
  ++mReEncryptions;
}

KernelTestDataBase::~KernelTestDataBase() {
  try {
    CloseDataBase();
  } catch (...) {
  }
}

void KernelTestDataBase::Log(const std::string& operation) {
  mLog.push_back(operation);
  auto failure = mFailures.find(operation);
  if (failure != mFailures.end()) throw xFBL_Exception(failure->second, operation.c_str());
}

void KernelTestDataBase::MakeSystemTables(bool create) {
  Log(create ? "MakeSystemTables(create)" : "MakeSystemTables(open)");
  if (create) {
    mStore.mElements.clear();
    mStore.mNextRecID = 1;
    SetDataBaseRecID(mStore.CreateElement(0, kDataBaseElement));
  }
  // The schema table is enciphered with the database's structure ciphers.
  mStore.mStructureEncryptor = GetStructureEncryptor();
  mStore.mStructureDecryptor = GetStructureDecryptor();
  SetSysItem(&mStore);
}

void KernelTestDataBase::WriteSysItem() {
  Log("WriteSysItem");
  FBL_FileStream stream(GetDescription_DataFile(), KernelTestSchemaStreamCode());
  stream.Create();
  stream.Open();
  stream.SetLength(0);
  stream.SetPosition(0);
  if (GetDataEncryptor())
    mStore.SetProperty(GetDataBaseRecID(), kOBL_PropEncryptedExample, GetDataEncryptor()->GetExampleString());
  else
    mStore.SetProperty(GetDataBaseRecID(), kOBL_PropEncryptedExample, "");
  mStore.Save(stream);
  stream.Close();
}

void KernelTestDataBase::ReadSysItem() {
  Log("ReadSysItem");
  FBL_FileStream stream(GetDescription_DataFile(), KernelTestSchemaStreamCode());
  if (!stream.ExistsOnDisk()) return;
  stream.Open();
  stream.SetPosition(0);
  mStore.Load(stream);
  stream.Close();
  SetDataBaseRecID(1);
  const std::string example = GetDataEncryptor() ? GetDataEncryptor()->GetExampleString() : "";
  if (mStore.Value(GetDataBaseRecID(), kOBL_PropEncryptedExample) != example) throw xFBL_WrongEncryptionKey();
}

void KernelTestDataBase::DestroyApplicationDomain() {
  Log("DestroyApplicationDomain");
  SetSysItem(nullptr);
  FBL_DataBase::DestroyApplicationDomain();
}

void KernelTestDataBase::GetFrom(FBL_FileStream& stream) {
  Log("GetFrom");
  mReadFromStream.assign(static_cast<size_t>(stream.GetLength()), '\0');
  stream.SetPosition(0);
  if (!mReadFromStream.empty()) stream.Read(&mReadFromStream[0], static_cast<u32>(mReadFromStream.size()));
}

bool KernelTestDataBase::Convert(const std::string& step, bool readOnly) {
  Log("convert " + step + (readOnly ? " (read-only)" : ""));
  auto result = mConverterResults.find(step);
  return result == mConverterResults.end() || result->second;
}

void WriteOldFormatContainer(const std::string& path, u32 versionWord, u8 byteOrder, const u32 hash[2],
                             FBL_DbMode mode) {
  const bool swap = FBL_IsSwappedOrder(byteOrder);
  // Header page, the FAT in cluster 1, the files table (its own 20-byte record) in 2.
  std::vector<u8> bytes(1024 + 2 * 1024, 0);
  bytes[1] = byteOrder;
  FBL_StoreU16(&bytes[2], kFBL_RecordMarkNew, swap);
  FBL_StoreU32(&bytes[4], versionWord, swap);
  FBL_StoreU32(&bytes[8], 1024, swap);
  FBL_StoreU32(&bytes[12], 1, swap);
  FBL_StoreU32(&bytes[16], 1, swap);
  FBL_StoreU32(&bytes[20], 2, swap);
  FBL_StoreU32(&bytes[24], mode, swap);
  FBL_StoreU32(&bytes[28], hash[0], swap);
  FBL_StoreU32(&bytes[32], hash[1], swap);
  FBL_StoreU32(&bytes[1024], 1, swap);
  FBL_StoreU32(&bytes[1028], kFBL_EndOfChain, swap);
  const size_t t = 2048;
  FBL_StoreU32(&bytes[t], 2, swap);
  FBL_StoreU32(&bytes[t + 4], 1, swap);
  FBL_StoreU32(&bytes[t + 8], kFBL_OldFileRecordSize, swap);
  FBL_StoreU32(&bytes[t + 12], 0, swap);
  FBL_StoreU16(&bytes[t + 16], static_cast<u16>(kFBL_FilesTableKind), swap);
  FBL_StoreU16(&bytes[t + 18], 0, swap);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}
