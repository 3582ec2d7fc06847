# tazlo_test_namespace(<test>...)
# Gives each test its own namespace for the platform's named objects (hand-over block, running
# marker, write locks), made of the build folder and the test's name: a test never meets a real
# Tazlo of the same user, another test of the run, or a run in another build folder.
# The objects of those namespaces (their locks, and what a test's crashed child leaves) are
# removed when the run's last test that uses them is done, by one cleanup test of the build.
function(tazlo_test_namespace)
  string(MD5 build_digest "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${build_digest}" 0 8 build_digest)
  get_property(cleanup_made GLOBAL PROPERTY TAZLO_NAMESPACE_CLEANUP)
  if(NOT cleanup_made)
    set_property(GLOBAL PROPERTY TAZLO_NAMESPACE_CLEANUP ON)
    # The namespace stands in every name after '~' (see NamedObjectNamespace).
    add_test(NAME tazlo_test_namespaces_cleanup
             COMMAND sh -c "find /dev/shm -maxdepth 1 -type f -user \"$(id -u)\" -name '*~t${build_digest}-*' -delete")
    set_tests_properties(tazlo_test_namespaces_cleanup PROPERTIES FIXTURES_CLEANUP tazlo_test_namespaces)
  endif()
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "TAZLO_OBJECT_NAMESPACE=set:t${build_digest}-${test}")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED tazlo_test_namespaces)
  endforeach()
endfunction()

# The headers nearly every test program includes (GoogleTest's takes seconds to parse under the
# sanitizers), precompiled once by a program of their own and reused by every test program built
# with the same options; a test program built with others (Qt's -fPIC) parses them as before.
# A build of one or two test programs gains nothing from it.
option(TAZLO_TEST_PCH "Precompile the headers the test programs share" ON)
set(TAZLO_TEST_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional>
    <map> <memory> <random> <set> <sstream> <string> <thread> <vector>)

# tazlo_test_target(<name>)
# What a test program's own code is compiled with.
function(tazlo_test_target name)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${TAZLO_SOURCE_ROOT}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAZLO_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    TAZLO_BIN_DIR="${TAZLO_BIN_DIR}" TAZLO_SOURCE_ROOT="${TAZLO_SOURCE_ROOT}"
    TAZLO_TEST_DIR="${TAZLO_TEST_DIR}" TAZLO_FOUND_SAMPLES="${TAZLO_FOUND_SAMPLES}")
  # The libraries-only build's tests drive optimised libraries; their own code is built
  # unoptimised, which halves its compile time (that build runs in CI beside the main one).
  if(TAZLO_LIBRARIES_ONLY)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# tazlo_test(<name> LABEL <area> SOURCES ... [LIBS ...] [SHARDS <n>])
# A GoogleTest program under CTest, labelled by area, built outside the installation folder.
# SHARDS runs a long program as n tests of a share of its cases each (GoogleTest's sharding),
# so that each stays well inside the time limit and they run side by side.
function(tazlo_test name)
  cmake_parse_arguments(T "" "LABEL;SHARDS" "SOURCES;LIBS" ${ARGN})
  if(TAZLO_TEST_PCH AND NOT TARGET tazlo_test_headers)
    add_executable(tazlo_test_headers ${TAZLO_SOURCE_ROOT}/tests/support/PrecompiledHeaders.cpp)
    tazlo_test_target(tazlo_test_headers)
    target_precompile_headers(tazlo_test_headers PRIVATE ${TAZLO_TEST_HEADERS})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  tazlo_test_target(${name})
  if(TAZLO_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM tazlo_test_headers)
  endif()
  set(tests ${name})
  if(T_SHARDS GREATER 1)
    set(tests)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_${shard} COMMAND ${name})
      set_tests_properties(${name}_${shard} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${name}_${shard})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  foreach(test IN LISTS tests)
    set_tests_properties(${test} PROPERTIES LABELS ${T_LABEL} TIMEOUT 600)
    tazlo_test_namespace(${test})
    # Where 32-bit programs run under QEMU's user-mode emulator (scripts/setup --i386), its default
    # processor model decrypts AES wrongly in 32-bit code; a model without AES instructions does not.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT QEMU_CPU=Nehalem)
    endif()
  endforeach()
