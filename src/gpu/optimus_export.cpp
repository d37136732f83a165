// Hybrid-graphics drivers read this symbol to run the process's GPU work on the NVIDIA GPU.
// It lives in the module itself, so the linker always keeps it.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t NvOptimusEnablementCuda = 1;
}
