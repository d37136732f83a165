# nlohmann JSON comes from PyPI (package nlohmann-json), which ships headers but no CMake
# package: ask the Python that builds us where they are.
if(NOT NLOHMANN_JSON_INCLUDE_DIR)
  if(NOT Python_EXECUTABLE)
    find_package(Python 3.13 EXACT REQUIRED COMPONENTS Interpreter)
  endif()
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c "import nlohmann_json; print(nlohmann_json.get_include())"
    OUTPUT_VARIABLE _nlohmann_hint OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp HINTS "${_nlohmann_hint}" NO_DEFAULT_PATH)
if(NOT NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: pip install nlohmann-json==3.12.0")
endif()
file(STRINGS "${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann/detail/abi_macros.hpp" _nlohmann_version
     REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR) ")
if(NOT _nlohmann_version MATCHES "MAJOR 3[^0-9].*MINOR 12[^0-9]")
  message(FATAL_ERROR "nlohmann JSON 3.12 is required, found: ${_nlohmann_version}")
endif()
