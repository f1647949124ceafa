# The tests' time-out scale (tests/support/time_scale.hpp): scripts/test sets it from the build's
# kind and the number of processors, and sets CORVANES_TEST_TIME_SCALE in the tests' environment
# for their own waits. The CTest time limit of every test is this many times longer: a folder that
# adds tests calls corvanes_scale_test_timeouts() (corvanes_add_gtest does), which scales the time
# limits of all the folder's tests once the folder is read, and gives them no session bus
# (corvanes_folder_without_session_bus).
set(CORVANES_TEST_TIME_SCALE 1 CACHE STRING "How many times longer the tests' time limits are (a whole number)")
if(NOT CORVANES_TEST_TIME_SCALE MATCHES "^[1-9][0-9]?$")
  message(FATAL_ERROR "CORVANES_TEST_TIME_SCALE is a whole number from 1 to 99, not '${CORVANES_TEST_TIME_SCALE}'")
endif()

function(corvanes_scale_folder_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(timeout)
      math(EXPR timeout "${timeout} * ${CORVANES_TEST_TIME_SCALE}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    endif()
  endforeach()
endfunction()

# No test of the folder reaches a session bus unless it brings its own: DBUS_SESSION_BUS_ADDRESS
# is "disabled:" for every test whose ENVIRONMENT does not name the variable. A test that needs a
# bus runs on one that ends with it: dbus-run-session in its command (with
# viewer/tests/config/private-bus.conf where nothing may be started on demand), which gives its
# child the new bus's address. Without an address GLib would start a bus by X11 autolaunch on the
# test's display, which outlives the test (until the display ends), or a test run from a desktop
# would talk to the user's own bus (where the real programs own their application ids).
function(corvanes_folder_without_session_bus)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment MATCHES "(^|;)DBUS_SESSION_BUS_ADDRESS=")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=set:disabled:")
    endif()
  endforeach()
endfunction()

macro(corvanes_scale_test_timeouts)
  get_property(corvanes_scaling DIRECTORY PROPERTY CORVANES_SCALES_TIMEOUTS)
  if(NOT corvanes_scaling)
    set_property(DIRECTORY PROPERTY CORVANES_SCALES_TIMEOUTS ON)
    cmake_language(DEFER CALL corvanes_scale_folder_timeouts)
    cmake_language(DEFER CALL corvanes_folder_without_session_bus)
  endif()
endmacro()

# corvanes_long_test(<test> <seconds>)
# The test is among the longest: about <seconds> in the sanitizer tree on two processors. CTest
# starts tests in the order of this cost where it has no timings of its own yet (a fresh tree, as
# in CI; later runs use the timings CTest keeps in the tree), so the long ones start first and
# the last minutes of a run are not one long test alone while the other processors wait.
function(corvanes_long_test test seconds)
  set_tests_properties(${test} PROPERTIES COST ${seconds})
endfunction()

# The dummy multi-monitor X server of the tests (rig/dummy-xorg) and the folder of the build tree
# it runs in; tests/support registers its start and stop as the fixture "dummy_xorg".
set(CORVANES_DUMMY_XORG ${PROJECT_SOURCE_DIR}/rig/dummy-xorg)
set(CORVANES_DUMMY_XORG_DIR ${PROJECT_BINARY_DIR}/dummy-xorg)

# corvanes_on_dummy_xorg(<test>)
# The test requires the fixture "dummy_xorg" and holds its lock (the tests change the same server's
# monitors); the script's exit status 77 (no server on this machine, with the reason) is a skip.
# Its command runs through `dummy-xorg exec`.
function(corvanes_on_dummy_xorg test)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED dummy_xorg RESOURCE_LOCK dummy_xorg
    SKIP_RETURN_CODE 77)
endfunction()

# Registers the CTest test T_NAME (of the calling function's parsed arguments) that runs
# <program> with --gtest_brief=1 and the further arguments, with T_LABELS (default unit), T_TIMEOUT
# (default 300, scaled), T_FIXTURE and T_ENVIRONMENT; <caller> names the function in errors.
macro(corvanes_register_gtest caller program)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  corvanes_scale_test_timeouts()
  if(T_FIXTURE STREQUAL "dummy_xorg")
    add_test(NAME ${T_NAME} COMMAND ${CORVANES_DUMMY_XORG} exec ${CORVANES_DUMMY_XORG_DIR} --
      $<TARGET_FILE:${program}> --gtest_brief=1 ${ARGN})
    corvanes_on_dummy_xorg(${T_NAME})
  elseif(T_FIXTURE)
    message(FATAL_ERROR "${caller}: unknown fixture '${T_FIXTURE}'")
  else()
    add_test(NAME ${T_NAME} COMMAND ${program} --gtest_brief=1 ${ARGN})
  endif()
  # The SDK stand-in plays its built-in demo unless told otherwise; tests script it themselves.
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VYX_STANDIN_DEMO=0;${T_ENVIRONMENT}")
endmacro()

