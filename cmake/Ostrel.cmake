# ostrel_area(<area> <sources>...): the static library ostrel_<area>.
function(ostrel_area area)
  add_library(ostrel_${area} STATIC ${ARGN})
  target_include_directories(ostrel_${area} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
endfunction()

# ostrel_tests(<area> SOURCES <files>... LIBS <targets>... [LABELS <labels>...]
#              [TIMEOUT <seconds>])
# One test program per area; every test is named "<area>.<Suite>.<Test>" so
# that `ctest -R '^<area>\.'` runs one area. Every test has a time limit
# (120 s unless the area gives another), so a test that hangs fails instead
# of stalling the suite.
function(ostrel_tests area)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_NAME)
    set(T_NAME ${area}_tests)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    OSTREL_TEST_OUT="${OSTREL_TEST_OUT}"
    OSTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OSTREL_BINARY="$<TARGET_FILE:ostrel>")
  set(props PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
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

# ostrel_embed(<target> <symbol> <file>): links the bytes of <file> into
# <target> as `extern const unsigned char <symbol>[], <symbol>_end[];`.
function(ostrel_embed target symbol file)
  set(EMBED_SYMBOL ${symbol})
  set(EMBED_FILE ${file})
  set(out ${CMAKE_BINARY_DIR}/generated/embed_${symbol}.S)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/embed.S.in ${out} @ONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()
