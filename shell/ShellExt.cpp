/*
 * A COM in-process server whose factory makes CShellExt objects for the file manager. An object
 * keeps the selection from Initialize, asks TazloCtm to fill the context menu in QueryContextMenu,
 * and hands the chosen record back to it in InvokeCommand, so a command only works after a menu
 * query on the same object. Files dropped on an archive go to TazloCtm with the name that Load
 * stored. Every call that needs TazloCtm binds it afresh through CtmCall. Registration writes the
 * approval value, the CLSID key and the handler keys, then calls TazloCtm's Install;
 * unregistration removes them again.
 */
#include "ShellExt.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "LibraryBinder.h"
#include "TazloCtm.h"

namespace {

// Live CShellExt objects; the first construction stamps g_menuTime, and together with g_lockCount
// this decides DllCanUnloadNow.
std::atomic<long> g_objectCount{0};
// Factory references plus LockServer locks.
std::atomic<long> g_lockCount{0};
// Taken when the first object is made, so the date stamps of all menus agree until the last
// object is gone.
std::mutex g_timeLock;
SYSTEMTIME g_menuTime = {};

// The bitmaps are tokens here: the file manager draws its own icons, and the drawing context
// that replays the preview names them.
char g_productBitmap, g_shieldBitmap, g_previewBitmap;
// A token's address is its identity, so the three bitmaps stay distinct and fixed for the life of
// the process.
HBITMAP Bitmap(char& token) { return reinterpret_cast<HBITMAP>(&token); }

// The values are the indexes passed to CContextMenuLibrary::Entry, so reordering them changes
// which export each call reaches.
enum CtmEntry {
  kInstall = 0,
  kUninstall,
  kGetFileExtLinkOpt,
  kSetFileExtLinkOpt,
  kFreeMemory,
  kOnQueryCtxMenu,
  kOnGetCmdStringW,
  kOnInvokeCmd,
  kOnDrop,
  kOnHandleMenuMsg,
};

// TazloCtm bound for one call: every entry point or none.
class CtmCall {
 public:
  // Binding happens in the constructor; callers check Bound before any Get.
  CtmCall() { library_.BindContextMenuLibrary(); }
  bool Bound() const { return library_.IsBound(); }
  template <typename F>
  F Get(CtmEntry entry) const {
    // The raw entry is cast to F unchecked, which is why callers name F as decltype of the
    // declared TazloCtm function.
    return reinterpret_cast<F>(library_.Entry(entry));
  }

