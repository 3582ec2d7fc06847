# Seeds made by the peers in ${work}/corpus: GNU tar for the tar target, zip and 7zz for the ZIP
# one (SEEDS=zip), gzip, bzip2, compress, arj and genisoimage for the readers' one
# (SEEDS=readers), the small real samples beside the repository for the RAR one (SEEDS=rar, no
# peer writes RAR). tee writes a seed from a pipe: each command's own output goes to /dev/null.
file(MAKE_DIRECTORY "${work}/seed/src/dir")
set(seeds)
if(SEEDS STREQUAL "rar")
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
    "zip -qr - . | tee ${work}/corpus/descriptors.zip"
    "7zz a -tzip -mm=Deflate64 ${work}/corpus/deflate64.zip ."
    "7zz a -tzip -mm=LZMA ${work}/corpus/lzma.zip ."
    "7zz a -tzip -ppw -mem=AES256 ${work}/corpus/aes.zip ."
    "7zz a -tzip -mm=LZMA -ppw -mem=AES128 ${work}/corpus/lzma-aes.zip .")
elseif(SEEDS STREQUAL "readers")
  file(WRITE "${work}/seed/src/a.txt" "hello hello hello hello, some text to pack\n")
  file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder, some text in a folder\n")
  # The ISO seed is the image behind its 32 KiB system area, which the target puts back.
  set(seeds
    "gzip -c a.txt | tee ${work}/corpus/a.gz"
    "bzip2 -c a.txt | tee ${work}/corpus/a.bz2"
    "compress -c a.txt | tee ${work}/corpus/a.Z"
    "arj a -m0 -r -y ${work}/corpus/m0.arj a.txt dir"
    "arj a -m1 -r -y ${work}/corpus/m1.arj a.txt dir"
    "arj a -m4 -r -y ${work}/corpus/m4.arj a.txt dir"
    "genisoimage -quiet -J -R . | tail -c +32769 | head -c 40000 | tee ${work}/corpus/iso")
else()
  file(WRITE "${work}/seed/src/a.txt" "hello\n")
  file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder\n")
  foreach(format ustar gnu pax)
    list(APPEND seeds "tar --format=${format} -cf ${work}/corpus/${format}.tar .")
  endforeach()
endif()
foreach(seed IN LISTS seeds)
  execute_process(COMMAND sh -c "${seed} >/dev/null 2>&1" WORKING_DIRECTORY "${work}/seed/src"
                  RESULT_VARIABLE ignored)
endforeach()
