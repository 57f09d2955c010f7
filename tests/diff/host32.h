// Host reference for the targets whose words are 4 bytes (OMU-VM32, RV32,
// KQ-32): gcc is given this file first (-include), so that in the generated
// program long is as wide as int, as it is there. The machines we test on
// cannot run -m32 binaries, so the host stays 64-bit otherwise; the generated
// programs never show a pointer's size or value. The headers come first so
// that their own uses of long are left alone.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#define long int
