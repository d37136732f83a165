# The CUDA backend: built when INUNDRA_CUDA is on and a CUDA compiler is found.
include(CheckLanguage)
set(INUNDRA_HAVE_CUDA OFF)
if(INUNDRA_CUDA AND MINGW)
  # nvcc takes only MSVC as its host compiler on Windows.
  message(STATUS "MinGW build: CPU path only")
elseif(INUNDRA_CUDA)
  if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX} AND EXISTS /usr/local/cuda/bin/nvcc)
    set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
  endif()
  check_language(CUDA)
  if(CMAKE_CUDA_COMPILER)
    enable_language(CUDA)
    set(INUNDRA_HAVE_CUDA ON)
  else()
    message(WARNING "No CUDA compiler found: building the CPU path only")
  endif()
endif()

if(INUNDRA_HAVE_CUDA)
  # Compute capability 5.2 machine code plus compute_52 PTX; toolkits from 13.0 on cannot
  # target it, so they get their lowest architecture in the same two forms.
  if(CMAKE_CUDA_COMPILER_VERSION VERSION_LESS 13.0)
    set(_inundra_default_arch 52)
  else()
    set(_inundra_default_arch 75)
  endif()
  set(INUNDRA_CUDA_ARCHITECTURES "${_inundra_default_arch}-real;${_inundra_default_arch}-virtual"
      CACHE STRING "Device code the module carries (CMake CUDA_ARCHITECTURES syntax)")
  if(NOT _inundra_default_arch EQUAL 52)
    message(STATUS "CUDA ${CMAKE_CUDA_COMPILER_VERSION} cannot build compute capability 5.2; "
                   "device code: ${INUNDRA_CUDA_ARCHITECTURES}")
  endif()
  set(INUNDRA_CUDA_MORE_MACHINE_CODE "" CACHE STRING
      "More compute capabilities (\"60;70\") to carry machine code for, compiled from the PTX of \
the first architecture in INUNDRA_CUDA_ARCHITECTURES")
  find_package(CUDAToolkit REQUIRED)
endif()

# Bit-exact device arithmetic: no contraction into FMA, IEEE division, subnormals kept.
set(INUNDRA_NVCC_FLAGS --fmad=false -prec-div=true -prec-sqrt=true -ftz=false
    -Xcompiler=-ffp-contract=off)

function(inundra_configure_cuda target)
  set_target_properties(${target} PROPERTIES
    CUDA_ARCHITECTURES "${INUNDRA_CUDA_ARCHITECTURES}"
    CUDA_RUNTIME_LIBRARY Static
    CUDA_STANDARD 17
    CUDA_STANDARD_REQUIRED ON)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:${INUNDRA_NVCC_FLAGS}>)
  target_link_libraries(${target} PUBLIC CUDA::cudart_static)
  set(_inundra_built "${INUNDRA_CUDA_ARCHITECTURES}")
  if(INUNDRA_CUDA_MORE_MACHINE_CODE)
    # From the one PTX the tests read, as the driver would compile it on such a device.
    string(REGEX MATCH "^[0-9]+" _inundra_ptx "${INUNDRA_CUDA_ARCHITECTURES}")
    list(TRANSFORM INUNDRA_CUDA_MORE_MACHINE_CODE PREPEND "sm_" OUTPUT_VARIABLE _inundra_sass)
    string(REPLACE ";" "," _inundra_sass "${_inundra_sass}")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:
      --generate-code=arch=compute_${_inundra_ptx},code=[${_inundra_sass}]>)
    list(TRANSFORM INUNDRA_CUDA_MORE_MACHINE_CODE APPEND "-real" OUTPUT_VARIABLE _inundra_more)
    list(APPEND _inundra_built ${_inundra_more})
  endif()
  # Named in the error for a device the module's code cannot run on.
  string(REPLACE ";" "," _inundra_built "${_inundra_built}")
  target_compile_definitions(${target} PRIVATE
    "INUNDRA_BUILT_CUDA_ARCHITECTURES=\"${_inundra_built}\"")
endfunction()
