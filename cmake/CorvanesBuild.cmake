# What makes the build fast and cacheable, and keeps it warning-free.
#
# Included by the top-level CMakeLists.txt before the components: the options and the flags every
# target gets. corvanes_finish_targets(), called after the components, walks every target once:
# test code (what links GoogleTest) is compiled unoptimized, the C++ targets use one precompiled
# header of the heavy system headers, and the build-tree paths a target is compiled with move into
# a generated source of its own.

option(CORVANES_WERROR "Treat compiler warnings as errors (scripts/test's normal tree)" OFF)
option(CORVANES_RELATIVE_DEBUG_PATHS
  "Record the checkout's paths relative in the debug information, so that a compiler cache serves a checkout in another folder"
  OFF)
option(CORVANES_PCH "Precompile the heavy system headers (GCC)" ON)
option(CORVANES_LLD "Link with lld when it is installed" ON)
option(CORVANES_THIN_ARCHIVES
  "Make the project's static libraries thin archives (an index of the object files, not a copy of them): they are only linked inside the build tree, never installed"
  ON)
option(CORVANES_UNITY_TESTS
  "Compile the tests' own sources of each target as one unit (CMake's unity build): each test source otherwise pays again for GoogleTest's, GoogleMock's and the JSON library's templates (scripts/test's trees)"
  OFF)
option(CORVANES_UNITY_PRODUCT
  "Compile the product's sources of each target in units of a few sources of one folder (see corvanes_unity_product_target): each source otherwise parses again the headers outside the precompiled one and instantiates again the same templates (scripts/test's trees)"
  OFF)
set(CORVANES_UNITY_PRODUCT_BATCH 8 CACHE STRING
  "The most sources of one folder that one unit of CORVANES_UNITY_PRODUCT compiles")
option(CORVANES_OPTIMIZE_TESTS
  "Optimize the tests' own code (GoogleTest programs and their helper libraries) as the build type says; off: -O0, which builds far quicker (the product's code is optimized either way)"
  OFF)

option(CORVANES_LINE_TABLES
  "Debug information of line tables and functions only (-g1 for -g): enough for the sanitizers' and debuggers' stacks, and far quicker to generate than full debug information (scripts/test's trees)"
  OFF)
