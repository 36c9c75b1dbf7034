/*
 * Anchors the virtual destructors of the set and iterator interfaces out of line.
 */
#include "foundation/fbl_set.h"

FBL_Set::~FBL_Set() = default;

FBL_SetIterator::~FBL_SetIterator() = default;
