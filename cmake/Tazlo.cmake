# tazlo_test(<name> LABEL <area> SOURCES ... [LIBS ...])
# A GoogleTest program under CTest, labelled by area, built outside the installation folder.
function(tazlo_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${TAZLO_SOURCE_ROOT}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAZLO_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    TAZLO_BIN_DIR="${TAZLO_BIN_DIR}" TAZLO_SOURCE_ROOT="${TAZLO_SOURCE_ROOT}"
    TAZLO_TEST_DIR="${TAZLO_TEST_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT 600)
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
