# Runs a fuzz target for RUNS inputs of at most MAX_LEN bytes over the seeds that the SEEDER
# script writes into ${work}/corpus. Skipped (by its message) when the target could not be built here.
get_filename_component(name "${FUZZER}" NAME)
if(NOT EXISTS "${FUZZER}")
  message("${name} was not built (no clang fuzzer runtime): skipped")
  return()
endif()
string(RANDOM LENGTH 8 tag)
set(work "/tmp/${name}.${tag}")
file(MAKE_DIRECTORY "${work}/corpus")
include("${SEEDER}")
# A fixed seed: the same inputs in every run, so that a failure can be reproduced and a run on
# a slow machine is no lottery.
execute_process(COMMAND "${FUZZER}" -seed=1 -runs=${RUNS} -max_len=${MAX_LEN} -timeout=30 -rss_limit_mb=1024
                        "${work}/corpus"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
file(REMOVE_RECURSE "${work}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} found a failure (${result})")
endif()
