// Formulas: small objects handed one record's value of one field at a time by the
// formula tasks (kernel/fbl_formula_task.h). Read-only formulas (FBL_ConstFormula) look
// at values: the maximum, the minimum and the sum of a numeric column, and the records
// whose text matches a regular expression. Writing formulas (FBL_Formula) give the
// record's new value: the replace with a constant.
//
// Callers guarantee: a formula is run by one task at a time, which sets itself as the
// formula's task before the first value; the value handed over is laid out as the
// field type the formula was made for (numbers in the field's value buffer, texts
// zero-terminated).
#pragma once

#include <memory>

#include "foundation/fbl_string.h"
#include "platform/types.h"

class FBL_BitSet;
class FBL_Language;
class FBL_Regex;
class FBL_Task;

class FBL_ConstFormula {
 public:
  FBL_ConstFormula() = default;
  FBL_ConstFormula(const FBL_ConstFormula&) = delete;
  FBL_ConstFormula& operator=(const FBL_ConstFormula&) = delete;
  virtual ~FBL_ConstFormula();

  // One record's value; the result says whether the formula took it (the tasks ignore it).
  virtual bool DoFormula(u32 recID, const void* value, bool isNull) = 0;

  FBL_Task* GetTask() const { return mTask; }
  void SetTask(FBL_Task* task) { mTask = task; }

 protected:
  // Asks the running task, if any, to stop after this record.
  void StopTask();

  FBL_Task* mTask = nullptr;
};

// The value at value as a double, read by the field type code: Boolean and ULong as u32,
// Byte, Short, UShort, Medium, UMedium, Long, LLong, ULLong, Float and Double as
// themselves (the 3-byte types as their three bytes, least significant first). False for
// other types.
bool FBL_ReadFormulaNumber(u8 type, const void* value, double& number);

// The greatest (or the smallest) non-NULL value; 0 when there was none. Over a Boolean
// column a value after the first one that is the extreme (true for the greatest, false
// for the smallest) stops the task, since nothing can go past it.
class FBL_ExtremeFormula : public FBL_ConstFormula {
 public:
  bool DoFormula(u32 recID, const void* value, bool isNull) override;
  double GetResult() const { return mResult; }

 protected:
  FBL_ExtremeFormula(unsigned char type, bool greatest) : mType(type), mGreatest(greatest) {}

 private:
  u8 mType;
  bool mGreatest;
  double mResult = 0;
  u32 mFirst = 1;
};

class FBL_MaxFormula : public FBL_ExtremeFormula {
 public:
  explicit FBL_MaxFormula(unsigned char type) : FBL_ExtremeFormula(type, true) {}
};

class FBL_MinFormula : public FBL_ExtremeFormula {
 public:
  explicit FBL_MinFormula(unsigned char type) : FBL_ExtremeFormula(type, false) {}
};

// The sum of the non-NULL values (Boolean true counts 1).
class FBL_SumFormula : public FBL_ConstFormula {
 public:
  explicit FBL_SumFormula(unsigned char type) : mType(type) {}
  bool DoFormula(u32 recID, const void* value, bool isNull) override;
  double GetResult() const { return mResult; }

 private:
  u8 mType;
  double mResult = 0;
};

// A formula that collects records into a result set (not owned), sized by the caller.
class FBL_SearchByFormula : public FBL_ConstFormula {
 public:
  explicit FBL_SearchByFormula(FBL_BitSet* result) : mResult(result) {}
  FBL_BitSet* GetResultSet() const { return mResult; }

 protected:
  // Sets bit recID when 1 <= recID <= the result set's size.
  void Take(u32 recID);

  FBL_BitSet* mResult;
};

// Sets the bit of every record whose zero-terminated text matches the pattern anywhere
// (Ruby syntax over Windows-1252). A pattern that does not compile matches nothing and
// keeps the library's text (GetError). A value that runs past the search's retry limits
// throws 305 with the library's text.
class FBL_RegExprFormula : public FBL_SearchByFormula {
 public:
  // The language is not used: case folding is the same for every language.
  FBL_RegExprFormula(FBL_BitSet* result, const char* pattern, bool caseSensitive, FBL_Language* language);
  ~FBL_RegExprFormula() override;
  bool DoFormula(u32 recID, const void* value, bool isNull) override;

  const FBL_String& GetPattern() const { return mPattern; }
  // Null when the pattern compiled.
  const char* GetError() const;

 private:
  FBL_String mPattern;
  std::unique_ptr<FBL_Regex> mRegex;
};

// The process-wide case table of the regular expressions: entry 0 is 0, entry i the
// capital of byte i in Windows-1252 (i itself where there is none).
extern u8 re_translate_table[256];
// Builds re_translate_table; the language is not used.
void reg_init_lookup_tables(FBL_Language* language);

class FBL_Formula {
 public:
  FBL_Formula() = default;
  FBL_Formula(const FBL_Formula&) = delete;
  FBL_Formula& operator=(const FBL_Formula&) = delete;
  virtual ~FBL_Formula();

  // Writes the record's new value into value (the field's value buffer) and sets isNull.
  virtual bool DoFormula(u32 recID, void* value, bool& isNull) = 0;

  FBL_Task* GetTask() const { return mTask; }
  void SetTask(FBL_Task* task) { mTask = task; }

 protected:
  FBL_Task* mTask = nullptr;
};

// Gives every record the same value: length bytes copied at construction, or NULL when
// the value is null.
class FBL_ReplaceFormula : public FBL_Formula {
 public:
  FBL_ReplaceFormula(const void* value, unsigned short length);
  bool DoFormula(u32 recID, void* value, bool& isNull) override;

 private:
  std::unique_ptr<char[]> mValue;
  u16 mLength;
};
