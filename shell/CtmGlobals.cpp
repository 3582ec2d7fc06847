#include "CtmGlobals.h"

#include <dlfcn.h>

namespace {

// The module that holds this code, so the language table is found beside TazloCtm.
HMODULE OwnModule() {
  Dl_info info = {};
  static const int anchor = 0;
  if (!dladdr(&anchor, &info) || !info.dli_fname) return nullptr;
  return GetModuleHandleW(winplat::Utf8ToWide(info.dli_fname).c_str());
}

struct EngineHolder {
  CArchiveEngine engine;
  bool bound = false;
  EngineHolder() {
    if (engine.BindArchiveEngine() == 0) {
      engine.CreateInstance();
      bound = engine.Instance() != nullptr;
    }
  }
  ~EngineHolder() {
    if (engine.Instance()) engine.DestroyInstance();
    engine.Unload();
  }
};

}  // namespace

CStringTable& CtmStringTable() {
  static CStringTable table(OwnModule());
  return table;
}

CArchiveEngine* CtmEngine() {
  static EngineHolder holder;
  return holder.bound ? &holder.engine : nullptr;
}

std::wstring CtmText(const std::wstring& key) { return CtmStringTable().GetKeyText(key.c_str()); }
