# Options whose spelling depends on the compiler, for every target that takes them.
#   INUNDRA_EXACT_FP_OPTIONS  results must be the same bits on every path: no contraction of
#                             a*b+c into an FMA
#   INUNDRA_WARNING_OPTIONS   the usual warnings; errors with INUNDRA_WARNINGS_AS_ERRORS
#   INUNDRA_GNU_LINKER        the linker takes GNU ld's version scripts
if(MSVC)
  # cl and clang-cl. /fp:precise is cl's default and keeps a*b+c as two roundings where the
  # target has no FMA instruction, as x64 without /arch:AVX2 has not; cl of Visual Studio 2022
  # contracts only under /fp:fast or /fp:contract, neither of which is given.
  set(INUNDRA_EXACT_FP_OPTIONS /fp:precise)
  set(INUNDRA_WARNING_OPTIONS /W4)
  # The sources are UTF-8, and some messages are Chinese.
  add_compile_options(/utf-8)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(INUNDRA_EXACT_FP_OPTIONS -ffp-contract=off)
  set(INUNDRA_WARNING_OPTIONS -Wall -Wextra)
else()
  message(WARNING "${CMAKE_CXX_COMPILER_ID}: no option known to keep a*b+c from becoming an "
                  "FMA; results may differ from the CUDA path")
  set(INUNDRA_EXACT_FP_OPTIONS "")
  set(INUNDRA_WARNING_OPTIONS "")
endif()

# The test builds make every warning in the project's own code an error, so that one cannot
# slip in unseen; a user's build with another compiler is not stopped by a new warning.
option(INUNDRA_WARNINGS_AS_ERRORS "Make warnings in the project's own code errors" OFF)
if(INUNDRA_WARNINGS_AS_ERRORS)
  if(MSVC)
    list(APPEND INUNDRA_WARNING_OPTIONS /WX)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    list(APPEND INUNDRA_WARNING_OPTIONS -Werror)
  endif()
endif()

# GNU ld and lld on ELF systems; not Apple's ld, not Windows linkers (MinGW's ld included,
# whose DLLs export what __declspec(dllexport) marks).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
  set(INUNDRA_GNU_LINKER ON)
else()
  set(INUNDRA_GNU_LINKER OFF)
endif()
