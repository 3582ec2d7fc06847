# Seeds made by the peers in ${work}/corpus: zip and 7zz write zips of each method they have
# and encrypted ones; 7zz writes 7z archives of each method, with the branch filters, with a
# plain header, and encrypted, once with the header hidden. The files are small, so that the
# seeds are too; c.bin holds x86 call and jump opcodes for the filters to convert. tee writes a
# file from a pipe: each command's own output goes to /dev/null.
file(MAKE_DIRECTORY "${work}/seed/src/dir")
file(WRITE "${work}/seed/src/a.txt" "hello hello hello hello, some text to pack\n")
file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder, some text in a folder\n")
file(WRITE "${work}/seed/src/empty.txt" "")
set(seeds
  "printf '\\350\\020\\000\\000\\000\\351\\040\\000\\000\\000\\017\\205\\060\\000\\000\\000\\350\\000\\001\\000\\000' | tee c.bin"
  "zip -qr -0 ${work}/corpus/stored.zip ."
  "zip -qr ${work}/corpus/deflate.zip ."
  "zip -qr -Z bzip2 ${work}/corpus/bzip2.zip ."
  "zip -qr -e -P pw ${work}/corpus/zipcrypto.zip ."
  "zip -qr - . | tee ${work}/corpus/descriptors.zip"
  "zip -qr -fz ${work}/corpus/zip64.zip ."
  "7zz a -tzip -mm=Deflate64 ${work}/corpus/deflate64.zip ."
  "7zz a -tzip -mm=LZMA ${work}/corpus/lzma.zip ."
  "7zz a -tzip -mm=PPMd ${work}/corpus/ppmd.zip ."
  "7zz a -tzip -ppw -mem=AES256 ${work}/corpus/aes.zip ."
  "7zz a -m0=LZMA ${work}/corpus/lzma.7z ."
  "7zz a -m0=LZMA2 -ms=off ${work}/corpus/lzma2.7z ."
  "7zz a -m0=PPMd ${work}/corpus/ppmd.7z ."
  "7zz a -m0=BZip2 ${work}/corpus/bzip2.7z ."
  "7zz a -m0=Deflate -mhc=off ${work}/corpus/deflate.7z ."
  "7zz a -m0=Copy ${work}/corpus/copy.7z ."
  "7zz a -mf=BCJ2 -m0=LZMA ${work}/corpus/bcj2.7z ."
  "7zz a -mf=BCJ -m0=LZMA2 ${work}/corpus/bcj.7z ."
  "7zz a -ppw -mhe=on ${work}/corpus/hidden.7z ."
  "7zz a -ppw -mhe=off -m0=LZMA2 ${work}/corpus/aes.7z .")
foreach(seed IN LISTS seeds)
  execute_process(COMMAND sh -c "${seed} >/dev/null 2>&1" WORKING_DIRECTORY "${work}/seed/src"
                  RESULT_VARIABLE ignored)
endforeach()
