// On Windows laptops with two GPUs, NVIDIA's Optimus driver looks for this exported symbol,
// value 1, as a request to run the process's CUDA work on the NVIDIA GPU. The driver reads
// it from the program's executable, so from a Python module it is a hint that may go unread;
// on Linux nothing reads it. Defined in the module's own sources, as the export map lists it.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t NvOptimusEnablementCuda = 1;
}
