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
  add_executable(${NAME} ${ARG_SOURCES})
  if(TAVELO_UNITY_TESTS)
    # Each test file parses the same Qt, GoogleTest and project headers and
    # instantiates the same templates; compiled a few at a time, that work is
    # done once per batch. The anonymous-namespace linkage warning is meant for
    # headers and would fire on every file a batch includes.
    set_target_properties(${NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVELO_UNITY_TESTS_BATCH})
    target_compile_options(${NAME} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${NAME} PRIVATE tavelo_test_support ${ARG_DEPS} GTest::gmock GTest::gtest)
  target_compile_definitions(${NAME} PRIVATE TAVELO_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # GoogleTest's assertion macros guard against a dangling else, but GCC 12 still
  # warns about `if (c) EXPECT_…;`.
  target_compile_options(${NAME} PRIVATE -Wno-dangling-else)
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
