// Test driver over IVesk: loads Vesk64.so as the engine does and runs one command.
//   vesk_tool [--lib <Vesk64.so>] detect <file>
//   vesk_tool [--lib <Vesk64.so>] list <archive>
//   vesk_tool [--lib <Vesk64.so>] extract <archive> <folder>
//   vesk_tool [--lib <Vesk64.so>] test <archive>
// Exit code 0 on success, 1 on a failed operation (last error printed), 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include "IVesk.h"
#include "winplat.h"

namespace {

std::string Utf8(const wchar_t* text) { return text ? winplat::WideToUtf8(text) : std::string(); }

// Takes the data and drops it: the reader still checks every CRC.
class CDiscardStream : public IVeskSimpleOutStream {
 public:
  BOOL OpenFile(const wchar_t*) override { return TRUE; }
  BOOL SetSize(int64_t) override { return TRUE; }
  BOOL Write(const void*, int) override { return TRUE; }
  BOOL Close() override { return TRUE; }
  BOOL CreateFolder(const wchar_t*) override { return TRUE; }
};

int Usage() {
  fprintf(stderr, "usage: vesk_tool [--lib Vesk64.so] detect|list|extract|test <archive> [folder]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = TAZLO_BIN_DIR "/" VESK_MODULE ".so";
  int at = 1;
  if (argc > 2 && strcmp(argv[1], "--lib") == 0) {
    library = argv[2];
    at = 3;
  }
  if (argc - at < 2) return Usage();
  std::string command = argv[at];
  std::wstring archive = winplat::Utf8ToWide(argv[at + 1]);

  HMODULE module = LoadLibraryW(winplat::Utf8ToWide(library).c_str());
  if (!module) {
    fprintf(stderr, "cannot load %s\n", library.c_str());
    return 1;
  }
  auto create = reinterpret_cast<CreateVeskFunc>(GetProcAddress(module, "CreateVesk"));
  IVesk* vesk = create ? create(VESK_INTERFACE_VERSION) : nullptr;
  if (!vesk) {
    fprintf(stderr, "CreateVesk failed\n");
    FreeLibrary(module);
    return 1;
  }
  int rc = 0;
  if (command == "detect") {
    VeskFormat format = vesk->CheckFormat(archive.c_str());
    printf("%d %s\n", format, Utf8(vesk->GetFormatName(format)).c_str());
  } else if (command == "list" || command == "extract" || command == "test") {
    if (!vesk->Open(archive.c_str(), nullptr)) {
      printf("error %d\n", vesk->GetLastError());
      rc = 1;
    } else if (command == "list") {
      if (vesk->IsBrokenArchive()) printf("broken %d\n", vesk->GetLastError());
      for (int i = 0; i < vesk->GetFileItemCount(); i++) {
        VeskItemInfo* item = vesk->GetFileItem(i);
        printf("%lld\t%s\t%s\n", static_cast<long long>(item->unpackedSize),
               (item->attributes & 0x10) ? "D" : "F", item->wname ? Utf8(item->wname).c_str() : "");
      }
    } else if (command == "extract") {
      if (argc - at < 3) {
        vesk->Release();
        FreeLibrary(module);
        return Usage();
      }
      std::wstring folder = winplat::Utf8ToWide(argv[at + 2]);
      if (!vesk->ExtractAllTo(folder.c_str())) {
        printf("error %d\n", vesk->GetLastError());
        rc = 1;
      }
    } else {
      CDiscardStream sink;
      if (!vesk->ExtractAllToStream(&sink)) {
        printf("error %d\n", vesk->GetLastError());
        rc = 1;
      } else {
        printf("ok\n");
      }
    }
  } else {
    rc = Usage();
  }
  vesk->Release();
  // The library stays loaded until exit, so leak reports can still name its code.
  return rc;
}
