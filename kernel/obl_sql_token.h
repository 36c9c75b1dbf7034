// OBL_SQLtoken: the token codes shared by the expression tokenizer, the SELECT parser
// and the kernel's searches (the operator of a WHERE node); the comparison items are
// chosen by them. Codes are stored in parse trees and condition nodes, so their values
// never change.
#pragma once

#include "platform/types.h"

enum OBL_SQLtoken : u32 {
  kSQL_None = 0,  // no operator read; a field reference that failed
  kSQL_Link = 1,  // a link condition's placeholder
  kSQL_And = 2,
  kSQL_Or = 3,
  kSQL_Not = 4,
  kSQL_Equal = 5,
  kSQL_Less = 6,
  kSQL_Greater = 7,
  kSQL_LessEqual = 8,
  kSQL_GreaterEqual = 9,
  kSQL_NotEqual = 10,  // "<>" and "!="
  kSQL_Like = 11,
  kSQL_RegEx = 12,
  kSQL_Null = 13,  // also the IS NULL condition
  kSQL_IsNotNull = 14,
  kSQL_Left = 15,
  kSQL_LeftOuter = 16,   // "*="
  kSQL_RightOuter = 17,  // "=*"
  kSQL_FullOuter = 18,   // "*=*"
  kSQL_End = 19,         // end of text; also the IN sub-select condition
  kSQL_Comma = 20,
  kSQL_In = 21,
  kSQL_Between = 22,
  kSQL_ShiftLeft = 23,
  kSQL_ShiftRight = 24,
  kSQL_Plus = 25,
  kSQL_Minus = 26,
  kSQL_Mult = 27,
  kSQL_Div = 28,
  kSQL_Mod = 29,
  kSQL_Open = 30,
  kSQL_Close = 31,
  kSQL_Select = 34,
  kSQL_From = 35,
  kSQL_Where = 36,
  kSQL_OrderBy = 37,
  kSQL_GroupBy = 38,
  kSQL_Is = 40,
  kSQL_Asc = 41,
  kSQL_Desc = 42,
  kSQL_Star = 43,      // "*"
  kSQL_StarStar = 44,  // "**"
  kSQL_FieldRef = 45,
  kSQL_TableAll = 46,         // a table followed by ".*"
  kSQL_TableAllMethods = 47,  // a table followed by ".**"
  kSQL_As = 48,
  kSQL_Value = 50,
  kSQL_Name = 51,
  kSQL_Number = 52,
  kSQL_Text = 54,
  kSQL_NoCase = 55,
  kSQL_Distinct = 56,
  kSQL_All = 57,
  kSQL_CountAll = 58,  // COUNT(*): a select-list kind, never a token
  kSQL_Count = 59,
  kSQL_Sum = 60,
  kSQL_Avg = 61,
  kSQL_Min = 62,
  kSQL_Max = 63
};
