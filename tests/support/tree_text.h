// A compiled expression tree written as text, for tables of parser cases: an item
// class by its name without "OBL_Item_Func_" and its arguments in parentheses
// ("Plus(a, 1)"), a field by its name, a number by its text, a text in quotes, the
// empty item as "_" and no item as "none". ROUND's truncate flag, HEAD's and TAIL's
// invert flag and DAYOFWEEK's Sunday-first flag show as "[1]" after the name.
#pragma once

#include <string>

class OBL_Item;

std::string TreeText(OBL_Item* item);
