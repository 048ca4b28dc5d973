// capabilities.cpp: what this build of kovra can do.
//
// The interface carries a GPU query and a worker-pool shutdown for back ends
// that have them; this build fits on the CPU, in the calling thread.
#include "kovra_core.h"

extern "C" {

int kovra_cuda_available(void) { return 0; }

void kovra_pool_shutdown(void) {}

}  // extern "C"
