// Pseudo-random numbers: the platform generator, whose one state is shared
// by the whole process.
#include <kestrum.h>

#include <stdlib.h>

extern "C" {

int64_t MSrand(uint32_t seed) {
    srand(seed);
    return MRESULT_OK;
}

int32_t MGetRandomNumber(void) { return rand(); }

}  // extern "C"
