# Seeds made by the peers in ${work}/corpus: GNU tar for the tar target, zip and 7zz for the ZIP
# one (SEEDS=zip), gzip, bzip2, compress, arj and genisoimage for the readers' one
# (SEEDS=readers), the small real samples beside the repository for the RAR one (SEEDS=rar, no
# peer writes RAR), wimlib-imagex, the FreeArc sample and written bytes for the WIM, FreeArc,
# BH and e-book container one (SEEDS=periphery), makensis for the bridge's NSIS one (SEEDS=nsis),
# and written program bytes for the RAR filter machine's one (SEEDS=rarvm). tee writes a seed from a pipe: each
# command's own output goes to /dev/null.
file(MAKE_DIRECTORY "${work}/seed/src/dir")
# The real samples are seeds where they are; where they are not, the run says so and goes on.
if(SAMPLES AND NOT EXISTS "${SAMPLES}")
  message("samples missing: ${SAMPLES} is not there (TAZLO_FOUND_SAMPLES names their folder)")
endif()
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
elseif(SEEDS STREQUAL "periphery")
  file(WRITE "${work}/seed/src/a.txt" "hello hello hello hello, some text to pack\n")
  file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder, some text in a folder\n")
  # No Debian tool writes BH or the e-book container: a BH archive with a Fuse and a stored
  # entry and a container with one document, written out byte by byte (printf's octal escapes).
  string(CONCAT bh
    "\\102\\110\\005\\007\\052\\000\\000\\000\\000\\000\\001\\055\\153\\214\\132\\045\\000\\000\\000"
    "\\053\\000\\000\\000\\121\\351\\017\\107\\040\\000\\000\\000\\000\\000\\005\\000\\000\\000\\141"
    "\\056\\164\\170\\164\\000\\033\\102\\156\\155\\103\\343\\264\\003\\244\\064\\100\\211\\201\\007"
    "\\246\\103\\350\\036\\240\\170\\037\\014\\102\\026\\344\\112\\361\\014\\323\\015\\017\\353\\175"
    "\\300\\000\\000\\102\\110\\005\\007\\056\\000\\000\\000\\000\\000\\000\\055\\153\\214\\132\\012"
    "\\000\\000\\000\\012\\000\\000\\000\\274\\346\\054\\031\\040\\000\\000\\000\\000\\000\\011\\000"
    "\\000\\000\\144\\151\\162\\134\\142\\056\\164\\170\\164\\163\\157\\155\\145\\040\\164\\145\\170"
    "\\164\\012"
  )
  string(CONCAT bond
    "\\110\\126\\063\\060\\030\\000\\000\\000\\217\\000\\000\\000\\000\\000\\000\\000\\126\\105\\122"
    "\\123\\004\\000\\000\\000\\023\\001\\011\\040\\106\\123\\111\\132\\004\\000\\000\\000\\267\\000"
    "\\000\\000\\110\\105\\101\\104\\014\\000\\000\\000\\130\\000\\000\\000\\000\\000\\000\\000\\124"
    "\\111\\124\\114\\004\\000\\000\\000\\124\\000\\000\\000\\114\\111\\123\\124\\000\\000\\000\\000"
    "\\110\\000\\000\\000\\000\\000\\000\\000\\106\\111\\116\\106\\070\\000\\000\\000\\000\\000\\000"
    "\\000\\000\\000\\000\\000\\120\\117\\123\\064\\004\\000\\000\\000\\234\\000\\000\\000\\116\\101"
    "\\115\\105\\014\\000\\000\\000\\141\\000\\056\\000\\164\\000\\170\\000\\164\\000\\000\\000\\123"
    "\\111\\132\\105\\004\\000\\000\\000\\013\\000\\000\\000\\103\\122\\103\\063\\004\\000\\000\\000"
    "\\314\\343\\377\\124\\106\\111\\114\\105\\000\\000\\000\\000\\000\\000\\000\\000\\013\\000\\000"
    "\\000\\150\\145\\154\\154\\157\\040\\142\\157\\157\\153\\012"
  )
  if(EXISTS "${SAMPLES}/t.freearc.arc")
    file(COPY "${SAMPLES}/t.freearc.arc" DESTINATION "${work}/corpus")
  endif()
  set(seeds
    "wimlib-imagex capture . ${work}/corpus/n.wim --compress=none"
    "printf '${bh}' | tee ${work}/corpus/a.bh"
    "printf '${bond}' | tee ${work}/corpus/a.bond")
