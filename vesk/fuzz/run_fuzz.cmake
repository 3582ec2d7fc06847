# Runs a fuzz target for a short while over seeds made by the peers: GNU tar for the tar target,
# zip and 7zz for the ZIP one (SEEDS=zip), the real samples for the RAR one (SEEDS=rar).
# Skipped (exit 77) when the target could not be built here.
get_filename_component(name "${FUZZER}" NAME)
if(NOT EXISTS "${FUZZER}")
  message("${name} was not built (no clang fuzzer runtime): skipped")
  cmake_language(EXIT 77)
endif()
string(RANDOM LENGTH 8 tag)
set(work "/tmp/${name}.${tag}")
file(MAKE_DIRECTORY "${work}/seed/src/dir" "${work}/corpus")
if(SEEDS STREQUAL "rar")
  # No peer writes RAR: the small real samples beside the repository are the seeds, when there.
  set(seeds)
  file(GLOB samples "${SAMPLES}/*.rar")
  foreach(sample IN LISTS samples)
    file(SIZE "${sample}" bytes)
    if(bytes LESS 8192)
      file(COPY "${sample}" DESTINATION "${work}/corpus")
    endif()
  endforeach()
elseif(SEEDS STREQUAL "zip")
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
else()
  file(WRITE "${work}/seed/src/a.txt" "hello\n")
  file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder\n")
  set(seeds)
  foreach(format ustar gnu pax)
    list(APPEND seeds "tar --format=${format} -cf ${work}/corpus/${format}.tar .")
  endforeach()
endif()
foreach(seed IN LISTS seeds)
  execute_process(COMMAND sh -c "${seed} >/dev/null 2>&1" WORKING_DIRECTORY "${work}/seed/src"
                  RESULT_VARIABLE ignored)
endforeach()
execute_process(COMMAND "${FUZZER}" -runs=${RUNS} -max_len=8192 -timeout=10 -rss_limit_mb=1024
                        "${work}/corpus"
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
file(REMOVE_RECURSE "${work}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} found a failure (${result})")
endif()
