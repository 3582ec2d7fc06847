# Seeds made by the peers in ${work}/corpus: GNU tar for the tar target, zip and 7zz for the ZIP
# one (SEEDS=zip).
file(MAKE_DIRECTORY "${work}/seed/src/dir")
if(SEEDS STREQUAL "zip")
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
