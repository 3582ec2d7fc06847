# Seeds of the engine's fuzz target in ${work}/corpus: pax sparse records as the engine finds
# them in an item's comment, a NUL, then the stored data (GNU tar's pair, map and 1.0 forms).
# tee writes a seed from a pipe: each command's own output goes to /dev/null.
file(MAKE_DIRECTORY "${work}/seed/src")
set(seeds
  "printf '\\001GNU.sparse.size=100\\nGNU.sparse.numblocks=2\\nGNU.sparse.offset=0\\nGNU.sparse.numbytes=4\\nGNU.sparse.offset=96\\nGNU.sparse.numbytes=4\\n\\000headtail' | tee ${work}/corpus/pairs"
  "printf '\\007GNU.sparse.size=100\\nGNU.sparse.name=d/f\\nGNU.sparse.map=0,4,96,4\\n\\000headtail' | tee ${work}/corpus/map"
  "printf '\\040GNU.sparse.major=1\\nGNU.sparse.minor=0\\nGNU.sparse.realsize=100\\n\\000' > ${work}/corpus/inline && printf '2\\n0\\n4\\n96\\n4\\n' | tee -a ${work}/corpus/inline"
  # A 1.0 map headed by a comment line, padded to its block, then the data.
  "printf '\\003GNU.sparse.major=1\\nGNU.sparse.minor=0\\nGNU.sparse.realsize=100\\n\\000' > ${work}/corpus/commented && printf '#!gnu-sparse-format\\n2\\n0\\n4\\n96\\n4\\n' > m && truncate -s 512 m && cat m >> ${work}/corpus/commented && printf headtail | tee -a ${work}/corpus/commented")
foreach(seed IN LISTS seeds)
  execute_process(COMMAND sh -c "${seed} >/dev/null 2>&1" WORKING_DIRECTORY "${work}/seed/src"
                  RESULT_VARIABLE ignored)
endforeach()
