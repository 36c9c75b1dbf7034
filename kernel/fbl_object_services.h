// What the kernel needs of the object layer, as abstract classes that the object layer's
// classes implement: the base object that owns fields and tables, the schema item table
// in which fields and the database store their properties, and the factory that makes a
// field of a type code when the schema is read. The kernel never includes the object
// layer's headers; it reaches it only through these. Callers keep one thread at a time.
#pragma once

#include "foundation/fbl_encryption.h"
#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_BaseField;

// Ids of the schema vocabulary that the kernel reads and writes.
enum : i32 {
  kOBL_ElementField = -3,
  kOBL_PropDateFormat = -100,
  kOBL_PropDateSep = -101,
  kOBL_PropTimeSep = -102,
  kOBL_PropDbEncrypted = -106,
  kOBL_PropStructureEncrypted = -107,
  kOBL_PropName = -301,
  kOBL_PropEncrypted = -302,
  kOBL_PropType = -303,
  kOBL_PropIndexed = -305,
  kOBL_PropUnique = -306,
  kOBL_PropNullable = -307,
  kOBL_PropByWords = -308,
  kOBL_PropCompressed = -309,
  kOBL_PropMethod = -310,
  kOBL_PropMaxLength = -320,
  kOBL_PropLanguage = -321,
  kOBL_PropSegment = -322,
  kOBL_PropCompression = -323,
  kOBL_PropMethodText = -325,
  kOBL_PropEncryptedExample = -332
};

// Which fields of a base object a count covers; 0 is all of them.
using FBL_FieldKind = u32;
constexpr FBL_FieldKind kFBL_AllFields = 0;

// The members of the object layer's base object (OBL_BaseObject) that the kernel reads.
class FBL_BaseObjectServices {
 public:
  virtual ~FBL_BaseObjectServices() = default;

  // Zero-terminated; the index names its building task with it.
  virtual const char* GetName() const = 0;
  // Negative for a temporary object, whose fields are temporary; the id of a field's
  // sort-map name code.
  virtual i32 GetID() const = 0;
  // The record id of the object's schema element: the parent of its fields' elements.
  virtual u32 GetSchemaRecID() const = 0;
  virtual FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const = 0;
  virtual FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const = 0;
  virtual bool IsEncrypted() const = 0;

  virtual u16 GetFieldCount(FBL_FieldKind kind = kFBL_AllFields) const = 0;
  // The field at a 1-based position; null outside 1 to the count.
  virtual FBL_BaseField* GetField(u16 position) const = 0;
  // The field of that name, ignoring case: the record-id field ("RecID") first, then
  // the fields in order (whose list holds no "RecID"); null when there is none. Method
  // texts name their fields through it.
  virtual FBL_BaseField* GetField(const char* name) const = 0;
  // Flushes every level table; nothing when the table file is read-only.
  virtual void Flush() = 0;
  // A field's method text was replaced: every indexed calculated field of the object
  // whose expression depends on it has its index thrown out.
  virtual void OnSetMethod(FBL_BaseField* field) = 0;
  // Re-enciphers every file of the object's tables.
  virtual void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor,
                                FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                FBL_TSharablePtr<FBL_Encryption> newDecryptor) = 0;
};

// The schema item table (OBL_SysItem): elements in a tree, each with properties by id.
// Property values are texts; numbers are stored as decimal text.
class FBL_SysItemServices {
 public:
  virtual ~FBL_SysItemServices() = default;

  // Adds an element of a kind under the parent element; returns its record id.
  virtual u32 CreateElement(u32 parentRecID, i32 kind) = 0;
  // Deletes an element with its properties and sub-elements; whether one was deleted.
  virtual bool DeleteElement(u32 recID) = 0;
  // Stores a property of the element, updating the record of that id or adding one.
  virtual void SetProperty(u32 recID, i32 propertyId, i32 value) = 0;
  virtual void SetProperty(u32 recID, i32 propertyId, const char* text) = 0;
  // Stores a long text (a method text) in the property's long-text value.
  virtual void SetPropertyText(u32 recID, i32 propertyId, const char* text) = 0;
  // The record id of the element's property of that id, or 0.
  virtual u32 FindProperty(u32 recID, i32 propertyId) = 0;
  // The value text of a property record (empty for record id 0).
  virtual FBL_String GetProperty(u32 propertyRecID) = 0;
  // New strings the caller deletes: the value text or the long text, empty when absent.
  virtual FBL_String* GetPropertyValue(u32 recID, i32 propertyId) = 0;
  virtual FBL_String* GetPropertyTextValue(u32 recID, i32 propertyId) = 0;

  // The table is a base object of the object layer: its flush and its structure ciphers.
  virtual void Flush() = 0;
  virtual FBL_TSharablePtr<FBL_Encryption> GetEncryptor() const = 0;
  virtual FBL_TSharablePtr<FBL_Encryption> GetDecryptor() const = 0;
  // Re-enciphers the table's files from the old cipher to the new ones (null: none).
  virtual void ChangeEncryption(FBL_TSharablePtr<FBL_Encryption> oldDecryptor,
                                FBL_TSharablePtr<FBL_Encryption> newEncryptor,
                                FBL_TSharablePtr<FBL_Encryption> newDecryptor) = 0;
};

// The field factory of the object layer (NewField): a new field of the class that the
// type code names, with the given name and no flags; null for a type with no class.
class FBL_FieldFactory {
 public:
  virtual ~FBL_FieldFactory() = default;
  virtual FBL_BaseField* NewField(char* name, unsigned char type) = 0;
};

// The object layer registers its factory at start-up (null removes it).
void FBL_SetFieldFactory(FBL_FieldFactory* factory);
FBL_FieldFactory* FBL_GetFieldFactory();
// Through the registered factory; null when none is registered or the type has no class.
FBL_BaseField* NewField(char* name, unsigned char type);
