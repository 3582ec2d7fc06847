# Runs the string-table fuzz target for a bounded number of inputs over seeds written by the
# host tool (UTF-16 and code-page tables). Skipped (exit 77) when the target could not be
# built here.
get_filename_component(name "${FUZZER}" NAME)
if(NOT EXISTS "${FUZZER}")
  message("${name} was not built (no clang fuzzer runtime): skipped")
  cmake_language(EXIT 77)
endif()
string(RANDOM LENGTH 8 tag)
set(work "/tmp/${name}.${tag}")
file(MAKE_DIRECTORY "${work}/corpus")
file(WRITE "${work}/seed.txt"
  "# seed\nCOMMON_PRODUCT_NAME\tTazlo\nA\tone\\ntwo\nMENU_MNU011\t&Open\\tCtrl+O\nZ_LAST\tcaf\xc3\xa9\n")
execute_process(COMMAND "${TOOL}" "${work}/seed.txt" "${work}/corpus/utf16.atb" RESULT_VARIABLE ignored)
execute_process(COMMAND "${TOOL}" "${work}/seed.txt" "${work}/corpus/cp1252.atb" --codepage 1252
                RESULT_VARIABLE ignored)
execute_process(COMMAND "${FUZZER}" -runs=${RUNS} -max_len=4096 -timeout=10 -rss_limit_mb=1024
                        "${work}/corpus"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
file(REMOVE_RECURSE "${work}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} found a failure (${result})")
endif()
