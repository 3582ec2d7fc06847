/*
 * Tests of the error list and the message helpers around it. The test fills one list through its
 * CErrorList base, the way the engine sees it, and reads it back through the impl's getters. Those
 * getters answer 87 for a bad index or a null or empty buffer. FormatSystemError turns a code into
 * either a key of the language table (isKey 1) or a system text (isKey 0). One test reads the
 * default language table from the source tree to check that every key it can give has a text
 * there.
 */
#include "ErrorList.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

#include "VeskRecords.h"
#include "winplat.h"

namespace {

TEST(ErrorList, KeepsEntriesWithTheirContext) {
  CErrorListImpl list;
  CErrorList& engineView = list;  // the engine calls through the slots
  // No context has been set yet, so this first entry's context reads back empty, as the first
  // expected row shows.
  EXPECT_EQ(engineView.AddError(0x20004002, L"first.txt"), 0u);
  EXPECT_EQ(engineView.SetContext(L"archive.zip"), 0u);
  // A library error is stored with the library bit set over its code: 0x21 comes back as
  // 0x40000021 in the expected rows below.
  EXPECT_EQ(engineView.AddLibraryError(0x21, L"second.txt"), 0u);
  EXPECT_EQ(engineView.SetContext(nullptr), 87u);  // keeps the old context
  EXPECT_EQ(engineView.AddError3(5, L"third.txt"), 0u);
  // A null text is refused with kEngineOutOfMemory and adds no entry, which is why the count is 3
  // and not 4.
  EXPECT_EQ(engineView.Add(7, nullptr), kEngineOutOfMemory);
  ASSERT_EQ(list.GetCount(), 3u);

  const struct {
    EngineResult code;
    const wchar_t* text;
    const wchar_t* context;
  } expected[] = {{0x20004002, L"first.txt", L""}, {0x40000021, L"second.txt", L"archive.zip"},
                  {5, L"third.txt", L"archive.zip"}};
  for (uint32_t i = 0; i < 3; ++i) {
    EngineResult code = 0;
    wchar_t text[64], context[64];
    // Each getter returns 0 on success and writes through its pointer; the 64-character buffers
    // hold every text and context used here.
    ASSERT_EQ(list.GetCode(i, &code), 0u);
    ASSERT_EQ(list.GetText(i, text, 64), 0u);
    ASSERT_EQ(list.GetContext(i, context, 64), 0u);
    EXPECT_EQ(code, expected[i].code);
    EXPECT_STREQ(text, expected[i].text);
    EXPECT_STREQ(context, expected[i].context);
  }
  wchar_t cut[4];
  // A buffer too small for the text gets it cut to fit with its terminator: 4 characters hold
  // "fir" and the null.
  EXPECT_EQ(list.GetText(0, cut, 4), 0u);
  EXPECT_STREQ(cut, L"fir");

  wchar_t buffer[8];
  EngineResult code;
  int isKey;
  // Index 3 is one past the last entry; a null pointer, a zero size or such an index each get 87.
  EXPECT_EQ(list.GetCode(3, &code), 87u);
  EXPECT_EQ(list.GetCode(0, nullptr), 87u);
  EXPECT_EQ(list.GetText(3, buffer, 8), 87u);
  EXPECT_EQ(list.GetText(0, buffer, 0), 87u);
  EXPECT_EQ(list.GetContext(0, nullptr, 8), 87u);
  EXPECT_EQ(list.GetMessage(9, buffer, 8, &isKey), 87u);

  // Starting at 1 shows that GetState writes the word; a new list's state is 0.
  uint32_t state = 1;
  EXPECT_EQ(engineView.GetState(&state), 0u);
  EXPECT_EQ(state, 0u);
  // Sets the state to 12 so the check after Clear can tell a kept word from a reset one.
  EXPECT_EQ(engineView.SetState(state + 12), 0u);
  EXPECT_EQ(engineView.GetState(nullptr), 87u);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(engineView.GetState(&state), 0u);
  EXPECT_EQ(state, 12u);  // Clear keeps the state word
}

TEST(ErrorList, FormatSystemErrorGivesKeysOrSystemTexts) {
  const struct {
    EngineResult code;
    const wchar_t* key;  // null: a system text
  } cases[] = {
      {0x40000049, L"ERROR_MSG_NOT_SUPPORT_FORMAT"}, {0x40000021, L"ERROR_MSG_INVALID_PASSWORD"},
      {0x40000020, L"ERROR_MSG_INVALID_PASSWORD"},   {0x40000301, L"ERROR_MSG_NOT_SUPPORT_FORMAT"},
      {0x20004000, L"ERROR_MSG_USER_CANCEL"},        {0x20001002, L"ERROR_MSG_INITIALIZE"},
      {0x20004002, L"ERROR_MSG_CRC"},                {0x20001000, L"ERROR_MSG_UNKNOWN"},
      // A code that no row names gets the unknown error's key, not the caller's leftovers.
      {0x20009999, L"ERROR_MSG_UNKNOWN"},            {0x40000999, L"ERROR_MSG_UNKNOWN"},
      {0x49, nullptr},                               {5, nullptr},
  };
  for (const auto& c : cases) {
    wchar_t buffer[256];
    // Filling the buffer and isKey with junk first shows that every case writes both, even those
    // that fall back to the unknown key.
    wcscpy(buffer, L"left over");
    int isKey = -1;
    ASSERT_EQ(FormatSystemError(c.code, buffer, 256, &isKey), 0u);
    // The same number can go either way: 0x40000049 gets a key, while the bare 0x49 and 5 get the
    // system's own message.
    if (c.key) {
      EXPECT_EQ(isKey, 1) << std::hex << c.code;
      EXPECT_STREQ(buffer, c.key) << std::hex << c.code;
    } else {
      EXPECT_EQ(isKey, 0) << std::hex << c.code;
      size_t length = wcslen(buffer);
      EXPECT_GT(length, 0u) << std::hex << c.code;
      EXPECT_STRNE(buffer, L"left over");
      // A system text must come back with its trailing line break removed.
      if (length) {
        EXPECT_NE(buffer[length - 1], L'\n');
        EXPECT_NE(buffer[length - 1], L'\r');
      }
    }
  }
  int isKey;
  wchar_t buffer[4];
  // A null buffer, a zero size or a null isKey pointer each give 87.
  EXPECT_EQ(FormatSystemError(5, nullptr, 4, &isKey), 87u);
  EXPECT_EQ(FormatSystemError(5, buffer, 0, &isKey), 87u);
  EXPECT_EQ(FormatSystemError(5, buffer, 4, nullptr), 87u);
}

// Every code the engine and the extraction library's readers give has a message that says what
// happened, and every key the table gives has an English text in the default language table.
// The engine gives a full disk as the system's code, 0x70, from both libraries: its text is the
// system's own, the one its COM form (0x80070070) would have shown.
TEST(ErrorList, AFullDiskIsSaidByTheSystemsText) {
  wchar_t plain[256], com[256];
  int isKey = -1;
  ASSERT_EQ(FormatSystemError(0x70, plain, 256, &isKey), 0u);
  EXPECT_EQ(isKey, 0);
  EXPECT_STREQ(plain, L"There is not enough space on the disk.");
  // The COM-wrapped form must resolve to the same system text as the plain code.
  ASSERT_EQ(FormatSystemError(0x80070070, com, 256, &isKey), 0u);
  EXPECT_STREQ(com, plain);
}

TEST(ErrorList, EveryCodeOfTheEngineAndTheLibraryHasAText) {
  // TAZLO_SOURCE_ROOT is joined to the path by string-literal concatenation, so the table is read
  // from the source tree.
  std::ifstream file(TAZLO_SOURCE_ROOT "/resldr/text/TevlinRes.txt");
  ASSERT_TRUE(file) << "the default language table is missing";
  std::stringstream table;
  table << file.rdbuf();
  // The leading newline lets the file's first key match the same "\n" key "\t" pattern as every
  // later line. A key therefore counts only when it starts a line and is followed by a tab.
  const std::string texts = "\n" + table.str();
  const EngineResult engineCodes[] = {0x20001000, 0x20001001, 0x20001002, 0x20001003, 0x20001004, 0x20001005,
                                      0x20001006, 0x20001007, 0x20001008, 0x20002001, 0x20003002, 0x20004000,
                                      0x20004001, 0x20004002, 0x20004003};
  const int libraryCodes[] = {
      VESK_E_OPEN, VESK_E_DIRECTORY, VESK_E_HEADER, VESK_E_NAME_REFUSED, VESK_E_NAME_READ, VESK_E_ZIP_EXTRA_MEMORY,
      VESK_E_ZIP_EXTRA, VESK_E_ZIP_CENTRAL, VESK_E_ZIP_CENTRAL_MEMORY, VESK_E_ZIP_COMMENT_MEMORY,
      VESK_E_ZIP_END_RECORD, 19, VESK_E_READ, VESK_E_DATA, VESK_E_CANCELLED, VESK_E_CRC, VESK_E_METHOD,
      VESK_E_NO_PASSWORD, VESK_E_WRONG_PASSWORD, VESK_E_WRITE, VESK_E_CREATE, VESK_E_BZIP2_DATA, VESK_E_DATA_OTHER,
      VESK_E_REOPEN, VESK_E_INDEX, VESK_E_LZMA_PROPS, VESK_E_LZMA_INIT, VESK_E_SET_SIZE, VESK_E_SIZE_MISMATCH,
      VESK_E_NEXT_VOLUME, VESK_E_NOT_OPEN, VESK_E_ENCRYPTION, VESK_E_SEEK, VESK_E_UNSUPPORTED,
      VESK_E_UNKNOWN_FORMAT, VESK_E_PATH_TOO_LONG, VESK_E_NOT_SUPPORTED, VESK_E_DISK_FULL, VESK_E_TRUNCATED,
      VESK_E_LINK_OUTSIDE, VESK_E_LINK_NO_MEMBER, VESK_E_DEVICE,
      VESK_E_7Z_SPLIT_BROKEN, 256, 257, 258, VESK_E_BOND_UNSUPPORTED, VESK_E_7Z_BROKEN, VESK_E_7Z_LIBRARY, 774};
  std::vector<EngineResult> codes(std::begin(engineCodes), std::end(engineCodes));
  // Library codes are checked as the engine reports them, with kEngineLibraryErrorBit set over the
  // reader's own number.
  for (int code : libraryCodes) codes.push_back(kEngineLibraryErrorBit | static_cast<EngineResult>(code));
  for (EngineResult code : codes) {
    wchar_t buffer[256] = {};
    int isKey = 0;
    ASSERT_EQ(FormatSystemError(code, buffer, 256, &isKey), 0u);
    EXPECT_EQ(isKey, 1) << std::hex << code;
    // 0x20001000 is the one code here whose key may be ERROR_MSG_UNKNOWN, as the case table of the
    // second test expects.
    if (code != 0x20001000) {
      EXPECT_STRNE(buffer, L"ERROR_MSG_UNKNOWN") << std::hex << code;
    }
    // The key is turned into UTF-8 because the table was read as bytes.
    const std::string key = winplat::WideToUtf8(buffer);
    EXPECT_NE(texts.find("\n" + key + "\t"), std::string::npos) << key << " has no text";
  }
}

TEST(ErrorList, FindErrorNameHasOneRowPerCode) {
  // FindErrorName gives the index of the row matching the code, or -1 when none does; the bare
  // 0x49, 0x301 and 0x20 each have a row.
  EXPECT_EQ(FindErrorName(0x20001001), 0);
  EXPECT_EQ(FindErrorName(0x49), 15);
  EXPECT_EQ(FindErrorName(0x301), 16);
  EXPECT_EQ(FindErrorName(0x20), 20);
  EXPECT_EQ(FindErrorName(0x20009999), -1);
  // A warning has its own text, not the unknown error's.
  EXPECT_GT(FindErrorName(ENGINE_W_DATA_AFTER_END), 20);
  wchar_t key[64] = {};
  int isKey = 0;
  // A warning formats to a key just as an error does, and each warning to its own key.
  ASSERT_EQ(FormatSystemError(ENGINE_W_DATA_AFTER_END, key, 64, &isKey), 0u);
  EXPECT_EQ(isKey, 1);
  EXPECT_STREQ(key, L"ERROR_MSG_DATA_AFTER_END");
  ASSERT_EQ(FormatSystemError(ENGINE_W_HEADERS, key, 64, &isKey), 0u);
  EXPECT_STREQ(key, L"ERROR_MSG_HEADERS_WARNING");
}

TEST(ErrorList, TrimAndDuplicate) {
  wchar_t text[16];
  // Both the CRLF and the extra LF go, not only the last character.
  wcscpy(text, L"line\r\n\n");
  TrimTrailingNewlines(text, 16);
  EXPECT_STREQ(text, L"line");
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  // The copy is allocated with new[], so it is freed with delete[]; a null source gives null and
  // nothing to free.
  wchar_t* copy = DuplicateString(L"caf\u00e9");
  EXPECT_STREQ(copy, L"caf\u00e9");
  delete[] copy;
}

}  // namespace
