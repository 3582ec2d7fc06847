// The extraction library's own test helpers: the library object, wide names and a tar
// builder. Scratch folders, files and peer tools come from TestSupport.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "TestSupport.h"
#include "VeskMan.h"

namespace vesktest {

using namespace testsupport;

// A library object owned by the test.
struct Vesk {
  CVeskMan* man = new CVeskMan();
  ~Vesk() { man->Release(); }
  CVeskMan* operator->() { return man; }
};

// Collects the errors reported per item name.
class ErrorSink : public IVeskEvent {
 public:
  void OnOpening(VeskItemInfo*, float, int*) override {}
  void OnStartFile(VeskItemInfo*, int*, int*) override {}
  void OnProgress(VeskProgressInfo*, int*, int*) override {}
  void OnCompleteFile(VeskProgressInfo*, VeskError) override {}
  void OnError(VeskError error, VeskItemInfo* item, int*) override {
    errors[item && item->wname ? winplat::WideToUtf8(item->wname) : ""] = error;
  }
  void OnMultiVolumeChange(const wchar_t*) override {}
  std::map<std::string, VeskError> errors;
};

// Records what the library hands to a caller's stream.
class RecordingStream : public IVeskSimpleOutStream {
 public:
  BOOL OpenFile(const wchar_t* path) override {
    current_ = winplat::WideToUtf8(path ? path : L"");
    files[current_];
    return TRUE;
  }
  BOOL SetSize(int64_t) override { return TRUE; }
  BOOL Write(const void* buffer, int length) override {
    files[current_].append(static_cast<const char*>(buffer), static_cast<size_t>(length));
    return TRUE;
  }
  BOOL Close() override { return TRUE; }
  BOOL CreateFolder(const wchar_t* path) override {
    folders.push_back(winplat::WideToUtf8(path));
    return TRUE;
  }
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;

 private:
  std::string current_;
};

// As RecordingStream, for a caller that makes links: each link item's target by its path (the
// item is opened as a file first, and must get no bytes).
class LinkRecordingStream : public RecordingStream {
 public:
  BOOL OpenFile(const wchar_t* path) override {
    opened_ = winplat::WideToUtf8(path ? path : L"");
    return RecordingStream::OpenFile(path);
  }
  BOOL MakesLinks() override { return TRUE; }
  int CreateLink(const wchar_t* target) override {
    links[opened_] = winplat::WideToUtf8(target ? target : L"");
    return VESK_OK;
  }
  std::map<std::string, std::string> links;

 private:
  std::string opened_;
};

// Every file under root by its relative path ('/'-separated), with its bytes.
std::map<std::string, std::string> ReadTree(const std::string& root);
// Each file's size and CRC-32 by name: short messages when two trees differ.
std::map<std::string, std::pair<size_t, uint32_t>> Summary(const std::map<std::string, std::string>& tree);
// Text with long repeats and stretches of noise: coders change tables, widths and blocks on it.
std::string Mixed(size_t size, unsigned seed);

// Whether anything (a dangling link too) stands at path.
bool Exists(const std::string& path);
std::wstring Wide(const std::string& utf8);

// Builds tar archives block by block, including hostile and damaged ones.
class TarBuilder {
 public:
  // type '0' file, '5' folder, '2' symlink (link names the target), 'L'/'x' meta records.
  TarBuilder& Add(const std::string& name, const std::string& data, char type = '0',
                  const std::string& link = "");
  // A header with an explicit size field, without data behind it.
  TarBuilder& AddHeaderOnly(const std::string& name, uint64_t size, bool base256 = false);
  TarBuilder& CorruptLastChecksum();
  // Writes text over the last header's bytes from offset on, its checksum kept sound.
  TarBuilder& SetField(size_t offset, const std::string& text);
  std::string Finish(bool endBlocks = true) const;

 private:
  std::string bytes_;
  size_t lastHeader_ = 0;
};

}  // namespace vesktest
