# Runs the ZIP reader's fuzz target for a short while over seeds made by zip and 7zz; skipped
# (exit 77) when the target could not be built here.
if(NOT EXISTS "${FUZZER}")
  message("vesk_zip_fuzz was not built (no clang fuzzer runtime): skipped")
  cmake_language(EXIT 77)
endif()
string(RANDOM LENGTH 8 tag)
set(work "/tmp/vesk_zip_fuzz.${tag}")
file(MAKE_DIRECTORY "${work}/seed/src/dir" "${work}/corpus")
file(WRITE "${work}/seed/src/a.txt" "hello hello hello hello\n")
file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder, some text in a folder\n")
set(seeds
  "zip -qr -0 ${work}/corpus/stored.zip ."
  "zip -qr ${work}/corpus/deflate.zip ."
  "zip -qr -Z bzip2 ${work}/corpus/bzip2.zip ."
  "zip -qr -e -P pw ${work}/corpus/zipcrypto.zip ."
  "zip -qr -fz ${work}/corpus/zip64.zip ."
  "zip -qr - . | cat > ${work}/corpus/descriptors.zip"
  "7zz a -tzip -mm=Deflate64 ${work}/corpus/deflate64.zip ."
  "7zz a -tzip -mm=LZMA ${work}/corpus/lzma.zip ."
  "7zz a -tzip -ppw -mem=AES256 ${work}/corpus/aes.zip ."
  "7zz a -tzip -mm=LZMA -ppw -mem=AES128 ${work}/corpus/lzma-aes.zip .")
foreach(seed IN LISTS seeds)
  execute_process(COMMAND sh -c "${seed} >/dev/null 2>&1" WORKING_DIRECTORY "${work}/seed/src"
                  RESULT_VARIABLE ignored)
endforeach()
execute_process(COMMAND "${FUZZER}" -runs=${RUNS} -max_len=8192 -timeout=10 -rss_limit_mb=1024
                        "${work}/corpus"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
file(REMOVE_RECURSE "${work}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "vesk_zip_fuzz found a failure (${result})")
endif()
