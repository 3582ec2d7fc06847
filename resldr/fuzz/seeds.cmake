# Seeds written by the host tool (TOOL) in ${work}/corpus: a UTF-16 and a code-page table.
file(WRITE "${work}/seed.txt"
  "# seed\nCOMMON_PRODUCT_NAME\tTazlo\nA\tone\\ntwo\nMENU_MNU011\t&Open\\tCtrl+O\nZ_LAST\tcaf\xc3\xa9\n")
execute_process(COMMAND "${TOOL}" "${work}/seed.txt" "${work}/corpus/utf16.atb" RESULT_VARIABLE ignored)
execute_process(COMMAND "${TOOL}" "${work}/seed.txt" "${work}/corpus/cp1252.atb" --codepage 1252
                RESULT_VARIABLE ignored)
