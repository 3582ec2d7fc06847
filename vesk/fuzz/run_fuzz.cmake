# Runs the fuzz target for a short while over seeds made by GNU tar; skipped (exit 77) when
# the target could not be built here.
if(NOT EXISTS "${FUZZER}")
  message("vesk_fuzz was not built (no clang fuzzer runtime): skipped")
  cmake_language(EXIT 77)
endif()
string(RANDOM LENGTH 8 tag)
set(work "/tmp/vesk_fuzz.${tag}")
file(MAKE_DIRECTORY "${work}/seed/src/dir" "${work}/corpus")
file(WRITE "${work}/seed/src/a.txt" "hello\n")
file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder\n")
foreach(format ustar gnu pax)
  execute_process(COMMAND tar --format=${format} -cf "${work}/corpus/${format}.tar" -C "${work}/seed/src" .
                  RESULT_VARIABLE ignored)
endforeach()
execute_process(COMMAND "${FUZZER}" -runs=${RUNS} -max_len=8192 -timeout=10 -rss_limit_mb=1024
                        "${work}/corpus"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
file(REMOVE_RECURSE "${work}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "vesk_fuzz found a failure (${result})")
endif()
