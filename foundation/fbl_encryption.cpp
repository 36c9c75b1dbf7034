#include "foundation/fbl_encryption.h"

FBL_Encryption::~FBL_Encryption() { delete[] mExample; }

void FBL_Encryption::ProcessBlock(unsigned char* data, u32 len) const {
  const u32 bs = GetBlockSize();
  if (!data || bs == 0) return;
  for (u32 done = 0; len - done >= bs; done += bs) ProcessOneBlock(data + done);
}
