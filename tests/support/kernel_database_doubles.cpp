/*
 * Gives the kernel database a schema held in an in-memory store. MakeSystemTables prepares the
 * store and registers it with SetSysItem, WriteSysItem saves it as a stream of the description
 * file, ReadSysItem loads it again and checks the key, and DestroyApplicationDomain unregisters
 * it. These operations, GetFrom and Convert go through Log first, which is where a failure planned
 * by a test is thrown.
 */
#include "tests/support/kernel_database_doubles.h"

#include <fstream>
#include <memory>

#include "foundation/fbl_errors.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_file_stream.h"
#include "tests/support/container_fixture.h"

namespace {
// The element that stands for the database in the store.
constexpr i32 kDataBaseElement = 1;
}  // namespace

u64 KernelTestSchemaStreamCode() { return FBL_MakeNameCode(2, 2, 0); }

// The old decryptor is not used: the double swaps its ciphers and counts the call, but
// re-enciphers no data.
void KernelTestStore::ChangeEncryption(FBL_TSharablePtr<FBL_Encryption>, FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                       FBL_TSharablePtr<FBL_Encryption> newDecryptor) {
  if (mReEncryptionFailure) throw xFBL_Exception(mReEncryptionFailure, "ChangeEncryption");
  mStructureEncryptor = newEncryptor;
  mStructureDecryptor = newDecryptor;
  ++mReEncryptions;
}

// Closing happens here because virtual calls made from the base destructor would no longer reach
// these overrides. An exception leaving a destructor would end the program, so it is swallowed.
KernelTestDataBase::~KernelTestDataBase() {
  try {
    CloseDataBase();
  } catch (...) {
  }
}

void KernelTestDataBase::Log(const std::string& operation) {
  // Recorded before the failure is thrown, so mLog also shows the call that failed.
  mLog.push_back(operation);
  auto failure = mFailures.find(operation);
  if (failure != mFailures.end()) throw xFBL_Exception(failure->second, operation.c_str());
}

void KernelTestDataBase::MakeSystemTables(bool create) {
  Log(create ? "MakeSystemTables(create)" : "MakeSystemTables(open)");
  if (create) {
    mStore.mElements.clear();
    // Numbering restarts so that the database element, created first, gets RecID 1, the number
    // ReadSysItem assumes.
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
  // Cutting the stream first keeps the tail of a longer, earlier schema from staying behind the
  // new one.
  stream.SetLength(0);
  stream.SetPosition(0);
  // The property is set with or without a key, so an example left from an earlier key cannot
  // mislead the comparison in ReadSysItem.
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
  // A missing stream is no error: the store stays as it is and no key is compared.
  if (!stream.ExistsOnDisk()) return;
  stream.Open();
  stream.SetPosition(0);
  mStore.Load(stream);
  stream.Close();
  SetDataBaseRecID(1);
  const std::string example = GetDataEncryptor() ? GetDataEncryptor()->GetExampleString() : "";
  // The comparison needs the loaded store, so after a wrong key the store already holds the schema
  // from disk. Opening an enciphered database without a key fails here too.
  if (mStore.Value(GetDataBaseRecID(), kOBL_PropEncryptedExample) != example) throw xFBL_WrongEncryptionKey();
}

void KernelTestDataBase::DestroyApplicationDomain() {
  Log("DestroyApplicationDomain");
  // The store is a member of this object, so it is taken out of the base class before that tears
  // down its domain.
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
  // The full text is also the name FailAt needs: step "12_121" opened read-only is "convert 12_121
  // (read-only)".
  Log("convert " + step + (readOnly ? " (read-only)" : ""));
  auto result = mConverterResults.find(step);
  return result == mConverterResults.end() || result->second;
}

void WriteOldFormatContainer(const std::string& path, u32 versionWord, u8 byteOrder, const u32 hash[2],
                             FBL_DbMode mode) {
  // The old container with only its files table; its header then takes the version
  // word, the mode and the password hash asked for.
  std::vector<u8> bytes = OldFormatContainer(byteOrder, 1, {});
  const bool swap = FBL_IsSwappedOrder(byteOrder);
  // The words are stored in the container's own byte order, hence the swap when that differs from
  // the machine's.
  FBL_StoreU32(&bytes[4], versionWord, swap);
  FBL_StoreU32(&bytes[24], mode, swap);
  FBL_StoreU32(&bytes[28], hash[0], swap);
  FBL_StoreU32(&bytes[32], hash[1], swap);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}
