// The error list that a front end hands to the engine, and the table that turns a result code
// into the string key of its message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TazloEngine.h"

// The engine's CErrorList with its entries kept: each entry holds a code, a text (as a rule
// the item's name) and the context that was current when it was added (the archive's name).
class CErrorListImpl : public CErrorList {
 public:
  CErrorListImpl() = default;
  CErrorListImpl(const CErrorListImpl&) = delete;
  CErrorListImpl& operator=(const CErrorListImpl&) = delete;
  ~CErrorListImpl() override = default;

  EngineResult AddError(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddError2(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override {
    return Add(code | kEngineLibraryErrorBit, text);
  }
  EngineResult AddError3(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult SetState(uint32_t value) override;
  EngineResult GetState(uint32_t* out) override;
  EngineResult SetContext(const wchar_t* text) override;
  EngineResult Add(EngineResult code, const wchar_t* text) override;

  void Clear();
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }
  uint32_t GetCode(uint32_t index, EngineResult* out) const;
  uint32_t GetText(uint32_t index, wchar_t* buffer, uint32_t characters) const;
  uint32_t GetContext(uint32_t index, wchar_t* buffer, uint32_t characters) const;
  uint32_t GetMessage(uint32_t index, wchar_t* buffer, uint32_t characters, int* isKey) const;

 private:
  struct Entry {
    EngineResult code;
    std::optional<std::wstring> text;
    std::optional<std::wstring> context;
  };
  const Entry* At(uint32_t index) const;
  static uint32_t CopyCut(const std::optional<std::wstring>& text, wchar_t* buffer, uint32_t characters);

  std::optional<std::wstring> context_;
  std::vector<Entry> entries_;
  uint32_t state_ = 0;
};

// Row of the message-key table with this code (counted from 0), or -1.
int FindErrorName(EngineResult code);
// The message key of a code (isKey 1) or the system's own text for it (isKey 0).
uint32_t FormatSystemError(EngineResult code, wchar_t* buffer, uint32_t characters, int* isKey);
void TrimTrailingNewlines(wchar_t* buffer, uint32_t characters);
// A heap copy (delete[]) of a wide string; null for null or when memory runs out.
wchar_t* DuplicateString(const wchar_t* text);
