# The release build, the one the wheel carries (scripts/build-wheel): device code built by CUDA
# 11.8, and a module linked against Debian 11's C library (glibc 2.31) with the C++ runtime
# inside it, so that it loads on older Linux systems than the one that builds it. What it uses
# comes from scripts/fetch-release-toolchain.
set(_release "${CMAKE_CURRENT_LIST_DIR}/../build/release-toolchain")
get_filename_component(_release "${_release}" ABSOLUTE)
set(_root "${_release}/debian-11-root")
foreach(_needed "${_release}/cuda-11.8/.complete" "${_root}/.complete")
  if(NOT EXISTS "${_needed}")
    message(FATAL_ERROR "${_needed} is missing: run scripts/fetch-release-toolchain")
  endif()
endforeach()

# nvcc 11.8 takes no g++ newer than 11; the C++ files get the same compiler, so the module holds
# one libstdc++.
set(CMAKE_CXX_COMPILER g++-11)
set(CMAKE_CUDA_HOST_COMPILER g++-11)
set(CMAKE_CUDA_COMPILER "${_release}/cuda-11.8/bin/nvcc")

# --sysroot gives the C library's headers and libraries; gcc's own folders would still offer
# the system's newer ones (start files and -lc through /usr/lib/x86_64-linux-gnu), so the root's
# come first.
set(CMAKE_CXX_FLAGS_INIT "--sysroot=${_root}")
set(CMAKE_CUDA_FLAGS_INIT "-Xcompiler=--sysroot=${_root}")
set(_link "--sysroot=${_root} -B${_root}/usr/lib/x86_64-linux-gnu/")
string(APPEND _link " -L${_root}/usr/lib/x86_64-linux-gnu -L${_root}/lib/x86_64-linux-gnu")
# The system's libstdc++.so needs a newer C library than the root's: every program linked
# here, CMake's trial programs included, takes the C++ runtime in whole.
string(APPEND _link " -static-libstdc++ -static-libgcc")
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "${_link}")
endforeach()
# find_library (librt for the static CUDA runtime, libpthread) looks in the root first.
set(CMAKE_LIBRARY_PATH "${_root}/usr/lib/x86_64-linux-gnu" "${_root}/lib/x86_64-linux-gnu")

set(INUNDRA_STATIC_CXX_RUNTIME ON CACHE BOOL "")
# Device code: 5.2 machine code and compute_52 PTX (cmake/cuda.cmake's choice for CUDA 11.8).
# A driver older than R520, which CUDA 11.8's runtime still runs on, cannot compile that PTX
# (PTX ISA 7.8) for a newer GPU; machine code for the later GPUs such drivers serve, compiled
# ahead from the same PTX, keeps them on the device. GPUs after 8.6 need R520 or later anyway.
set(INUNDRA_CUDA_MORE_MACHINE_CODE "60;61;70;75;80;86" CACHE STRING "")