if(CORVANES_LINE_TABLES)
  foreach(lang C CXX)
    foreach(config DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
endif()

add_compile_options(-Wall -Wextra)
if(CORVANES_WERROR)
  add_compile_options(-Werror)
endif()

if(CORVANES_RELATIVE_DEBUG_PATHS)
  # The build folders are inside the checkout, so the compiler's working folder maps too.
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

# A static library of this project is a step between its objects and the programs of the same
# tree. A full archive copies every object into it: 210 MB in the sanitizer tree, a second or
# more for the largest, on every build that changes one of its objects. A thin archive only
# names the objects beside it, and the linkers read them from there.
if(CORVANES_THIN_ARCHIVES)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

if(CORVANES_LLD)
  find_program(CORVANES_LD_LLD ld.lld)
  if(CORVANES_LD_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The precompiled header: what most sources include and what costs most to parse. Only for GCC:
# a precompiled header that does not fit a source's flags is then read as text (with a warning,
# -Winvalid-pch), never an error. The test flavour adds GoogleTest and GoogleMock; product code
# never sees the test macros. The JSON library the tests use stays out of it: its templates cost
# every test source about two processor-seconds, and only a few test sources use it.
set(CORVANES_PCH_ACTIVE OFF)
if(CORVANES_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CORVANES_PCH_ACTIVE ON)
  # -fpch-preprocess: a compiler cache in preprocessor mode sees which precompiled header is used.
  add_compile_options(-fpch-preprocess)
  if(CORVANES_WERROR)
    # A source whose flags do not fit the precompiled header reads the headers as text: slower,
    # and said in the log (-Winvalid-pch), but not a failure.
    add_compile_options(-Wno-error=invalid-pch)
  endif()
endif()
set(corvanes_pch_headers
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <set> <string>
  <string_view> <utility> <variant> <vector>
  <glib.h> <glib-object.h> <gio/gio.h> <gtk/gtk.h> <fmt/format.h>)
set(corvanes_test_pch_headers ${corvanes_pch_headers} <gtest/gtest.h> <gmock/gmock.h>)
# The declarations of every target's build-tree paths (see corvanes_move_path_definitions) come
# with the precompiled header: a source that included them before it could not use it.
set(corvanes_path_declarations ${PROJECT_BINARY_DIR}/corvanes_paths/declarations.hpp)
list(APPEND corvanes_pch_headers "${corvanes_path_declarations}")
list(APPEND corvanes_test_pch_headers "${corvanes_path_declarations}")

# Every target defined in `dir` and the folders below it, into `out`.
function(corvanes_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    corvanes_all_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether `target` links a library whose name matches `pattern`, directly or through the project's
# own libraries, into `out`.
function(corvanes_links target pattern out)
  string(MAKE_C_IDENTIFIER "corvanes_links_${pattern}_${target}" key)
  get_property(known GLOBAL PROPERTY ${key} SET)
  if(known)
    get_property(answer GLOBAL PROPERTY ${key})
    set(${out} ${answer} PARENT_SCOPE)
    return()
  endif()
  # Provisional answer: a cycle of static libraries ends here.
  set_property(GLOBAL PROPERTY ${key} OFF)
  set(answer OFF)
  get_target_property(type ${target} TYPE)
  set(libraries)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libraries ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(library IN LISTS libraries interface)
    if(library MATCHES "${pattern}")
      set(answer ON)
    elseif(TARGET ${library})
      get_target_property(imported ${library} IMPORTED)
      if(NOT imported)
        corvanes_links(${library} "${pattern}" through)
        if(through)
          set(answer ON)
        endif()
      endif()
    endif()
    if(answer)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY ${key} ${answer})
  set(${out} ${answer} PARENT_SCOPE)
endfunction()

# The compile options of test code (see CORVANES_OPTIMIZE_TESTS) into `out`.
function(corvanes_test_code_options out)
  set(options)
  if(NOT CORVANES_OPTIMIZE_TESTS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(options -O0)
  endif()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# The precompiled-header target of one flavour (product or test code; compiled as position-
# independent code for a library, position-independent executable or neither; the target's own
# GLib log domain if it has one), made on first use.
# GCC takes a precompiled header only when these flags are those of the source.
function(corvanes_pch_target kind pic log_domain out)
  set(name corvanes_pch_${kind}_${pic})
  if(log_domain)
    # GLib's headers read G_LOG_DOMAIN: a target of a log domain of its own has a header of its own.
    string(MAKE_C_IDENTIFIER "${log_domain}" domain_id)
    string(APPEND name _${domain_id})
  endif()
  if(NOT TARGET ${name})
    set(source ${PROJECT_BINARY_DIR}/corvanes_pch/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header's own object.\n")
    add_library(${name} OBJECT ${source})
    target_link_libraries(${name} PRIVATE common)
    if(log_domain)
      target_compile_definitions(${name} PRIVATE G_LOG_DOMAIN=${log_domain})
    endif()
    if(kind STREQUAL "test")
      target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
      corvanes_test_code_options(options)
      target_compile_options(${name} PRIVATE ${options})
      set(headers ${corvanes_test_pch_headers})
    else()
      set(headers ${corvanes_pch_headers})
    endif()
    if(pic STREQUAL "pie")
      set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    elseif(pic STREQUAL "pic")
      set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    endif()
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Build-tree paths a target is compiled with (NAME="<path in the checkout or the build tree>", or a
# target's file) would make its compile commands differ from one checkout to another, and a
# compiler cache would serve no other checkout. The values go into a generated source of the
# target; NAME stays a macro, now naming a `const char[]` declared by a generated header that
# every source of the target includes. NAME is then a string, no longer a literal: write
# std::string(NAME) + "/file", not NAME "/file".
function(corvanes_move_path_definitions target)
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  if(NOT definitions)
    return()
  endif()
  set(kept)
  set(declarations "#pragma once\n// Generated: the build-tree paths of ${target}, defined in ${target}_paths.cpp.\n")
  set(values "// Generated: the build-tree paths of ${target}.\n")
  set(moved OFF)
  foreach(definition IN LISTS definitions)
    if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
      set(name ${CMAKE_MATCH_1})
      set(value ${CMAKE_MATCH_2})
      string(FIND "${value}" "${PROJECT_SOURCE_DIR}" in_source)
      string(FIND "${value}" "${PROJECT_BINARY_DIR}" in_build)
      if(in_source EQUAL 0 OR in_build EQUAL 0 OR value MATCHES "^\\$<TARGET_(FILE|FILE_DIR|LINKER_FILE):")
        string(APPEND declarations "extern const char corvanes_path_${name}[];\n")
        string(APPEND values "extern const char corvanes_path_${name}[] = \"${value}\";\n")
        list(APPEND kept "${name}=corvanes_path_${name}")
        set(moved ON)
        continue()
      endif()
    endif()
    list(APPEND kept "${definition}")
  endforeach()
  if(NOT moved)
    return()
  endif()
  set(folder ${PROJECT_BINARY_DIR}/corvanes_paths)
  file(CONFIGURE OUTPUT ${folder}/${target}_paths.hpp CONTENT "${declarations}")
  file(GENERATE OUTPUT ${folder}/${target}_paths.cpp CONTENT "${values}")
  set_property(GLOBAL APPEND_STRING PROPERTY corvanes_path_declarations "${declarations}")
  set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
  # A source that uses the precompiled header has the declarations from it. Any other includes
  # them itself: a source's own options come before the precompiled header's -include, and GCC
  # takes a precompiled header only before the first declaration.
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources EXCLUDE REGEX "^\\$<")
  list(TRANSFORM sources PREPEND "${source_dir}/" REGEX "^[^/]")
  foreach(source IN LISTS sources)
    get_property(skip SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS)
    if(NOT reused OR skip)
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_OPTIONS -include ${folder}/${target}_paths.hpp)
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${folder}/${target}_paths.cpp)
  # The paths' source needs no header: with the precompiled one it cost as much as a whole test
  # source, for every target, and no compiler cache serves it in another checkout.
  set_property(SOURCE ${folder}/${target}_paths.cpp TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# The one header of every target's path declarations that the precompiled headers include,
# rewritten only when its text changes (a new text rebuilds every precompiled header).
function(corvanes_write_path_declarations)
  get_property(declarations GLOBAL PROPERTY corvanes_path_declarations)
  string(REGEX MATCHALL "corvanes_path_[A-Za-z0-9_]+" names "${declarations}")
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(text "")
  foreach(name IN LISTS names)
    string(APPEND text "extern const char ${name}[];\n")
  endforeach()
  file(CONFIGURE OUTPUT ${corvanes_path_declarations}
    CONTENT "#pragma once\n// Generated: the build-tree paths of every target, each defined in its target.\n${text}")
endfunction()

# `target` (of `kind` test or product) uses the precompiled header of its flavour. Sources with compile options of their own
# (say, a header compiled alone under -Wpedantic) read their headers themselves.
function(corvanes_use_pch target kind)
  get_target_property(type ${target} TYPE)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources EXCLUDE REGEX "^\\$<")
  list(TRANSFORM sources PREPEND "${source_dir}/" REGEX "^[^/]")
  set(cxx_sources ${sources})
  list(FILTER cxx_sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT cxx_sources OR own OR reused)
    return()
  endif()
  foreach(source IN LISTS sources)
    get_property(options SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
    if(options OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  get_target_property(pie ${target} CORVANES_PIE)
  if(pie)
    set(pic pie)
  elseif(NOT pic)
    set(pic none)
  elseif(type STREQUAL "EXECUTABLE")
    set(pic pie)
  else()
    set(pic pic)
  endif()
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  set(log_domain "")
  foreach(definition IN LISTS definitions)
    if(definition MATCHES "^G_LOG_DOMAIN=(.*)$")
      set(log_domain "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  corvanes_pch_target(${kind} ${pic} "${log_domain}" pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# The test target `target` compiles its C++ sources as one unit (CORVANES_UNITY_TESTS), but for those
# with options of their own (a header compiled alone, say), which must stay alone. The unit is a
# generated source that includes the others by paths relative to itself, so that its compile
# command and what the preprocessor makes of it are those of any other checkout (CMake's own unity
# sources name them by absolute paths, which a compiler cache cannot share between checkouts).
function(corvanes_unity_test_target target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources EXCLUDE REGEX "^\\$<")
  list(TRANSFORM sources PREPEND "${source_dir}/" REGEX "^[^/]")
  set(unified)
  foreach(source IN LISTS sources)
    set(alone OFF)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
        SKIP_PRECOMPILE_HEADERS SKIP_UNITY_BUILD_INCLUSION GENERATED)
      get_property(value SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    # Generated sources (the build-tree paths among them) differ from checkout to checkout.
    string(FIND "${source}" "${PROJECT_BINARY_DIR}/" in_build)
    if(NOT alone AND in_build EQUAL -1 AND source MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND unified ${source})
    endif()
  endforeach()
  list(LENGTH unified count)
  if(count LESS 2)
    return()
  endif()
  # A source that another target compiles too stays alone: it is marked a header for its folder.
  get_property(shared GLOBAL PROPERTY corvanes_shared_sources)
  list(REMOVE_ITEM unified ${shared})
  list(LENGTH unified count)
  if(count LESS 2)
    return()
  endif()
  set(unit ${PROJECT_BINARY_DIR}/corvanes_unity/${target}.cpp)
  get_filename_component(unit_dir ${unit} DIRECTORY)
  set(text "// Generated: the test sources of ${target}, compiled as one unit.\n")
  foreach(source IN LISTS unified)
    file(RELATIVE_PATH relative ${unit_dir} ${source})
    string(APPEND text "#include \"${relative}\"\n")
    set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY HEADER_FILE_ONLY ON)
  endforeach()
  file(CONFIGURE OUTPUT ${unit} CONTENT "${text}")
  target_sources(${target} PRIVATE ${unit})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns of a type of one source's anonymous namespace inside another type (a coroutine's
    # frame, say) only when the source is included, as here, not when it is compiled alone.
    set_property(SOURCE ${unit} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
endfunction()

# The product target `target` compiles its C++ sources in units (CORVANES_UNITY_PRODUCT): the
# sources of one folder together, at most CORVANES_UNITY_PRODUCT_BATCH in one unit, so that two
# processors still have units to share and no compiler process grows large. As for the tests'
# units, each is a generated source that includes its sources by paths relative to itself; a
# source with options of its own, generated or compiled by another target too stays alone. The
# one option a unit shares with its sources is the header of the target's build-tree paths
# (corvanes_move_path_definitions).
function(corvanes_unity_product_target target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  # The product's own code only: the benchmarks and the tests' programs (fuzz targets, the demo
  # service) build as before.
  file(RELATIVE_PATH target_folder ${PROJECT_SOURCE_DIR} ${source_dir})
  if("/${target_folder}/" MATCHES "/(tests|bench)/")
    return()
  endif()
  list(FILTER sources EXCLUDE REGEX "^\\$<")
  list(TRANSFORM sources PREPEND "${source_dir}/" REGEX "^[^/]")
  list(REMOVE_DUPLICATES sources)
  get_property(shared GLOBAL PROPERTY corvanes_shared_sources)
  set(paths_option -include ${PROJECT_BINARY_DIR}/corvanes_paths/${target}_paths.hpp)
  set(unit_options)
  set(folders)
  foreach(source IN LISTS sources)
    set(alone OFF)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
        SKIP_PRECOMPILE_HEADERS SKIP_UNITY_BUILD_INCLUSION GENERATED)
      get_property(value SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY ${property})
      if(property STREQUAL "COMPILE_OPTIONS" AND value STREQUAL "${paths_option}")
        set(unit_options ${paths_option})
      elseif(value)
        set(alone ON)
      endif()
    endforeach()
    string(FIND "${source}" "${PROJECT_BINARY_DIR}/" in_build)
    if(alone OR NOT in_build EQUAL -1 OR NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source IN_LIST shared)
      continue()
    endif()
    get_filename_component(folder ${source} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" folder_id)
    if(NOT folder_id IN_LIST folders)
      list(APPEND folders ${folder_id})
      set(sources_${folder_id})
    endif()
    list(APPEND sources_${folder_id} ${source})
  endforeach()
  set(batch ${CORVANES_UNITY_PRODUCT_BATCH})
  if(NOT batch GREATER 1)
    return()
  endif()
  set(unit_dir ${PROJECT_BINARY_DIR}/corvanes_unity)
  set(index 0)
  foreach(folder_id IN LISTS folders)
    list(LENGTH sources_${folder_id} count)
    if(count LESS 2)
      continue()
    endif()
    # Units of even sizes: 9 sources make units of 5 and 4, not of 8 and 1.
    math(EXPR units "(${count} + ${batch} - 1) / ${batch}")
    math(EXPR size "(${count} + ${units} - 1) / ${units}")
    set(taken 0)
    while(taken LESS count)
      math(EXPR index "${index} + 1")
      set(unit ${unit_dir}/${target}_${index}.cpp)
      set(text "// Generated: product sources of ${target}, compiled as one unit.\n")
      list(SUBLIST sources_${folder_id} ${taken} ${size} members)
      foreach(source IN LISTS members)
        file(RELATIVE_PATH relative ${unit_dir} ${source})
        string(APPEND text "#include \"${relative}\"\n")
        set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY HEADER_FILE_ONLY ON)
      endforeach()
      math(EXPR taken "${taken} + ${size}")
      file(CONFIGURE OUTPUT ${unit} CONTENT "${text}")
      target_sources(${target} PRIVATE ${unit})
      if(unit_options)
        set_property(SOURCE ${unit} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${unit_options})
      endif()
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # As for the tests' units: GCC warns of a type of an anonymous namespace inside another
        # type only when its source is included, not when it is compiled alone.
        set_property(SOURCE ${unit} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
      endif()
    endwhile()
  endforeach()
endfunction()

function(corvanes_finish_targets)
  corvanes_all_targets(${PROJECT_SOURCE_DIR} targets)
  if(CORVANES_UNITY_TESTS OR CORVANES_UNITY_PRODUCT)
    # The sources more than one target compiles.
    set(seen)
    set(shared)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      if(sources)
        list(FILTER sources EXCLUDE REGEX "^\\$<")
        list(TRANSFORM sources PREPEND "${source_dir}/" REGEX "^[^/]")
        list(REMOVE_DUPLICATES sources)
        foreach(source IN LISTS sources)
          if(source IN_LIST seen)
            list(APPEND shared ${source})
          else()
            list(APPEND seen ${source})
          endif()
        endforeach()
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY corvanes_shared_sources ${shared})
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
        OR target MATCHES "^corvanes_pch_")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE" AND TARGET corvanes_glib_quark_blocks)
      # (Set as a property: the keyword-less and keyword forms of target_link_libraries do not mix.)
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES corvanes_glib_quark_blocks)
    endif()
    corvanes_links(${target} "^GTest::" test)
    if(test)
      set(kind test)
      corvanes_test_code_options(options)
      target_compile_options(${target} PRIVATE ${options})
      # The tests' own libraries go only into test programs: compiled as those are (position-
      # independent executable code), they share the programs' precompiled header.
      get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
      if(pic AND type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF CORVANES_PIE ON)
        target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
      endif()
    else()
      set(kind product)
    endif()
    # The headers come with the project's common library (GLib, GTK, fmt and their flags).
    corvanes_links(${target} "^common$" has_common)
    if(CORVANES_PCH_ACTIVE AND has_common)
      corvanes_use_pch(${target} ${kind})
    endif()
    corvanes_move_path_definitions(${target})
    if(kind STREQUAL "test" AND CORVANES_UNITY_TESTS)
      corvanes_unity_test_target(${target})
    elseif(kind STREQUAL "product" AND CORVANES_UNITY_PRODUCT)
      corvanes_unity_product_target(${target})
    endif()
  endforeach()
  corvanes_write_path_declarations()
endfunction()
