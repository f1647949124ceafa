# cmake -DCHECKER=<floors_test.cmake> -DFIXTURE=<floors_fixture> -P floors_fixture_test.cmake
#
# The floor check against a small tree with a folder on no floor, an upward include, an include
# between two folders of one floor, a source that includes a test header in each folder of the
# product the check reads, and two benchmarks that include one (one in a folder named tests/): it
# must fail and name each, with its file and line. The tests of those folders may include test
# headers, and a benchmark the product's and the demo's.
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
    "client/src/network/proxy.cpp:2: a source of the product includes tests/support/temp_folder.hpp, a test header"
    "viewer/src/monitors/layout.hpp:3: a source of the product includes tests/support/dummy_monitors.hpp, a test header"
    "common/json/reader.cpp:3: a source of the product includes tests/support/files.hpp, a test header"
    "protocol/status_line.hpp:2: a source of the product includes tests/support/text_lines.hpp, a test header"
    "sdk/include/vyx-standin/control.h:2: a source of the product includes tests/support/standin.hpp, a test header"
    "vyx/client.cpp:4: a source of the product includes tests/support/completion.hpp, a test header"
    "demo/service.cpp:3: a source of the product includes tests/e2e/support/server.hpp, a test header"
    "bench/viewer/fullscreen_bench.cpp:3: a benchmark includes tests/support/dummy_monitors.hpp, a test header"
    "bench/tests/waits.cpp:2: a benchmark includes tests/support/main_loop.hpp, a test header"
    "12 fault(s) against the floors of")
  string(FIND "${said}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the floor check did not say \"${expected}\": ${said}")
  endif()
endforeach()
# Includes that go down the floors, test headers included by tests, the demo's header included by a
# benchmark.
foreach(allowed "app/app.cpp" "config/options.hpp:" "extra/extra.cpp" "client/tests/network/dns_test.cpp"
    "viewer/tests/monitors/layout_test.cpp" "common/json/tests/reader_test.cpp" "protocol/tests/status_line_test.cpp"
    "sdk/tests/control_test.cpp" "vyx/tests/client_test.cpp" "demo/tests/service_test.cpp"
    "bench/viewer/fullscreen_bench.cpp:2")
  string(FIND "${said}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the floor check named an include it allows (${allowed}): ${said}")
  endif()
endforeach()
