# GTest::gtest_main for the unit tests. Natively it is Debian's libgtest-dev; a cross build
# cannot link those Linux archives, so it compiles GoogleTest from the sources that Debian's
# googletest package puts in /usr/src/googletest (nothing is downloaded).
if(TARGET GTest::gtest_main)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  set(INUNDRA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS "${INUNDRA_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${INUNDRA_GTEST_SOURCE_DIR}: "
                        "apt-get install googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Defines GTest::gtest and GTest::gtest_main, the names find_package(GTest) gives.
  add_subdirectory("${INUNDRA_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