# corvanes_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                    [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>] [FIXTURE dummy_xorg])
# One GoogleTest binary per component, registered with CTest as one test; TIMEOUT (default 300) is
# multiplied by the time-out scale. FIXTURE dummy_xorg runs it on the dummy multi-monitor X server
# (corvanes_on_dummy_xorg).
function(corvanes_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;FIXTURE" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  corvanes_register_gtest(corvanes_add_gtest ${T_NAME})
endfunction()

# corvanes_test_catalogue(<target> <po file> <locale dir variable>)
# Compiles a test message catalogue of language "xx" for the text domain "vyxclient" into a locale
# folder of the build tree named after <target> (so that one folder can hold several); <target>
# builds it, and the folder's path is set in the variable.
function(corvanes_test_catalogue target po_file locale_dir_variable)
  find_program(MSGFMT msgfmt REQUIRED)
  set(locale_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(catalogue ${locale_dir}/xx/LC_MESSAGES/vyxclient.mo)
  add_custom_command(
    OUTPUT ${catalogue}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${locale_dir}/xx/LC_MESSAGES
    COMMAND ${MSGFMT} --check-format -o ${catalogue} ${po_file}
    DEPENDS ${po_file}
    VERBATIM)
  add_custom_target(${target} DEPENDS ${catalogue})
  set(${locale_dir_variable} ${locale_dir} PARENT_SCOPE)
endfunction()

# corvanes_add_gtest_in(PROGRAM <program> NAME <name> SUITES <suites...> SOURCES <files...>
#                       [LIBS <targets...>] [LABELS <labels...>] [ENVIRONMENT <VAR=value...>]
#                       [TIMEOUT <seconds>] [FIXTURE dummy_xorg])
# As corvanes_add_gtest, but the sources go into the GoogleTest program <program>, which several
# such tests of one folder share (made on first use): each test object pays the same fixed cost
# before its own code (GoogleTest, GoogleMock, GTK and the product's headers), and each program a
# link. The CTest test <name> runs the program with a filter of its test suites (SUITES: the
# suites' names as --gtest_list_tests prints them, say "Forms" or "Layouts/LayoutTest"). Once the
# program is linked, its build checks that every test's filter selects at least one case, that no
# case is selected twice and that every case of the program is selected
# (cmake/CorvanesCheckGtestFilters.cmake).
# Only tests whose sources can share one program go into one: the same main (GoogleTest's), no
# macro of the same name with another value, no global set-up or environment of the process that
# one of them needs and another must not have (GTK on a display, fatal criticals, a library that
# changes behaviour when it is loaded).
function(corvanes_add_gtest_in)
  cmake_parse_arguments(T "" "PROGRAM;NAME;TIMEOUT;FIXTURE" "SUITES;SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_PROGRAM OR NOT T_NAME OR NOT T_SUITES OR NOT T_SOURCES)
    message(FATAL_ERROR "corvanes_add_gtest_in: PROGRAM, NAME, SUITES and SOURCES are required")
  endif()
  if(NOT TARGET ${T_PROGRAM})
    add_executable(${T_PROGRAM})
    target_link_libraries(${T_PROGRAM} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL corvanes_check_gtest_filters ${T_PROGRAM})")
  endif()
  target_sources(${T_PROGRAM} PRIVATE ${T_SOURCES})
  target_link_libraries(${T_PROGRAM} PRIVATE ${T_LIBS})
  set(filter)
  foreach(suite IN LISTS T_SUITES)
    if(NOT suite MATCHES "^[A-Za-z0-9_/]+$")
      message(FATAL_ERROR "corvanes_add_gtest_in: '${suite}' is not the name of a test suite")
    endif()
    list(APPEND filter "${suite}.*")
  endforeach()
  list(JOIN filter ":" filter)
  set_property(TARGET ${T_PROGRAM} APPEND PROPERTY CORVANES_GTEST_FILTERS "${T_NAME}=${filter}")
  corvanes_register_gtest(corvanes_add_gtest_in ${T_PROGRAM} --gtest_filter=${filter})
endfunction()

# The filters of a program's tests (corvanes_add_gtest_in) checked after each link: none selects
# nothing, none selects a case another selects, and together they select every case.
function(corvanes_check_gtest_filters program)
  get_target_property(filters ${program} CORVANES_GTEST_FILTERS)
  string(REPLACE ";" "|" filters "${filters}")
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 G_DEBUG= DISPLAY= WAYLAND_DISPLAY=
      ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${program}>" "-DFILTERS=${filters}"
      -P ${PROJECT_SOURCE_DIR}/cmake/CorvanesCheckGtestFilters.cmake
    VERBATIM)
endfunction()
