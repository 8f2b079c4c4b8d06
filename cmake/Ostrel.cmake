# The layers are enforced through include paths. Every area gets two views
# of its folder in the build tree, each a folder holding one link named after
# the area, so that includes stay "area/file.h":
#   build/include/own/<area>/<area>     the whole folder, for the area itself
#                                       and its tests;
#   build/include/public/<area>/<area>  the folder less its INTERNAL paths,
#                                       for the areas that use it.
# An area's sources and tests see its own view and the public views of the
# areas it declares (USES), and nothing else of src/: not a higher area, not
# a lower area it did not declare (even one that an area it uses uses in
# turn), not another area's internals. Such an include is "No such file or
# directory". tests/layers proves it.
set(OSTREL_VIEWS ${CMAKE_BINARY_DIR}/include)

# _ostrel_mirror(<from> <to> <hidden>...): links in <to> to every entry of
# <from> but the hidden ones (paths relative to <from>); a folder that holds
# a hidden path is mirrored entry by entry in turn.
function(_ostrel_mirror from to)
  set(hidden ${ARGN})
  file(MAKE_DIRECTORY ${to})
  # CONFIGURE_DEPENDS: a file added to a mirrored folder re-runs CMake.
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${from} ${from}/*)
  foreach(entry IN LISTS entries)
    if(entry IN_LIST hidden)
      continue()
    endif()
    set(inner "")
    foreach(path IN LISTS hidden)
      string(FIND "${path}" "${entry}/" at)
      if(at EQUAL 0)
        string(LENGTH "${entry}/" skip)
        string(SUBSTRING "${path}" ${skip} -1 rest)
        list(APPEND inner ${rest})
      endif()
    endforeach()
    if(inner)
      _ostrel_mirror(${from}/${entry} ${to}/${entry} ${inner})
    else()
      file(CREATE_LINK ${from}/${entry} ${to}/${entry} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Precompiled headers: the library headers that nearly every object of the
# project parses again (the standard library, fmt, the JSON library, OpenCV's
# core; GoogleTest for the tests) are compiled once instead. They
# hold no header of the project, so the layers stay as the include paths
# make them. On by default: parsing those headers is most of what a compile
# of this project costs. Behind ccache the objects built on them are cached
# only with the sloppiness that ccache's manual asks for (pch_defines,
# time_macros: the precompiled header is included by -include with its full
# path, which is the form ccache can follow), so that is added to the
# launcher of such a target (_ostrel_precompile).
option(OSTREL_PRECOMPILED_HEADERS "Precompile the common library headers" ON)
set(OSTREL_COMMON_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map>
  <utility> <vector> <fmt/format.h> <nlohmann/json.hpp> <opencv2/core.hpp>)
set(OSTREL_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# _ostrel_precompile(<target> common|tests): the C++ objects of <target> are
# compiled on the precompiled headers of its kind, the common headers for an
# area's library and those with GoogleTest's for a test program (a source
# marked SKIP_PRECOMPILE_HEADERS is not: one built for other instructions
# must not see them). Each kind is compiled once, by a target of its own that
# every target of the kind reuses, rather than once per target: some 140 MB
# and 40 seconds of compiling each. A target whose flags the compiler finds do not
# match ignores the header (-Winvalid-pch says so) and parses as before.
# A sanitizer tree compiles without them: GCC 12 crashes (an internal
# compiler error in its IPA pass) on some sources built on the precompiled
# header with the sanitizers on, such as the emulator's film renderer.
function(_ostrel_precompile target kind)
  if(NOT OSTREL_PRECOMPILED_HEADERS OR OSTREL_SANITIZE)
    return()
  endif()
  set(owner ostrel_precompiled_${kind})
  if(NOT TARGET ${owner})
    set(source ${CMAKE_BINARY_DIR}/generated/precompiled_headers.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Compiled only for the precompiled headers it carries.\n")
    endif()
    add_library(${owner} OBJECT ${source})
    target_link_libraries(${owner} PRIVATE fmt::fmt opencv_core)
    set(headers ${OSTREL_COMMON_HEADERS})
    if(kind STREQUAL "tests")
      target_link_libraries(${owner} PRIVATE GTest::gmock)
      list(APPEND headers ${OSTREL_TEST_HEADERS})
    endif()
    set(guarded "")
    foreach(header IN LISTS headers)
      list(APPEND guarded "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    target_precompile_headers(${owner} PRIVATE ${guarded})
    _ostrel_ccache_for_pch(${owner})
    if(kind STREQUAL "tests")
      _ostrel_test_program_flags(${owner})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  _ostrel_ccache_for_pch(${target})
endfunction()

# _ostrel_ccache_for_pch(<target>): when the compiler launcher is ccache,
# <target> is compiled through it with the sloppiness that lets it cache
# objects built on a precompiled header, on top of what its configuration
# already allows. Without it every such object is a miss that still costs
# ccache's preprocessing.
function(_ostrel_ccache_for_pch target)
  set(launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
  if(NOT launcher)
    return()
  endif()
  list(GET launcher 0 program)
  get_filename_component(name "${program}" NAME)
  if(NOT name STREQUAL "ccache")
    return()
  endif()
  if(NOT DEFINED OSTREL_CCACHE_SLOPPINESS)
    execute_process(COMMAND ${program} --get-config sloppiness
                    OUTPUT_VARIABLE configured OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      set(configured "")
    endif()
    string(REPLACE " " "" configured "${configured}")
    set(sloppiness ${configured})
    string(REPLACE "," ";" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros)
    list(REMOVE_DUPLICATES sloppiness)
    list(REMOVE_ITEM sloppiness "")
    list(JOIN sloppiness "," sloppiness)
    set(OSTREL_CCACHE_SLOPPINESS "${sloppiness}" CACHE INTERNAL "ccache sloppiness for targets on precompiled headers")
  endif()
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
               ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${OSTREL_CCACHE_SLOPPINESS} ${launcher})
endfunction()

# Unity builds of the test programs: their sources, a few at a time, are
# compiled as one object, so GoogleTest, the JSON library and the records'
# templates are parsed and instantiated once per batch instead of once per
# file. A test source must therefore keep its file-local names (anonymous
# namespaces, static functions, macros) apart from those of the other
# sources of its program. An area whose tests do not yet do so is listed in
# OSTREL_UNITY_SKIPPED_AREAS.
option(OSTREL_UNITY_TESTS "Compile the test programs as unity builds" ON)
set(OSTREL_UNITY_BATCH 8 CACHE STRING "Test sources compiled together as one object")
set(OSTREL_UNITY_SKIPPED_AREAS "" CACHE STRING "Areas whose test programs are compiled file by file")

function(_ostrel_unity target area)
  if(NOT OSTREL_UNITY_TESTS OR area IN_LIST OSTREL_UNITY_SKIPPED_AREAS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_BATCH})
endfunction()

# The areas' libraries are unity builds too, for the same reason: most of a
# library source's compile is parsing the project's headers again (a source
# of the window parses some 180 of them), and a batch parses them once. The
# same rule holds for their sources: file-local names (anonymous namespaces,
# static functions, macros) must stay apart from those of the other sources
# of the area. A source whose names clash and that cannot be renamed yet is
# left out in its area's CMakeLists.txt with the source property
# SKIP_UNITY_BUILD_INCLUSION; a source with compile options of its own (the
# hot loops at -O3, the AVX2 search) is compiled alone anyway, as CMake
# never batches those. Those sources also skip the precompiled headers:
# made at -O2, a precompiled header brings its optimisation settings with it
# and GCC then vectorises none of the loops that -O3 was asked for. A batch is the library's sources in their listed
# order, OSTREL_UNITY_LIBRARY_BATCH at a time; the flags are those of the
# program, so what ships is compiled as before, only fewer times over the
# headers. -DOSTREL_UNITY_LIBRARIES=OFF builds them file by file.
option(OSTREL_UNITY_LIBRARIES "Compile the areas' libraries as unity builds" ON)
set(OSTREL_UNITY_LIBRARY_BATCH 8 CACHE STRING "Library sources compiled together as one object")

function(_ostrel_unity_library target)
  if(NOT OSTREL_UNITY_LIBRARIES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_LIBRARY_BATCH})
endfunction()

# The test programs' own sources (not the areas' libraries they link, nor the
# helper libraries the benchmarks share) are compiled lighter than what
# ships: -O1 and no debug information. They set up cases and compare
# results, while the work they check runs in the areas' libraries, which keep
# the optimisation and line tables of the program, so the suite still tests
# the code as it ships. GoogleTest reports a failure by file and line without
# debug information. A sanitizer tree keeps its own flags (its reports need
# the line tables), and so does a tree of another build type (a debug build
# is for stepping through the tests too). The precompiled header of the
# tests is built with the same flags, or GCC would not use it.
set(OSTREL_TEST_PROGRAM_FLAGS "-O1;-g0" CACHE STRING "Compile flags of the test programs' own sources in an optimised tree")

function(_ostrel_test_program_flags target)
  if(OSTREL_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    return()
  endif()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${OSTREL_TEST_PROGRAM_FLAGS}>")
endfunction()

# ostrel_folder_order(<area> FOLDERS <folders>... [IN <dir>]
#                     [STILL_UPWARD <file> <header>...])
#
# The folders of one area stand in layers too, lowest first, as the areas do
# in OSTREL_AREAS: a source or header of a folder may include the area's
# own headers only from its own folder and the folders before it
# ("<area>/<lower>/file.h"). The configure step stops on an include of a
# folder above, on a folder that the order does not name and on a source
# that stands in no folder, naming the file and the include. The include
# paths cannot say it, as every folder is in the area's one view, so the
# sources are read: <dir> (the calling folder if left out) and all below it.
# STILL_UPWARD lists includes that run up and are still to be turned, each
# a file relative to <dir> and the header it includes; one that the file no
# longer holds stops the configure step too, so the list only shrinks.
function(ostrel_folder_order area)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IN" "FOLDERS;STILL_UPWARD")
  if(NOT arg_FOLDERS)
    message(FATAL_ERROR "ostrel_folder_order(${area}): names no FOLDERS")
  endif()
  set(dir ${arg_IN})
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  list(LENGTH arg_STILL_UPWARD left)
  math(EXPR odd "${left} % 2")
  if(odd)
    message(FATAL_ERROR "ostrel_folder_order(${area}): STILL_UPWARD takes pairs of a file and a header")
  endif()
  list(JOIN arg_FOLDERS " < " order)
  set(problems "")
  set(used_exceptions "")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.inl)
  list(SORT sources)
  foreach(source IN LISTS sources)
    string(FIND "${source}" "/" slash)
    if(slash LESS 0)
      list(APPEND problems "${source} stands in no folder of ${area}")
      continue()
    endif()
    string(SUBSTRING "${source}" 0 ${slash} folder)
    list(FIND arg_FOLDERS ${folder} own)
    if(own LESS 0)
      list(APPEND problems "${source} stands in ${folder}/, a folder that the order (${order}) does not name")
      continue()
    endif()
    file(STRINGS ${dir}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${area}/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "^${area}/([^/]*)/.*" "\\1" target "${header}")
      if(target STREQUAL header)
        list(APPEND problems "${source} includes \"${header}\", which stands in no folder of ${area}")
        continue()
      endif()
      list(FIND arg_FOLDERS ${target} at)
      if(at LESS 0)
        list(APPEND problems "${source} includes \"${header}\" of ${target}/, a folder that the order does not name")
      elseif(at GREATER own)
        # A pair is found by scanning the list two at a time: a header
        # that happens to equal a listed file name must not match.
        set(excused FALSE)
        set(i 0)
        while(i LESS left)
          math(EXPR j "${i} + 1")
          list(GET arg_STILL_UPWARD ${i} file)
          list(GET arg_STILL_UPWARD ${j} included)
          if(file STREQUAL source AND included STREQUAL header)
            set(excused TRUE)
            list(APPEND used_exceptions ${i})
          endif()
          math(EXPR i "${i} + 2")
        endwhile()
        if(NOT excused)
          list(APPEND problems "${source} includes \"${header}\": ${target}/ stands above ${folder}/")
        endif()
      endif()
    endforeach()
  endforeach()
  set(i 0)
  while(i LESS left)
    if(NOT i IN_LIST used_exceptions)
      math(EXPR j "${i} + 1")
      list(GET arg_STILL_UPWARD ${i} file)
      list(GET arg_STILL_UPWARD ${j} included)
      list(APPEND problems "${file} no longer includes \"${included}\" upward: strike it from STILL_UPWARD")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "ostrel_folder_order(${area}): a folder may include only itself and the folders below it (${order}):\n  ${text}")
  endif()
endfunction()

# ostrel_area(<area> <sources>... [USES <areas>...] [INTERNAL <paths>...])
#
# The static library ostrel_<area>, from the folder of the calling
# CMakeLists.txt. USES names the areas its sources include, and only those
# (none when left out); each must stand before it in OSTREL_AREAS (the top
# CMakeLists.txt), so that no arrow runs upward:
#   ostrel_area(defects heal_spots.cpp inpaint.cpp USES base)
# An area outside that order may use any area in it:
#   ostrel_area(worker main.cpp stream.cpp USES base records)
# and an area in the order may use an area set aside (OSTREL_ASIDE_AREAS),
# which itself uses only areas in the order, so no cycle can form:
#   ostrel_area(app process_entry.cpp USES base worker)
# INTERNAL lists files or folders (relative to the area's folder) that only
# the area itself and its tests may include:
#   ostrel_area(scanners ... INTERNAL usb/open_device.h usb/emu)
# REFUSES lists headers the system provides that the area's sources and
# tests may still not include (each a path as written between the angle
# brackets): an include of one stops the compile with a sentence naming the
# area, since such headers stand on the system include path, which the views
# cannot take away:
#   ostrel_area(roll_model ... REFUSES imgui.h GL/gl.h GLFW/glfw3.h)
# Linking an area that is not declared stops the configure step
# (ostrel_check_area_links).
function(ostrel_area area)
  cmake_parse_arguments(A "" "" "SOURCES;USES;INTERNAL;REFUSES" ${ARGN})
  set(uses ${A_USES})
  list(FIND OSTREL_AREAS ${area} at)
  foreach(used IN LISTS uses)
    list(FIND OSTREL_AREAS ${used} used_at)
    if(used_at LESS 0 AND at GREATER_EQUAL 0 AND used IN_LIST OSTREL_ASIDE_AREAS)
      continue()
    endif()
    if(used_at LESS 0)
      message(FATAL_ERROR "ostrel_area(${area}): uses ${used}, which is not an area of OSTREL_AREAS")
    endif()
    if(at GREATER_EQUAL 0 AND NOT used_at LESS at)
      message(FATAL_ERROR "ostrel_area(${area}): uses ${used}, which does not stand below it in OSTREL_AREAS (${OSTREL_AREAS})")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY OSTREL_USES_${area} ${uses})
  set_property(GLOBAL APPEND PROPERTY OSTREL_DECLARED_AREAS ${area})
  _ostrel_refusals(${area} ${A_REFUSES})

  set(own ${OSTREL_VIEWS}/own/${area})
  set(public ${OSTREL_VIEWS}/public/${area})
  file(REMOVE_RECURSE ${own} ${public})  # removes the links, never what they point to
  file(MAKE_DIRECTORY ${own} ${public})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${own}/${area} SYMBOLIC)
  if(A_INTERNAL)
    _ostrel_mirror(${CMAKE_CURRENT_SOURCE_DIR} ${public}/${area} ${A_INTERNAL})
  else()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${public}/${area} SYMBOLIC)
  endif()

  add_library(ostrel_${area} STATIC ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  ostrel_area_view(ostrel_${area} ${area})
  _ostrel_precompile(ostrel_${area} common)
  _ostrel_unity_library(ostrel_${area})
  # A target outside the areas (a benchmark, a test helper, the program)
  # that links the area sees its public view, and through the area's links
  # those of the areas below. A target compiled as a source of an area
  # (ostrel_area_view) sees its view alone: what an area uses must not
  # reach the areas that use it. The generated version texts are included
  # by a base header.
  target_include_directories(ostrel_${area}
    INTERFACE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:OSTREL_VIEW_OF>>>:${public}>
    PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()

# _ostrel_refusals(<area> <headers>...): a folder of stand-ins for the
# headers <area> refuses, each of which stops the compile with a sentence
# that names the header and the area. ostrel_area_view puts the folder
# before every other on the include path of what is compiled as the area.
function(_ostrel_refusals area)
  set(folder ${OSTREL_VIEWS}/refused/${area})
  file(REMOVE_RECURSE ${folder})
  set_property(GLOBAL PROPERTY OSTREL_REFUSED_${area} "")
  if(NOT ARGN)
    return()
  endif()
  foreach(header IN LISTS ARGN)
    file(WRITE ${folder}/${header}
         "// Stands in for <${header}>, which the ${area} area refuses.\n"
         "#error \"the ${area} area may not include <${header}> (REFUSES in its ostrel_area)\"\n")
  endforeach()
  set_property(GLOBAL PROPERTY OSTREL_REFUSED_${area} ${folder})
endfunction()

# ostrel_area_view(<target> <area>): compiles <target> as a source of <area>
# is compiled: its own view and the public views of the areas it uses, and
# before them the stand-ins of the headers it refuses.
function(ostrel_area_view target area)
  set_property(TARGET ${target} PROPERTY OSTREL_VIEW_OF ${area})
  get_property(uses GLOBAL PROPERTY OSTREL_USES_${area})
  get_property(refused GLOBAL PROPERTY OSTREL_REFUSED_${area})
  set(dirs ${refused} ${OSTREL_VIEWS}/own/${area})
  foreach(used IN LISTS uses)
    list(APPEND dirs ${OSTREL_VIEWS}/public/${used})
  endforeach()
  target_include_directories(${target} BEFORE PRIVATE ${dirs})
endfunction()

# Run once at the end of the top CMakeLists.txt: an area that links an area
# it does not declare would hide a dependency that its includes may not have.
function(ostrel_check_area_links)
  get_property(areas GLOBAL PROPERTY OSTREL_DECLARED_AREAS)
  foreach(area IN LISTS areas)
    get_property(uses GLOBAL PROPERTY OSTREL_USES_${area})
    get_target_property(links ostrel_${area} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link MATCHES "^ostrel_(.+)$" AND CMAKE_MATCH_1 IN_LIST areas AND NOT CMAKE_MATCH_1 IN_LIST uses)
        message(FATAL_ERROR "ostrel_${area} links ${link}, an area it does not declare (USES ${uses})")
      endif()
    endforeach()
  endforeach()
endfunction()

# What a test holds while it runs, in MB, when its program says no other
# figure (ostrel_tests' MEMORY). The figures are peaks measured one test at a
# time (scripts/measure-test-memory.py: the test and what it starts, its
# page cache left out) with a margin of a quarter, at least 50 MB, in steps
# of 50 MB. The light tests of most programs peak under 40 MB; a program
# whose light tests take more says so, and a heavier suite has its own
# figure (ostrel_test_memory). tests/suite/measured_test_memory.txt keeps
# the measured peaks, and no test may declare less than its suite's.
set(OSTREL_TEST_MEMORY_DEFAULT_MB 100)

# ostrel_tests(<area> SOURCES <files>... LIBS <targets>... [LABELS <labels>...]
#              [INTERNALS <areas>...] [TIMEOUT <seconds>] [MEMORY <MB>])
# One test program per area; every test is named "<area>.<Suite>.<Test>" so
# that `ctest -R '^<area>\.'` runs one area. The tests see what their area's
# sources see, its internal headers included; INTERNALS opens the internal
# headers of other areas to them too (tests only). Every test has a time limit
# (120 s unless the area gives another, times OSTREL_TEST_TIME_SCALE), so a
# test that hangs fails instead of stalling the suite. The programs' main
# (tests/support/test_main.cpp) runs each test in a fresh home of its own.
# Every test declares the memory it holds, MEMORY MB (the default above
# unless given); ostrel_test_memory gives heavier suites their own figure.
function(ostrel_tests area)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;FIXTURES;MEMORY" "SOURCES;LIBS;LABELS;INTERNALS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${OSTREL_TEST_TIME_SCALE}")
  if(NOT T_NAME)
    set(T_NAME ${area}_tests)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ostrel_test_main GTest::gmock)
  _ostrel_precompile(${T_NAME} tests)
  _ostrel_unity(${T_NAME} ${area})
  _ostrel_test_program_flags(${T_NAME})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  get_property(declared GLOBAL PROPERTY OSTREL_DECLARED_AREAS)
  if(area IN_LIST declared)
    ostrel_area_view(${T_NAME} ${area})
  endif()
  foreach(other IN LISTS T_INTERNALS)
    target_include_directories(${T_NAME} PRIVATE ${OSTREL_VIEWS}/own/${other})
  endforeach()
  target_compile_definitions(${T_NAME} PRIVATE
    OSTREL_TEST_OUT="${OSTREL_TEST_OUT}"
    OSTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OSTREL_BINARY="$<TARGET_FILE:ostrel>")
  set(props PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${area}." DISCOVERY_TIMEOUT 60 ${props})
  if(NOT T_MEMORY)
    set(T_MEMORY ${OSTREL_TEST_MEMORY_DEFAULT_MB})
  endif()
  set_property(DIRECTORY PROPERTY OSTREL_TEST_MEMORY_${T_NAME} ".*" ${T_MEMORY})
  # Once the directory has made all its declarations for the program (a
  # deferred call reads its variables when it runs: the name goes in now).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _ostrel_write_test_memory [[${T_NAME}]])")
endfunction()

# ostrel_test_memory(<program> MEGABYTES <n> [SUITES <suite>...])
# Declares to CTest that the tests of <program> (only those of the suites
# named, when SUITES is given) each hold about <n> MB while they run, as the
# resource group "memory:<n>"; a later declaration overrides an earlier one
# for the tests both name. Called in the folder whose ostrel_tests made the
# program. scripts/run-tests.sh hands ctest a resource file with the memory
# the host has available when the suite starts, so that ctest never runs
# more tests at once than that holds; ctest without such a file runs them as
# any others. A test that needs more than that whole figure (given to ctest
# in OSTREL_TEST_MEMORY_MB) asks for all of it: it then runs with no other
# test beside it, instead of not at all.
function(ostrel_test_memory program)
  cmake_parse_arguments(M "" "MEGABYTES" "SUITES" ${ARGN})
  if(NOT M_MEGABYTES)
    message(FATAL_ERROR "ostrel_test_memory(${program}) needs MEGABYTES")
  endif()
  set(pattern ".*")
  if(M_SUITES)
    list(JOIN M_SUITES "|" suites)
    # Written into a quoted argument of the generated file: its backslashes doubled.
    set(pattern "^[^.]+\\\\.(${suites})\\\\.")
  endif()
  set_property(DIRECTORY APPEND PROPERTY OSTREL_TEST_MEMORY_${program} "${pattern}" ${M_MEGABYTES})
endfunction()

# Writes the file that gives each test of <program> its memory, once: ctest
# adds up the resource groups set on a test, so each test's is set one time,
# to the last declaration that names it. The names are known only once the
# program's tests are discovered, so the file is one ctest reads after the
# discovered tests, from the list the discovery leaves in <program>_TESTS.
function(_ostrel_write_test_memory program)
  get_property(rules DIRECTORY PROPERTY OSTREL_TEST_MEMORY_${program})
  set(text "# Written by ostrel_tests: what each test of ${program} holds, at most\n"
           "# all the memory the suite was given.\n"
           "set(ostrel_memory_cap \"\$ENV{OSTREL_TEST_MEMORY_MB}\")\n"
           "foreach(test IN LISTS ${program}_TESTS)\n"
           "  unset(ostrel_megabytes)\n")
  while(rules)
    list(POP_FRONT rules pattern megabytes)
    list(APPEND text "  if(test MATCHES \"${pattern}\")\n" "    set(ostrel_megabytes ${megabytes})\n" "  endif()\n")
  endwhile()
  list(APPEND text
       "  if(ostrel_memory_cap MATCHES \"^[1-9][0-9]*$\" AND ostrel_megabytes GREATER ostrel_memory_cap)\n"
       "    set(ostrel_megabytes \${ostrel_memory_cap})\n"
       "  endif()\n"
       "  if(DEFINED ostrel_megabytes)\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_GROUPS \"memory:\${ostrel_megabytes}\")\n"
       "  endif()\n"
       "endforeach()\n")
  list(JOIN text "" text)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${program}_memory.cmake)
  file(WRITE ${out} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${out})
endfunction()

# ostrel_bench(<name> SOURCES <files>... LIBS <targets>...)
function(ostrel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY OSTREL_BENCHES bench_${name})
endfunction()

# ostrel_embed(<target> <symbol> <file> [<tag>]): links the bytes of <file>
# into <target> as `extern const unsigned char <symbol>[], <symbol>_end[];`.
# <tag> keeps apart two targets that embed different files under one symbol.
function(ostrel_embed target symbol file)
  set(EMBED_SYMBOL ${symbol})
  set(EMBED_FILE ${file})
  set(out ${CMAKE_BINARY_DIR}/generated/embed_${ARGN}${symbol}.S)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/embed.S.in ${out} @ONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()
