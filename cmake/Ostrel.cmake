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
# core; GoogleTest for the tests) are compiled once per target instead. They
# hold no header of the project, so the layers stay as the include paths
# make them. Off unless asked for (-DOSTREL_PRECOMPILED_HEADERS=ON): a
# compiler launcher such as ccache caches no object built on them unless it
# is told to (sloppiness pch_defines,time_macros), and there the cache does
# better.
option(OSTREL_PRECOMPILED_HEADERS "Precompile the common library headers" OFF)
set(OSTREL_COMMON_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map>
  <utility> <vector> <fmt/format.h> <nlohmann/json.hpp> <opencv2/core.hpp>)
set(OSTREL_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# _ostrel_precompile(<target> <headers>...): the C++ objects of <target> are
# compiled on <headers> precompiled (a source marked SKIP_PRECOMPILE_HEADERS
# is not: one built for other instructions must not see them).
function(_ostrel_precompile target)
  if(NOT OSTREL_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers "")
  foreach(header IN LISTS ARGN)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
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
# Linking an area that is not declared stops the configure step
# (ostrel_check_area_links).
function(ostrel_area area)
  cmake_parse_arguments(A "" "" "SOURCES;USES;INTERNAL" ${ARGN})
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
  _ostrel_precompile(ostrel_${area} ${OSTREL_COMMON_HEADERS})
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

# ostrel_area_view(<target> <area>): compiles <target> as a source of <area>
# is compiled: its own view and the public views of the areas it uses.
function(ostrel_area_view target area)
  set_property(TARGET ${target} PROPERTY OSTREL_VIEW_OF ${area})
  get_property(uses GLOBAL PROPERTY OSTREL_USES_${area})
  set(dirs ${OSTREL_VIEWS}/own/${area})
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

# ostrel_tests(<area> SOURCES <files>... LIBS <targets>... [LABELS <labels>...]
#              [INTERNALS <areas>...] [TIMEOUT <seconds>])
# One test program per area; every test is named "<area>.<Suite>.<Test>" so
# that `ctest -R '^<area>\.'` runs one area. The tests see what their area's
# sources see, its internal headers included; INTERNALS opens the internal
# headers of other areas to them too (tests only). Every test has a time limit
# (120 s unless the area gives another, times OSTREL_TEST_TIME_SCALE), so a
# test that hangs fails instead of stalling the suite. The programs' main
# (tests/support/test_main.cpp) runs each test in a fresh home of its own.
function(ostrel_tests area)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;FIXTURES" "SOURCES;LIBS;LABELS;INTERNALS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${OSTREL_TEST_TIME_SCALE}")
  if(NOT T_NAME)
    set(T_NAME ${area}_tests)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ostrel_test_main GTest::gmock)
  _ostrel_precompile(${T_NAME} ${OSTREL_COMMON_HEADERS} ${OSTREL_TEST_HEADERS})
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
