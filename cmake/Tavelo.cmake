# Adds every immediate subfolder of ROOT that has a CMakeLists.txt.
function(tavelo_add_subdirectories ROOT)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${ROOT} ${CMAKE_SOURCE_DIR}/${ROOT}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${ROOT}/${child} AND EXISTS ${CMAKE_SOURCE_DIR}/${ROOT}/${child}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${ROOT}/${child})
    endif()
  endforeach()
endfunction()

# Precompiled headers. The standard library, nlohmann/json (behind the settings
# and every stored record) and, in tests, GoogleTest take most of a file's
# compile time. One header is built for all static libraries and one for all test
# programs; the others of its kind reuse it, as they share its compile flags
# (position-independent code for libraries, executables' for tests). A target
# whose flags differ simply compiles its headers as usual.
set(TAVELO_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <deque> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread>
    <unordered_map> <utility> <variant> <vector> <nlohmann/json.hpp>)
set(TAVELO_TEST_PCH_HEADERS ${TAVELO_PCH_HEADERS} <future> <sstream> <gtest/gtest.h> <gmock/gmock.h>)

# Reuses the libraries' precompiled header, made on first use.
function(tavelo_library_pch NAME)
  if(NOT TARGET tavelo_pch_library)
    file(WRITE ${CMAKE_BINARY_DIR}/pch/library.cpp "// Owner of the libraries' precompiled header.\n")
    add_library(tavelo_pch_library STATIC ${CMAKE_BINARY_DIR}/pch/library.cpp)
    target_precompile_headers(tavelo_pch_library PRIVATE ${TAVELO_PCH_HEADERS})
  endif()
  target_precompile_headers(${NAME} REUSE_FROM tavelo_pch_library)
endfunction()

# tavelo_library(NAME [RECURSE] [SOURCES ...] [DEPS ...])
# A static library of all .cpp files in the current folder (and views/ is left to
# the folder's own CMakeLists); with RECURSE, of its role subfolders too. DEPS are
# linked publicly.
function(tavelo_library NAME)
  cmake_parse_arguments(ARG "RECURSE" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    if(ARG_RECURSE)
      file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    else()
      file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
  endif()
  if(NOT ARG_SOURCES)
    # Header-only (or not written yet): an interface library keeps the tree configurable.
    add_library(${NAME} INTERFACE)
    target_include_directories(${NAME} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    if(ARG_DEPS)
      target_link_libraries(${NAME} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  if(ARG_DEPS)
    target_link_libraries(${NAME} PUBLIC ${ARG_DEPS})
  endif()
  tavelo_library_pch(${NAME})
endfunction()

# What every test program is compiled with.
function(tavelo_test_flags NAME)
  target_compile_definitions(${NAME} PRIVATE TAVELO_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # GoogleTest's assertion macros guard against a dangling else, but GCC 12 still
  # warns about `if (c) EXPECT_…;`.
  target_compile_options(${NAME} PRIVATE -Wno-dangling-else)
endfunction()

# tavelo_tests(NAME [SOURCES ...] DEPS ...)
# One test executable from the .cpp files of the current folder, with the shared
# test main (private HOME and XDG folders per process) and CTest discovery.
function(tavelo_tests NAME)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT TARGET tavelo_pch_tests)
    # Owner of the test programs' precompiled header, with their flags (the test
    # support's libraries bring some of them).
    file(WRITE ${CMAKE_BINARY_DIR}/pch/tests.cpp "// Owner of the test programs' precompiled header.\n")
    add_executable(tavelo_pch_tests ${CMAKE_BINARY_DIR}/pch/tests.cpp)
    tavelo_test_flags(tavelo_pch_tests)
    target_link_libraries(tavelo_pch_tests PRIVATE tavelo_test_support GTest::gmock GTest::gtest)
    target_precompile_headers(tavelo_pch_tests PRIVATE ${TAVELO_TEST_PCH_HEADERS})
  endif()
  add_executable(${NAME} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE tavelo_test_support ${ARG_DEPS} GTest::gmock GTest::gtest)
  tavelo_test_flags(${NAME})
  target_precompile_headers(${NAME} REUSE_FROM tavelo_pch_tests)
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
