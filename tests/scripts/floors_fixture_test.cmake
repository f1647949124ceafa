# cmake -DCHECKER=<floors_test.cmake> -DFIXTURE=<floors_fixture> -P floors_fixture_test.cmake
#
# The floor check against a small tree with a folder on no floor, an upward include, an include
# between two folders of one floor and a product source that includes a test header: it must fail
# and name each, with its file and line.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DROOT=${FIXTURE} -DFLOORS=${FIXTURE}/floors.txt -P "${CHECKER}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the floor check passed a tree with faults: ${said}")
endif()
foreach(expected
    "client/src/extra: a folder on no floor of"
    "client/src/logging/logger.hpp:4: client/src/logging includes client/src/app, which is not below it"
    "client/src/network/dns.cpp:2: client/src/network includes client/src/config, which is not below it"
    "demo/service.cpp:3: a source of the product includes tests/e2e/support/server.hpp, a test header"
    "4 fault(s) against the floors of")
  string(FIND "${said}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the floor check did not say \"${expected}\": ${said}")
  endif()
endforeach()
foreach(allowed "app/app.cpp" "config/options.hpp:" "extra/extra.cpp" "demo/tests/service_test.cpp")
  string(FIND "${said}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the floor check named an include that goes down (${allowed}): ${said}")
  endif()
endforeach()
