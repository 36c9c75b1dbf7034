#include "kernel/fbl_database.h"

#include "storage/fbl_container_format.h"

u32 FBL_DataBase::sReadDomainAs = kFBL_FormatVersion;
