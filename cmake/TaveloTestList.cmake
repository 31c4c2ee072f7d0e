# Included by ctest when it starts, from each test executable's
# "<name>_include.cmake", which sets the variables below: writes the CTest file
# that lists the executable's tests. A test named in LONG_TESTS (a CTest cost
# file: "name runs seconds") runs alone, so that ctest spreads the long ones over
# the cores; the other tests of a suite run together in one process, "Suite.*".
# Each process costs a start and a leak scan at exit (a fifth of a second under
# the sanitizers, twice that on a busy machine), which was most of what a short
# test took. A suite named there as "Suite.*" runs whole in one process: its
# tests share a costly set-up.
#
#   EXECUTABLE, WORKING_DIR, CTEST_FILE, LONG_TESTS, TIMEOUT, DISCOVERY_TIMEOUT

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}"
                TIMEOUT ${DISCOVERY_TIMEOUT}
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}")
endif()

set(long "")
if(EXISTS "${LONG_TESTS}")
  file(STRINGS "${LONG_TESTS}" cost_lines REGEX "^[^#]")
  foreach(line IN LISTS cost_lines)
    string(REGEX REPLACE " [0-9]+ [0-9.]+$" "" name "${line}")
    list(APPEND long "${name}")
  endforeach()
endif()

# Bracket arguments keep names with quotes, slashes or spaces as they are.
function(quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(script "")
set(suites "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
foreach(line IN LISTS listing)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    list(APPEND suites "${suite}")
    set(singles_${suite} "")
    set(count_${suite} 0)
    list(FIND long "${suite}.*" whole)
    continue()
  endif()
  string(STRIP "${line}" entry)
  string(REGEX REPLACE " +#.*" "" test "${entry}")
  # As GoogleTest's own discovery names them: a parameter's value in place of its index.
  set(shown "${test}")
  if(entry MATCHES "#" AND entry MATCHES "/[0-9]+ +# +GetParam\\(\\) = ")
    string(REGEX REPLACE "/[0-9]+ +# +GetParam\\(\\) = " "/" shown "${entry}")
  endif()
  math(EXPR count_${suite} "${count_${suite}} + 1")
  list(FIND long "${suite}.${shown}" at)
  if(at EQUAL -1 OR whole GREATER -1)
    continue()
  endif()
  list(APPEND singles_${suite} "${suite}.${test}")
  quoted(name "${suite}.${shown}")
  quoted(filter "--gtest_filter=${suite}.${test}")
  string(APPEND script
    "add_test(${name} \"${EXECUTABLE}\" ${filter})\n"
    "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\" TIMEOUT ${TIMEOUT}"
    " SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n")
endforeach()

# The rest of each suite, as "Suite.*". A group is not marked skipped when one of
# its tests skips: the others ran, and a failure among them must show.
foreach(suite IN LISTS suites)
  list(LENGTH singles_${suite} alone)
  if(alone EQUAL count_${suite})
    continue()
  endif()
  set(pattern "${suite}.*")
  if(alone GREATER 0)
    list(JOIN singles_${suite} ":" excluded)
    string(APPEND pattern "-${excluded}")
  endif()
  quoted(name "${suite}.*")
  quoted(filter "--gtest_filter=${pattern}")
  string(APPEND script
    "add_test(${name} \"${EXECUTABLE}\" ${filter})\n"
    "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY \"${WORKING_DIR}\" TIMEOUT ${TIMEOUT})\n")
endforeach()

file(WRITE "${CTEST_FILE}" "${script}")