endfunction()

# tazlo_shared_library(<name> SOURCES ... [LIBS ...])
# A deliverable shared library: plain <Name>.so, hidden symbols, static libraries' symbols kept inside.
function(tazlo_shared_library name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${T_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endfunction()

# tazlo_program(<name> SOURCES ... [LIBS ...])
function(tazlo_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

# tazlo_fuzz_project(<name> SOURCE_DIR <dir>)
# A folder of libFuzzer targets, built with clang (the main build may use another compiler) into
# ${CMAKE_BINARY_DIR}/<name> as part of one fuzz project (cmake/fuzz, added by
# tazlo_fuzz_build() once every area has named its folder), when clang and its fuzzer runtime
# are here. Its tests run cmake/RunFuzz.cmake, which skips (by its message) a target that was not built.
function(tazlo_fuzz_project name)
  cmake_parse_arguments(T "" "SOURCE_DIR" "" ${ARGN})
  if(TAZLO_LIBRARIES_ONLY)  # the 32-bit build: the fuzz targets are the 64-bit build's
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TAZLO_FUZZ_PROJECTS ${name} ${T_SOURCE_DIR})
endfunction()

# tazlo_fuzz_build()
# The fuzz project of every folder named by tazlo_fuzz_project: its platform layer is compiled
# once for all of them, and it is configured once.
function(tazlo_fuzz_build)
  get_property(projects GLOBAL PROPERTY TAZLO_FUZZ_PROJECTS)
  if(NOT projects)
    return()
  endif()
  find_program(TAZLO_CLANGXX clang++)
  find_program(TAZLO_CLANG clang)
  if(NOT TAZLO_CLANGXX OR NOT TAZLO_CLANG)
    return()
  endif()
  execute_process(COMMAND ${TAZLO_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${runtime}")
    file(GLOB runtime /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  endif()
  if(NOT runtime)
    return()
  endif()
  include(ExternalProject)
  list(JOIN projects "|" projects)
  ExternalProject_Add(fuzz_build
    SOURCE_DIR ${TAZLO_SOURCE_ROOT}/cmake/fuzz
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    LIST_SEPARATOR "|"
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TAZLO_CLANGXX} -DCMAKE_C_COMPILER=${TAZLO_CLANG}
               -DTAZLO_SOURCE_ROOT=${TAZLO_SOURCE_ROOT} -DTAZLO_MAIN_BINARY_DIR=${CMAKE_BINARY_DIR}
               -DTAZLO_FUZZ_PROJECTS=${projects} -DCMAKE_BUILD_TYPE=Debug
               -DTAZLO_7Z_LIBRARY=${TAZLO_7Z_LIBRARY}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
endfunction()

# tazlo_fuzz_test(<name> FUZZER <path> LABEL <area> RUNS <n> MAX_LEN <bytes> SEEDER <script> [DEFINES ...])
# Runs a fuzz target for a bounded number of inputs over seeds that the SEEDER script writes
# into ${work}/corpus (it sees the DEFINES as variables).
function(tazlo_fuzz_test name)
  cmake_parse_arguments(T "" "FUZZER;LABEL;RUNS;MAX_LEN;SEEDER" "DEFINES" ${ARGN})
  if(TAZLO_LIBRARIES_ONLY)
    return()
  endif()
  set(defines)
  foreach(d IN LISTS T_DEFINES)
    list(APPEND defines -D${d})
  endforeach()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=${T_FUZZER} -DRUNS=${T_RUNS} -DMAX_LEN=${T_MAX_LEN}
                   -DSEEDER=${T_SEEDER} ${defines} -P ${TAZLO_SOURCE_ROOT}/cmake/RunFuzz.cmake)
  # The inputs are fixed, but under the sanitizers on a busy machine a target's 4,000 inputs have
  # taken 226 s against 39 s alone: the limit is every other test's.
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} SKIP_REGULAR_EXPRESSION "was not built .*: skipped"
                                          TIMEOUT 600)
  tazlo_test_namespace(${name})
endfunction()
