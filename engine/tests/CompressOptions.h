// Compress settings as fields: the compress-options double of the engine's tests and benchmarks.
#pragma once

#include <cwchar>
#include <string>

#include "TazloEngine.h"

// Every getter returns its field unchanged, so a test sets only the fields it cares about and
// hands the object to the engine; the defaults ask for level 5, one thread, no volumes, no
// password and no self-extractor.
struct CompressOptions : ICompressOptions {
  uint32_t level = 5, method = 0, format = 0, threads = 1, encryption = 0;
  uint64_t volume = 0;
  std::wstring password, title = L"Title", folder = L"C:\\Out";
  bool sfx = false, silent = false, keep = false, solid = false, hideHeaders = false;

  uint32_t GetLevel() override { return level; }
  uint32_t GetMethod() override { return method; }
  uint32_t GetFormat() override { return format; }
  uint32_t GetThreadCount() override { return threads; }
  uint64_t GetVolumeSize() override { return volume; }
  // Derived from the password itself: any non-empty password reports 1, so there is no separate
  // flag to keep in step with it.
  uint8_t HasPassword() override { return password.empty() ? 0 : 1; }
  EngineResult GetPassword(wchar_t* b, uint32_t n) override { return Copy(password, b, n); }
  uint32_t GetEncryption() override { return encryption; }
  uint8_t IsSfx() override { return sfx; }
  EngineResult GetSfxTitle(wchar_t* b, uint32_t n) override { return Copy(title, b, n); }
  EngineResult GetSfxFolder(wchar_t* b, uint32_t n) override { return Copy(folder, b, n); }
  uint8_t IsSfxSilent() override { return silent; }
  uint32_t KeepExisting() override { return keep; }
  uint8_t IsSolid() override { return solid; }
  uint8_t EncryptHeaders() override { return hideHeaders; }

  // Copies at most n-1 characters and always ends the buffer at b[n-1], so a long string is cut:
  // "Title" into n of 4 gives "Tit". A null buffer or an n of 0 returns 87 and writes nothing.
  static EngineResult Copy(const std::wstring& s, wchar_t* b, uint32_t n) {
    if (!b || n == 0) return 87;
    wcsncpy(b, s.c_str(), n - 1);
    b[n - 1] = 0;
    return 0;
  }
};
