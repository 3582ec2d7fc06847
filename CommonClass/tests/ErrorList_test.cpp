#include "ErrorList.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

TEST(ErrorList, KeepsEntriesWithTheirContext) {
  CErrorListImpl list;
  CErrorList& engineView = list;  // the engine calls through the slots
  EXPECT_EQ(engineView.AddError(0x20004002, L"first.txt"), 0u);
  EXPECT_EQ(engineView.SetContext(L"archive.zip"), 0u);
  EXPECT_EQ(engineView.AddLibraryError(0x21, L"second.txt"), 0u);
  EXPECT_EQ(engineView.SetContext(nullptr), 87u);  // keeps the old context
  EXPECT_EQ(engineView.AddError3(5, L"third.txt"), 0u);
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
    ASSERT_EQ(list.GetCode(i, &code), 0u);
    ASSERT_EQ(list.GetText(i, text, 64), 0u);
    ASSERT_EQ(list.GetContext(i, context, 64), 0u);
    EXPECT_EQ(code, expected[i].code);
    EXPECT_STREQ(text, expected[i].text);
    EXPECT_STREQ(context, expected[i].context);
  }
  wchar_t cut[4];
  EXPECT_EQ(list.GetText(0, cut, 4), 0u);
  EXPECT_STREQ(cut, L"fir");

  wchar_t buffer[8];
  EngineResult code;
  int isKey;
  EXPECT_EQ(list.GetCode(3, &code), 87u);
  EXPECT_EQ(list.GetCode(0, nullptr), 87u);
  EXPECT_EQ(list.GetText(3, buffer, 8), 87u);
  EXPECT_EQ(list.GetText(0, buffer, 0), 87u);
  EXPECT_EQ(list.GetContext(0, nullptr, 8), 87u);
  EXPECT_EQ(list.GetMessage(9, buffer, 8, &isKey), 87u);

  uint32_t state = 1;
  EXPECT_EQ(engineView.GetState(&state), 0u);
  EXPECT_EQ(state, 0u);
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
    wcscpy(buffer, L"left over");
    int isKey = -1;
    ASSERT_EQ(FormatSystemError(c.code, buffer, 256, &isKey), 0u);
    if (c.key) {
      EXPECT_EQ(isKey, 1) << std::hex << c.code;
      EXPECT_STREQ(buffer, c.key) << std::hex << c.code;
    } else {
      EXPECT_EQ(isKey, 0) << std::hex << c.code;
      size_t length = wcslen(buffer);
      EXPECT_GT(length, 0u) << std::hex << c.code;
      EXPECT_STRNE(buffer, L"left over");
      if (length) {
        EXPECT_NE(buffer[length - 1], L'\n');
        EXPECT_NE(buffer[length - 1], L'\r');
      }
    }
  }
  int isKey;
  wchar_t buffer[4];
  EXPECT_EQ(FormatSystemError(5, nullptr, 4, &isKey), 87u);
  EXPECT_EQ(FormatSystemError(5, buffer, 0, &isKey), 87u);
  EXPECT_EQ(FormatSystemError(5, buffer, 4, nullptr), 87u);
}

TEST(ErrorList, FindErrorNameHasOneRowPerCode) {
  EXPECT_EQ(FindErrorName(0x20001001), 0);
  EXPECT_EQ(FindErrorName(0x49), 15);
  EXPECT_EQ(FindErrorName(0x301), 16);
  EXPECT_EQ(FindErrorName(0x20), 20);
  EXPECT_EQ(FindErrorName(0x20009999), -1);
  // A warning has its own text, not the unknown error's.
  EXPECT_EQ(FindErrorName(ENGINE_W_DATA_AFTER_END), 21);
}

TEST(ErrorList, TrimAndDuplicate) {
  wchar_t text[16];
  wcscpy(text, L"line\r\n\n");
  TrimTrailingNewlines(text, 16);
  EXPECT_STREQ(text, L"line");
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  wchar_t* copy = DuplicateString(L"caf\u00e9");
  EXPECT_STREQ(copy, L"caf\u00e9");
  delete[] copy;
}

}  // namespace
