// A stand-in named nvcuda.dll, planted where a program's own search would find it before
// System32: cuda_driver_installed() must not take it for NVIDIA's driver.
extern "C" __declspec(dllexport) int inundra_planted_stand_in() { return 1; }
