# zelk_module(NAME [FOLDER dir] [FILES f...] DEPS ...): the static library
# zelk_NAME from the sources of src/FOLDER (default src/NAME): the FILES
# named, or else every .cc there that is neither a test nor claimed by another
# module. DEPS are the modules and libraries it may use; the layering check
# (cmake/check_layering.cmake) holds the includes to them.
set(ZELK_MODULES "" CACHE INTERNAL "")
function(zelk_module name)
  cmake_parse_arguments(M "" "FOLDER" "FILES;DEPS" ${ARGN})
  if(NOT M_FOLDER)
    set(M_FOLDER ${name})
  endif()
  set(_dir ${CMAKE_SOURCE_DIR}/src/${M_FOLDER})
  if(M_FILES)
    list(TRANSFORM M_FILES PREPEND ${_dir}/ OUTPUT_VARIABLE _all)
    set_property(GLOBAL APPEND PROPERTY ZELK_CLAIMED_${M_FOLDER} ${_all})
  else()
    file(GLOB _all CONFIGURE_DEPENDS ${_dir}/*.cc)
    list(FILTER _all EXCLUDE REGEX "_test\\.cc$")
    get_property(_claimed GLOBAL PROPERTY ZELK_CLAIMED_${M_FOLDER})
    if(_claimed)
      list(REMOVE_ITEM _all ${_claimed})
    endif()
  endif()
  if(_all STREQUAL "")
    set(_all ${CMAKE_SOURCE_DIR}/cmake/empty.cc)
  endif()
  add_library(zelk_${name} STATIC ${_all})
  target_include_directories(zelk_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(zelk_${name} PUBLIC ${M_DEPS})
  target_compile_options(zelk_${name} PRIVATE ${ZELK_WARNINGS})
  set(ZELK_MODULES ${ZELK_MODULES} ${name} CACHE INTERNAL "")
  set(ZELK_MODULE_${name}_FOLDER ${M_FOLDER} CACHE INTERNAL "")
  set(ZELK_MODULE_${name}_SOURCES ${_all} CACHE INTERNAL "")
  set(ZELK_MODULE_${name}_DEPS ${M_DEPS} CACHE INTERNAL "")
endfunction()

# What every test program gets: the sources' and build's folders, and the
# agent's path, as compile definitions; the include root; warnings; the
# shared precompiled header. Test code is compiled without optimisation and
# in unity batches: it is most of what a build compiles, and none of what the
# tests measure (the libraries under test keep the build type's flags).
function(zelk_test_target target)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ZELK_TEST_UNITY} UNITY_BUILD_BATCH_SIZE 6)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC
    ZELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZELK_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZELK_AGENT_EXE="$<TARGET_FILE:zelk-agent>")
  target_compile_options(${target} PRIVATE ${ZELK_WARNINGS})
  zelk_test_pch(${target})
endfunction()

# One GoogleTest executable per source folder: zelk_FOLDER_tests, from
# src/FOLDER/*_test.cc, linked with the shared test helpers of tests/support.
function(zelk_module_tests)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cc)
  add_library(zelk_test_support STATIC ${_support})
  target_link_libraries(zelk_test_support PUBLIC zelk_cmd GTest::gtest GTest::gmock PkgConfig::HTTPLIB)
  zelk_test_target(zelk_test_support)
  foreach(name ${ZELK_MODULES})
    if(NOT ZELK_MODULE_${name}_FOLDER STREQUAL name)
      continue()
    endif()
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*_test.cc)
    if(_tests)
      add_executable(zelk_${name}_tests ${_tests})
      target_link_libraries(zelk_${name}_tests PRIVATE zelk_${name} zelk_test_support GTest::gtest_main)
      zelk_test_target(zelk_${name}_tests)
      gtest_discover_tests(zelk_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# Test files all parse GoogleTest, cpp-httplib, nlohmann-json and fmt, which
# costs more than compiling the tests themselves: they share one precompiled
# header, made for zelk_test_support. GCC only; other compilers build as
# before.
function(zelk_test_pch target)
  if(NOT ZELK_PCH)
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

# Writes MAP for the layering check (cmake/check_layering.cmake): the modules,
# their folders and sources, and the modules each may use (those it links,
# directly or through another).
function(zelk_layering_map map)
  set(_text "set(ZELK_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\nset(ZELK_MODULES ${ZELK_MODULES})\n")
  foreach(m ${ZELK_MODULES})
    set(_allowed ${m})
    set(_todo ${ZELK_MODULE_${m}_DEPS})
    while(_todo)
      list(POP_FRONT _todo _d)
      if(NOT _d MATCHES "^zelk_(.*)$")
        continue()
      endif()
      set(_d ${CMAKE_MATCH_1})
      if(DEFINED ZELK_MODULE_${_d}_FOLDER)
        if(NOT _d IN_LIST _allowed)
          list(APPEND _allowed ${_d})
          list(APPEND _todo ${ZELK_MODULE_${_d}_DEPS})
        endif()
      endif()
    endwhile()
    string(APPEND _text "set(ZELK_MODULE_${m}_FOLDER ${ZELK_MODULE_${m}_FOLDER})\n"
                        "set(ZELK_MODULE_${m}_SOURCES ${ZELK_MODULE_${m}_SOURCES})\n"
                        "set(ZELK_MODULE_${m}_ALLOWED ${_allowed})\n")
  endforeach()
  file(WRITE ${map} "${_text}")
endfunction()
