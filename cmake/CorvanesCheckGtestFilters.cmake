# cmake -DPROGRAM=<GoogleTest program> -DFILTERS=<name>=<filter>|<name>=<filter>... -P this file
# Run after a program that several CTest tests share is linked (corvanes_add_gtest_in): each
# test's filter must select at least one case, no case may be selected by two tests, and every
# case of the program must be selected by one. The filters are of whole suites ("Suite.*" joined
# by ':'), so the program lists its cases once and each filter's are those of its suites.

cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()
# The suites in the order listed, and the cases of each in cases_<suite id>.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite_id)
foreach(line IN LISTS lines)
  # A parameterized case's line ends with its parameter after '#'.
  string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    list(APPEND suites "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" suite_id)
  elseif(line MATCHES "^  ([^ ]+)$" AND suite_id)
    list(APPEND cases_${suite_id} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(selected)
string(REPLACE "|" ";" filters "${FILTERS}")
foreach(entry IN LISTS filters)
  if(NOT entry MATCHES "^([^=]+)=(.+)$")
    message(FATAL_ERROR "not a test's name and filter: '${entry}'")
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(REPLACE ":" ";" patterns "${CMAKE_MATCH_2}")
  foreach(pattern IN LISTS patterns)
    if(NOT pattern MATCHES "^([A-Za-z0-9_/]+)\\.\\*$")
      message(FATAL_ERROR "the filter of the test ${name} has '${pattern}', not a whole suite (Suite.*)")
    endif()
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST suites)
      message(FATAL_ERROR "${PROGRAM}: the filter of the test ${name} names the suite ${suite}, which has no case")
    endif()
    if(suite IN_LIST selected)
      message(FATAL_ERROR "${PROGRAM}: the suite ${suite} is in the filter of the test ${name} and of another")
    endif()
    list(APPEND selected "${suite}")
  endforeach()
endforeach()
foreach(suite IN LISTS suites)
  if(NOT suite IN_LIST selected)
    string(MAKE_C_IDENTIFIER "${suite}" suite_id)
    list(JOIN cases_${suite_id} ", " names)
    message(FATAL_ERROR "${PROGRAM}: no test's filter selects the suite ${suite} (${names})")
  endif()
endforeach()
