# zelk_module(NAME DEPS ...): builds src/NAME/*.cc (tests excluded) into the
# static library zelk_NAME, and remembers the module for zelk_module_tests().
set(ZELK_MODULES "" CACHE INTERNAL "")
function(zelk_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cc)
  list(FILTER _all EXCLUDE REGEX "_test\\.cc$")
  if(_all STREQUAL "")
    set(_all ${CMAKE_SOURCE_DIR}/cmake/empty.cc)
  endif()
  add_library(zelk_${name} STATIC ${_all})
  target_include_directories(zelk_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(zelk_${name} PUBLIC ${M_DEPS})
  target_compile_options(zelk_${name} PRIVATE ${ZELK_WARNINGS})
  set(ZELK_MODULES ${ZELK_MODULES} ${name} CACHE INTERNAL "")
endfunction()

# One GoogleTest executable per module: zelk_NAME_tests, from src/NAME/*_test.cc
# plus the shared test helpers in tests/support.
function(zelk_module_tests)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cc)
  if(_support)
    add_library(zelk_test_support STATIC ${_support})
    target_link_libraries(zelk_test_support PUBLIC zelk_cmd GTest::gtest PkgConfig::HTTPLIB)
    target_include_directories(zelk_test_support PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_definitions(zelk_test_support PUBLIC
      ZELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZELK_BINARY_DIR="${CMAKE_BINARY_DIR}"
      ZELK_AGENT_EXE="$<TARGET_FILE:zelk-agent>")
    target_compile_options(zelk_test_support PRIVATE ${ZELK_WARNINGS})
    zelk_test_pch(zelk_test_support)
  endif()
  foreach(name ${ZELK_MODULES})
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*_test.cc)
    if(_tests)
      add_executable(zelk_${name}_tests ${_tests})
      target_link_libraries(zelk_${name}_tests PRIVATE zelk_${name} zelk_cmd GTest::gtest_main GTest::gmock PkgConfig::HTTPLIB)
      if(TARGET zelk_test_support)
        target_link_libraries(zelk_${name}_tests PRIVATE zelk_test_support)
      endif()
      target_include_directories(zelk_${name}_tests PRIVATE ${CMAKE_SOURCE_DIR})
      target_compile_definitions(zelk_${name}_tests PRIVATE
        ZELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZELK_BINARY_DIR="${CMAKE_BINARY_DIR}"
        ZELK_AGENT_EXE="$<TARGET_FILE:zelk-agent>")
      target_compile_options(zelk_${name}_tests PRIVATE ${ZELK_WARNINGS})
      zelk_test_pch(zelk_${name}_tests)
      gtest_discover_tests(zelk_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# Test files all parse GoogleTest, cpp-httplib, nlohmann-json and fmt, which
# costs more than compiling the tests themselves: they share one precompiled
# header, made for zelk_test_support. The libraries do without, so that trees
# of other build settings (the update end-to-end test's) get their objects
# from ccache. GCC only; other compilers build as before.
function(zelk_test_pch target)
  if(NOT ZELK_PCH OR NOT TARGET zelk_test_support)
    return()
  endif()
  if(target STREQUAL "zelk_test_support")
    target_precompile_headers(zelk_test_support PRIVATE
      <string> <vector> <functional> <chrono> <filesystem> <thread>
      <fmt/format.h> <nlohmann/json.hpp> <tl/expected.hpp>
      <gtest/gtest.h> <gmock/gmock.h> <httplib.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM zelk_test_support)
  endif()
  # Code inlined from a precompiled header loses its system-header status, so
  # GCC 12's known false positives in std::string (array-bounds, restrict,
  # stringop-overflow) would stop the build.
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow)
  if(ZELK_CCACHE)
    # Lets ccache see which precompiled header a file used.
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
