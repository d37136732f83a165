// On Windows laptops with two GPUs, NVIDIA's Optimus driver looks for this exported symbol,
// value 1, as a request to run the process's CUDA work on the NVIDIA GPU. The driver reads
// it from the program's executable, so from a Python module it is a hint that may go unread;
// on Linux nothing reads it. Defined in the module's own sources: the Linux export map lists
// it, and a Windows DLL exports what __declspec(dllexport) marks.
#include <cstdint>

#if defined(_WIN32)
#define INUNDRA_EXPORTED __declspec(dllexport)
#else
#define INUNDRA_EXPORTED __attribute__((visibility("default")))
#endif

extern "C" {
INUNDRA_EXPORTED int32_t NvOptimusEnablementCuda = 1;
}