elseif(SEEDS STREQUAL "nsis")
  # Installers made by makensis with each compressor, from their first header on: the handler
  # finds that header at the start of the file as behind a stub, and the fuzzer works on the
  # data, not on the stub.
  file(WRITE "${work}/seed/src/a.txt" "hello hello hello hello, some text to pack\n")
  file(WRITE "${work}/seed/src/b.txt" "b\n")
  set(tail "import sys\nd = open(sys.argv[1], 'rb').read()\nopen(sys.argv[2], 'wb').write(d[d.find(b'\\xef\\xbe\\xad\\xdeNullsoftInst') - 4:])\n")
  file(WRITE "${work}/seed/tail.py" "${tail}")
  foreach(compressor zlib bzip2 lzma "/SOLID lzma")
    string(MAKE_C_IDENTIFIER "${compressor}" id)
    file(WRITE "${work}/seed/src/${id}.nsi"
         "SetCompressor ${compressor}\nOutFile \"${id}.exe\"\nInstallDir \"$TEMP\\x\"\nSection\n"
         "SetOutPath \"$INSTDIR\"\nFile a.txt\nFile b.txt\nSectionEnd\n")
    list(APPEND seeds "makensis -V1 ${id}.nsi && python3 ../tail.py ${id}.exe ${work}/corpus/${id}")
  endforeach()
elseif(SEEDS STREQUAL "rarvm")
  # A program that does the byte-delta transform with loops, jumps and byte-mode memory
  # operands, and a few zero bytes; then the built-in delta and sound filters with a channel
  # count of 2^32 - 1 (no semicolons: they would split a seed's command).
  set(seeds
    "(printf '\\000\\005\\377\\377\\377\\377' && head -c 900 /dev/zero) | tee ${work}/corpus/delta-channels"
    "(printf '\\000\\004\\377\\377\\377\\377' && head -c 900 /dev/zero) | tee ${work}/corpus/sound-channels"
    "printf '\\077\\001\\232\\101\\200\\274\\045\\340\\044\\000\\024\\000\\051\\212\\210\\004\\120\\033\\204\\331\\007\\000\\013\\156\\242\\001\\022\\077\\044\\025\\171\\224\\115\\210\\010\\004\\053\\366\\114\\004\\002\\013\\160' | tee ${work}/corpus/delta"
    "printf '\\000\\000\\000\\000' | tee ${work}/corpus/zeros")
else()
  file(WRITE "${work}/seed/src/a.txt" "hello\n")
  file(WRITE "${work}/seed/src/dir/b.txt" "some text in a folder\n")
  foreach(format ustar gnu pax)
    list(APPEND seeds "tar --format=${format} -cf ${work}/corpus/${format}.tar .")
  endforeach()
  # A sparse member in each of GNU tar's forms, so that the fuzzer starts from real maps (old
  # GNU header pairs, pax records, a map at the head of the data); one block a record keeps each
  # seed within the target's input size.
  list(APPEND seeds "truncate -s 30000 ../holes && printf head | dd of=../holes conv=notrunc && printf tail >> ../holes")
  foreach(form "--format=gnu" "--format=posix --sparse-version=0.0" "--format=posix --sparse-version=0.1"
               "--format=posix --sparse-version=1.0")
    string(MAKE_C_IDENTIFIER "${form}" id)
    list(APPEND seeds "tar -b1 --sparse ${form} -cf ${work}/corpus/sparse${id}.tar -C .. holes")
  endforeach()
  # The old GNU form compressed, which the reader takes as it decodes.
  list(APPEND seeds "gzip -c ${work}/corpus/sparse__format_gnu.tar > ${work}/corpus/sparse-gnu.tar.gz"
                    "bzip2 -c ${work}/corpus/sparse__format_gnu.tar > ${work}/corpus/sparse-gnu.tar.bz2")
endif()
foreach(seed IN LISTS seeds)
  execute_process(COMMAND sh -c "${seed} >/dev/null 2>&1" WORKING_DIRECTORY "${work}/seed/src"
                  RESULT_VARIABLE ignored)
endforeach()