 private:
  CContextMenuLibrary library_;
};

// Creates the key or opens an existing one, then writes REG_SZ with the terminating null counted
// in the size; a null name sets the default value.
LONG SetStringValue(HKEY root, const std::wstring& keyPath, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  error = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return error;
}

// The keys that registration owns; their parents are shared with others and stay.
std::vector<std::wstring> OwnedKeys() {
  // keys[0] must stay the CLSID key: RunRegistrationScript gives index 0 the description and
  // InprocServer32, and every later key the CLSID. There are 11 keys: 1 CLSID, 6 context-menu and
  // 4 drag-drop, such as "*\ShellEx\ContextMenuHandlers\Corvel.Tazlo".
  std::vector<std::wstring> keys{L"CLSID\\" + GuidToString(CLSID_TazloShlExt)};
  for (const wchar_t* name : kContextMenuClasses)
    keys.push_back(std::wstring(name) + L"\\ShellEx\\ContextMenuHandlers\\" + kShellExtHandlerName);
  for (const wchar_t* name : kDragDropClasses)
    keys.push_back(std::wstring(name) + L"\\ShellEx\\DragDropHandlers\\" + kShellExtHandlerName);
  return keys;
}

void RemoveScriptKeys() {
  // Errors are ignored, so keys that are already absent do no harm.
  for (const std::wstring& key : OwnedKeys()) RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

HRESULT RunRegistrationScript() {
  wchar_t module[1024];
  const DWORD length = GetModuleFileNameW(winplat::CurrentModule(), module, 1024);
  // A result of 1024 means the path was cut short, so it is refused rather than written.
  if (length == 0 || length >= 1024) return E_FAIL;
  const std::wstring clsid = GuidToString(CLSID_TazloShlExt);
  const std::vector<std::wstring> keys = OwnedKeys();
  // Present keys are replaced whole.
  RemoveScriptKeys();
  // Each write runs only while the ones before it succeeded.
  LONG error = SetStringValue(HKEY_CLASSES_ROOT, keys[0], nullptr, kShellExtDescription);
  if (error == ERROR_SUCCESS) error = SetStringValue(HKEY_CLASSES_ROOT, keys[0] + L"\\InprocServer32", nullptr, module);
  if (error == ERROR_SUCCESS)
    error = SetStringValue(HKEY_CLASSES_ROOT, keys[0] + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  for (size_t i = 1; i < keys.size() && error == ERROR_SUCCESS; ++i)
    error = SetStringValue(HKEY_CLASSES_ROOT, keys[i], nullptr, clsid);
  // On any failure every owned key is removed again, so no partial registration stays behind.
  if (error != ERROR_SUCCESS) {
    RemoveScriptKeys();
    return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
  }
  return S_OK;
}

// The paths of a data object's dropped-file list.
HRESULT ReadDroppedPaths(IDataObject* data, std::vector<std::wstring>* paths) {
  // The same format that CFileDataObject accepts: dropped-file list, content view, any index,
  // global memory.
  FORMATETC format = {CF_HDROP, nullptr, DV_CONTENT_VIEW, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (!data || FAILED(data->GetData(&format, &medium))) return E_INVALIDARG;
  HRESULT result = S_OK;
  try {
    HDROP drop = static_cast<HDROP>(medium.hGlobal);
    // Index 0xFFFFFFFF asks for the number of files.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    std::vector<std::wstring> taken;
    for (UINT i = 0; i < count; ++i) {
      // The length excludes the terminator, so the buffer gets one more character and resize then
      // drops it: "/a/b" has length 4 and a buffer of 5.
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      DragQueryFileW(drop, i, path.data(), length + 1);
      path.resize(length);
      taken.push_back(std::move(path));
    }
    // An empty list is a failure and leaves *paths as it was.
    if (taken.empty()) result = E_INVALIDARG;
    else *paths = std::move(taken);
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  }
  // The medium is released on every path, including after bad_alloc.
  ReleaseStgMedium(&medium);
  return result;
}

// The pointers borrow from texts, so they are valid only while texts lives unchanged; each caller
// uses them at once.
std::vector<const wchar_t*> Pointers(const std::vector<std::wstring>& texts) {
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& text : texts) pointers.push_back(text.c_str());
  return pointers;
}

class CShellExt final : public IShellExtInit,
                        public IContextMenu3,
                        public IDropTarget,
                        public IPersistFile,
                        public IObjectWithSite {
 public:
  CShellExt() {
    // Only the object that takes the count from 0 to 1 stamps the time; once the count falls back
    // to 0, the next object stamps it anew.
    if (g_objectCount.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> lock(g_timeLock);
      GetLocalTime(&g_menuTime);
    }
  }
  ~CShellExt() {
    // Drops the view reference taken in SetSite.
    if (view_) view_->Release();
    g_objectCount.fetch_sub(1);
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is answered through the IShellExtInit base so every query for it returns the same
    // pointer.
    if (iid == IID_IUnknown || iid == IID_IShellExtInit) *object = static_cast<IShellExtInit*>(this);
    else if (iid == IID_IContextMenu || iid == IID_IContextMenu2 || iid == IID_IContextMenu3)
      *object = static_cast<IContextMenu3*>(this);
    else if (iid == IID_IDropTarget) *object = static_cast<IDropTarget*>(this);
    else if (iid == IID_IPersistFile) *object = static_cast<IPersistFile*>(this);
    else if (iid == IID_IObjectWithSite) *object = static_cast<IObjectWithSite*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
  STDMETHODIMP_(ULONG) Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IShellExtInit
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY /*key*/) override {
    wchar_t path[1024];
    // folder_ is empty when no folder is given or it has no file-system path.
    folder_ = folder && SHGetPathFromIDListW(folder, path) ? path : L"";
    if (!data) {
      selection_.clear();
      return S_OK;
    }
    // On failure selection_ keeps the paths from any earlier call.
    return ReadDroppedPaths(data, &selection_);
  }

  // IContextMenu
  STDMETHODIMP QueryContextMenu(HMENU menu, UINT position, UINT firstId, UINT lastId, UINT flags) override {
    // Cleared first so that a failed bind leaves no records and InvokeCommand then refuses every
    // verb.
    records_.clear();
    preview_.clear();
    CtmCall ctm;
    // Success with zero items added.
    if (!ctm.Bound()) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    SYSTEMTIME time;
    {
      std::lock_guard<std::mutex> lock(g_timeLock);
      time = g_menuTime;
    }
    // The shield only goes with a system that elevates; here the product bitmap alone.
    HBITMAP bitmaps[2] = {Bitmap(g_productBitmap), Bitmap(g_shieldBitmap)};
    const std::vector<const wchar_t*> paths = Pointers(selection_);
    uint32_t count = 0, bytes = 0;
    MenuCommandRecord* records = nullptr;
    // TazloCtm allocates the record array; it is copied here and handed back to TazloCtm's
    // FreeMemory.
    const uint32_t added = ctm.Get<decltype(&TazloCtm_OnQueryCtxMenu)>(kOnQueryCtxMenu)(
        &count, &records, &bytes, static_cast<uint32_t>(paths.size()), paths.data(), folder_.c_str(), 1, bitmaps,
        menu, position, firstId, lastId, flags, &time);
    // The records are kept only when count whole records fit in the reported bytes; the product is
    // taken in 64 bits so it cannot wrap.
    if (added && records && static_cast<uint64_t>(count) * sizeof(MenuCommandRecord) <= bytes) {
      try {
        records_.assign(records, records + count);
      } catch (const std::bad_alloc&) {
        records_.clear();
      }
    }
    // Freed whether or not the copy was made.
    if (records) ctm.Get<decltype(&TazloCtm_FreeMemory)>(kFreeMemory)(records);
    // The last record of kind 15 names the preview that HandleMenuMsg2 passes on.
    for (const MenuCommandRecord& record : records_)
      if (record.kind == 15) preview_ = RecordTarget(record);
    // The code field carries the number of records kept.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<uint32_t>(records_.size()));
  }

  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (!info) return E_INVALIDARG;
    // An identifier verb is an index into records_.
    const uintptr_t verb = reinterpret_cast<uintptr_t>(info->lpVerb);
    // A verb given as text (upper 16 bits set) is not ours.
    if ((verb >> 16) != 0 || verb >= records_.size()) return E_INVALIDARG;
    CtmCall ctm;
    if (!ctm.Bound()) return E_INVALIDARG;
    const std::vector<const wchar_t*> paths = Pointers(selection_);
    // TazloCtm gets every record, the selection and the chosen index.
    const uint32_t done = ctm.Get<decltype(&TazloCtm_OnInvokeCmd)>(kOnInvokeCmd)(
        static_cast<uint32_t>(records_.size()), records_.data(),
        static_cast<uint32_t>(records_.size() * sizeof(MenuCommandRecord)), static_cast<uint32_t>(paths.size()),
        paths.data(), static_cast<uint32_t>(verb), info->hwnd, view_);
    if (!done) return E_INVALIDARG;
    // After a command succeeds the selection is cleared, so a second invoke runs with no paths.
    selection_.clear();
    return S_OK;
  }

  STDMETHODIMP GetCommandString(UINT_PTR, UINT, UINT*, LPSTR, UINT) override { return E_FAIL; }

  // IContextMenu2 / IContextMenu3
  STDMETHODIMP HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = 0;
    // The answer is discarded here.
    return HandleMenuMsg2(message, wParam, lParam, &result);
  }
  STDMETHODIMP HandleMenuMsg2(UINT message, WPARAM /*wParam*/, LPARAM lParam, LRESULT* result) override {
    CtmCall ctm;
    // Unbound, it still reports success and leaves *result untouched.
    if (!ctm.Bound()) return S_OK;
    intptr_t answer = 0;
    ctm.Get<decltype(&TazloCtm_OnHandleMenuMsg)>(kOnHandleMenuMsg)(
        message, reinterpret_cast<void*>(lParam), Bitmap(g_previewBitmap), &answer, preview_.c_str());
    if (result) *result = answer;
    return S_OK;
  }

  // IDropTarget
  STDMETHODIMP DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    // Every drag is offered as a copy.
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  STDMETHODIMP DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  STDMETHODIMP DragLeave() override { return S_OK; }
  // Forwards to the archive stored by Load; reports success whatever happens, and *effect is left
  // as it was.
  STDMETHODIMP Drop(IDataObject* data, DWORD, POINTL, DWORD*) override {
    std::vector<std::wstring> dropped;
    if (SUCCEEDED(ReadDroppedPaths(data, &dropped)) && !dropped.empty()) {
      CtmCall ctm;
      if (ctm.Bound()) {
        const std::vector<const wchar_t*> paths = Pointers(dropped);
        ctm.Get<decltype(&TazloCtm_OnDrop)>(kOnDrop)(target_.c_str(), static_cast<uint32_t>(paths.size()),
                                                     paths.data());
      }
    }
    return S_OK;
  }

  // IPersistFile: only Load matters, it names the archive that files are dropped on.
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDirty() override { return E_NOTIMPL; }
  STDMETHODIMP Load(LPCOLESTR name, DWORD) override {
    // Names are cut to 1023 characters.
    target_ = name ? std::wstring(name).substr(0, 1023) : L"";
    return S_OK;
  }
  STDMETHODIMP Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

  // IObjectWithSite
  STDMETHODIMP SetSite(IUnknown* site) override {
    // The previous view is released first, so SetSite(nullptr) just clears it.
    if (view_) {
      view_->Release();
      view_ = nullptr;
    }
    IServiceProvider* provider = nullptr;
    if (site && SUCCEEDED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider)))) {
      IShellBrowser* browser = nullptr;
      if (SUCCEEDED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                           reinterpret_cast<void**>(&browser)))) {
        IShellView* active = nullptr;
        if (SUCCEEDED(browser->QueryActiveShellView(&active)) && active) {
          // view_ stays null when the view lacks IShellView2, and InvokeCommand then passes null
          // to TazloCtm.
          active->QueryInterface(IID_IShellView2, reinterpret_cast<void**>(&view_));
          active->Release();
        }
        browser->Release();
      }
      provider->Release();
    }
    return S_OK;
  }
  STDMETHODIMP GetSite(REFIID, void** site) override {
    // The site is not kept, so none is ever returned.
    if (site) *site = nullptr;
    return E_FAIL;
  }

 private:
  // Starts at one; CreateInstance drops that reference after its QueryInterface.
  std::atomic<long> references_{1};
  std::vector<std::wstring> selection_;
  std::wstring folder_;
  std::vector<MenuCommandRecord> records_;
  std::wstring preview_;
  std::wstring target_;
  IShellView2* view_ = nullptr;
};

class CShellExtFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    // No AddRef here; DllGetClassObject adds the reference itself after a successful query.
    return S_OK;
  }
  // One factory for the process: its count only keeps the library while it is held.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++g_lockCount); }
  // The factory is static, so Release never deletes it.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--g_lockCount); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* extension = new (std::nothrow) CShellExt();
    if (!extension) return E_OUTOFMEMORY;
    // The query adds the caller's reference and Release drops the initial one, so a failed query
    // destroys the object.
    const HRESULT result = extension->QueryInterface(iid, object);
    extension->Release();
    return result;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ++g_lockCount;
    else --g_lockCount;
    return S_OK;
  }
};

CShellExtFactory g_factory;

}  // namespace

TAZLO_SH2_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_TazloShlExt) return CLASS_E_CLASSNOTAVAILABLE;
  const HRESULT result = g_factory.QueryInterface(iid, object);
  if (SUCCEEDED(result)) g_factory.AddRef();
  return result;
}

// S_OK only when no object is alive and no factory reference or lock is held.
TAZLO_SH2_EXPORT HRESULT DllCanUnloadNow() { return g_objectCount == 0 && g_lockCount == 0 ? S_OK : S_FALSE; }

TAZLO_SH2_EXPORT HRESULT DllRegisterServer() {
  // The approval value comes first; if it cannot be written, no class keys are touched.
  if (SetStringValue(HKEY_LOCAL_MACHINE, kShellExtApprovedKey, GuidToString(CLSID_TazloShlExt).c_str(),
                     kShellExtApprovedText) != ERROR_SUCCESS) {
    return E_ACCESSDENIED;
  }
  const HRESULT script = RunRegistrationScript();
  if (FAILED(script)) return script;
  CtmCall ctm;
  // When TazloCtm cannot be bound or Install returns nonzero, the class keys are removed again
  // while the approval value stays.
  if (!ctm.Bound() || ctm.Get<decltype(&TazloCtm_Install)>(kInstall)() != 0) {
    RemoveScriptKeys();
    return E_ACCESSDENIED;
  }
  return S_OK;
}

TAZLO_SH2_EXPORT HRESULT DllUnregisterServer() {
  HKEY key = nullptr;
  // The approval value is removed only if its key opens; TazloCtm's Uninstall runs next, and the
  // class keys are removed whatever it returns.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kShellExtApprovedKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, GuidToString(CLSID_TazloShlExt).c_str());
    RegCloseKey(key);
  }
  HRESULT result = S_OK;
  CtmCall ctm;
  if (!ctm.Bound()) result = E_ACCESSDENIED;
  else if (const uint32_t error = ctm.Get<decltype(&TazloCtm_Uninstall)>(kUninstall)(); error != 0)
    result = HRESULT_FROM_WIN32(error);
  RemoveScriptKeys();
  return result;
}
