// The file manager's side of the shell extension: a Nautilus menu provider that finds the
// registered TazloSh2 through our registry, hands it the selection (or the folder of the
// background), turns the menu it builds into Nautilus menu items, and invokes the chosen one.
// Only GLib and GObject are used here: no toolkit of ours enters the file manager's process.
#include <gio/gio.h>
#include <glib-object.h>
#include <glib/gstdio.h>
#include <pthread.h>
// Its module entry points are declared without C linkage.
extern "C" {
#include <nautilus-extension.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileDataObject.h"
#include "ShellExt.h"
#include "ShownText.h"
#include "winplat.h"
#include "winplat/draw.h"
#include "winplat/shellext.h"

#define TAZLO_NAUTILUS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr UINT kFirstId = 1;
constexpr UINT kLastId = 0x7FFF;

// Hands the object the folder (the background's; empty for selected items) and the selection.
HRESULT InitializeObject(IShellExtInit* init, const std::wstring& folder, const std::vector<std::wstring>& paths) {
  LPITEMIDLIST folderList = folder.empty() ? nullptr : ILCreateFromPathW(folder.c_str());
  IDataObject* data = paths.empty() ? nullptr : NewFileDataObject(paths);
  const HRESULT result = !paths.empty() && !data ? E_OUTOFMEMORY : init->Initialize(folderList, data, nullptr);
  if (data) data->Release();
  ILFree(folderList);
  return result;
}

// One menu's extension object, shared by the items built from it; the last holder releases it.
// The object forgets its selection once a command ran, while the file manager keeps the menu's
// items until the selection changes: the session keeps what the menu was made for and hands it
// to the object again before every command.
class MenuSession {
 public:
  MenuSession(HMODULE module, IContextMenu3* menu, std::wstring folder, std::vector<std::wstring> paths)
      : module_(module), menu_(menu), folder_(std::move(folder)), paths_(std::move(paths)) {}
  void AddRef() { ++references_; }
  void Release() {
    if (--references_ == 0) delete this;
  }
  IContextMenu3* Menu() const { return menu_; }
  // The object serves one call at a time: commands chosen in quick succession take turns, and
  // the preview's reading waits for them.
  std::mutex& Calls() { return invoking_; }
  HRESULT Invoke(UINT offset) {
    std::lock_guard<std::mutex> lock(invoking_);
    IShellExtInit* init = nullptr;
    if (FAILED(menu_->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)))) return E_FAIL;
    const HRESULT initialized = InitializeObject(init, folder_, paths_);
    init->Release();
    if (FAILED(initialized)) return initialized;
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MakeVerbOffset(offset);
    return menu_->InvokeCommand(&info);
  }

 private:
  ~MenuSession() {
    menu_->Release();
    FreeLibrary(module_);
  }
  std::atomic<long> references_{1};
  std::mutex invoking_;
  HMODULE module_;
  IContextMenu3* menu_;
  const std::wstring folder_;
  const std::vector<std::wstring> paths_;
};

// The library that registration named, when the extension is registered for this kind of menu.
std::wstring RegisteredServer(const wchar_t* menuClass) {
  const std::wstring clsid = GuidToString(CLSID_TazloShlExt);
  wchar_t value[1024];
  DWORD bytes = sizeof value;
  const std::wstring handler =
      std::wstring(menuClass) + L"\\ShellEx\\ContextMenuHandlers\\" + kShellExtHandlerName;
  if (RegGetValueW(HKEY_CLASSES_ROOT, handler.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
          ERROR_SUCCESS ||
      clsid != value) {
    return {};
  }
  bytes = sizeof value;
  const std::wstring server = L"CLSID\\" + clsid + L"\\InprocServer32";
  if (RegGetValueW(HKEY_CLASSES_ROOT, server.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// A new extension object, initialised with the folder and the selected paths.
MenuSession* OpenSession(const wchar_t* menuClass, const std::wstring& folder, const std::vector<std::wstring>& paths) {
  const std::wstring server = RegisteredServer(menuClass);
  if (server.empty() || server[0] != L'/') return nullptr;
  HMODULE module = LoadLibraryW(server.c_str());
  if (!module) return nullptr;
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  IShellExtInit* init = nullptr;
  IContextMenu3* menu = nullptr;
  if (getClassObject &&
      SUCCEEDED(getClassObject(CLSID_TazloShlExt, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    if (SUCCEEDED(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init)))) {
      if (SUCCEEDED(InitializeObject(init, folder, paths)))
        init->QueryInterface(IID_IContextMenu3, reinterpret_cast<void**>(&menu));
      init->Release();
    }
    factory->Release();
  }
  if (!menu) {
    FreeLibrary(module);
    return nullptr;
  }
  return new MenuSession(module, menu, folder, paths);
}

std::string Utf8(const std::wstring& text) { return winplat::WideToUtf8(text); }

// Text for GLib, which takes UTF-8 only: checked at the boundary, whatever its source.
std::string Shown(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string shown = valid;
  g_free(valid);
  return shown;
}

// A menu item's label as GTK takes it: GTK reads '_' as the mark of the letter after it (the
// item's mnemonic). Our menus mark none, and their texts carry names (an archive's, its
// entries'), so every '_' is doubled and shows as itself.
std::string MenuLabel(const std::string& text) {
  std::string label;
  for (const char c : Shown(text)) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

void ReleaseSession(gpointer session) { static_cast<MenuSession*>(session)->Release(); }

// The chosen command runs on a thread of its own: handing a job to Tazlo waits until Tazlo took
// it, and the file manager's window must not wait with it.
void OnActivate(NautilusMenuItem* item, gpointer) {
  auto* session = static_cast<MenuSession*>(g_object_get_data(G_OBJECT(item), "tazlo-session"));
  const UINT offset = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "tazlo-offset"));
  if (!session) return;
  session->AddRef();
  std::thread([session, offset] {
    session->Invoke(offset);
    session->Release();
  }).detach();
}

NautilusMenuItem* NewItem(MenuSession* session, const std::string& name, const std::string& label, UINT offset,
                          bool command) {
  NautilusMenuItem* item = nautilus_menu_item_new(Shown(name).c_str(), MenuLabel(label).c_str(), nullptr, nullptr);
  session->AddRef();
  g_object_set_data_full(G_OBJECT(item), "tazlo-session", session, ReleaseSession);
  if (command) {
    g_object_set_data(G_OBJECT(item), "tazlo-offset", GUINT_TO_POINTER(offset));
    g_signal_connect(item, "activate", G_CALLBACK(OnActivate), nullptr);
  }
  return item;
}

// The drawn preview replayed through a recording context: its title and the names it shows.
std::vector<std::string> PreviewLines(MenuSession* session, UINT id) {
  MEASUREITEMSTRUCT measure = {};
  measure.itemID = id;
  LRESULT answer = 0;
  session->Menu()->HandleMenuMsg2(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure), &answer);
  HDC dc = winplat::CreateRecordingDC();
  DRAWITEMSTRUCT draw = {};
  draw.itemID = id;
  draw.hDC = dc;
  draw.rcItem = {0, 0, 300, static_cast<LONG>(measure.itemHeight)};
  session->Menu()->HandleMenuMsg2(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw), &answer);
  std::vector<std::string> lines;
  for (const std::string& operation : winplat::RecordedOperations(dc)) {
    // "text x,y,x,y 'the text'"
    if (operation.rfind("text ", 0) != 0) continue;
    const size_t open = operation.find('\'');
    if (open == std::string::npos || operation.size() < open + 2) continue;
    lines.push_back(operation.substr(open + 1, operation.size() - open - 2));
  }
  winplat::DeleteRecordingDC(dc);
  return lines;
}

// ---- The drawn item, read off the file manager's thread ----
//
// The drawn item reads a file: an archive's names, or what a file whose name says nothing is.
// That takes as long as opening it. The first menu of a file starts the reading on a thread of
// its own and waits for it a short while: most files are read by then, and the menu is built
// again with what the reading found (a file looked at may turn out to be an archive). When the
// reading takes longer, the menu is shown without it and, once it is done, the provider says
// its items changed, so the file manager asks for the menu again.

// How long the first menu of an archive waits for its names: an optimised build reads a small
// archive's in about 50 ms. A build with the address checker runs the reading several times
// slower, and waits as much longer, so that it behaves as the optimised one does.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kMenuPreviewWait = std::chrono::milliseconds(200 * 5);
#else
constexpr auto kMenuPreviewWait = std::chrono::milliseconds(200);
#endif

struct PreviewLinesKept {
  std::string archive;
  int64_t size = 0;
  int64_t modified = 0;
  bool reading = true;
  bool shownWithout = false;  // a menu was built without the names: it is to be asked again
  std::vector<std::string> lines;
};
std::mutex g_previewLock;
std::condition_variable g_previewRead;
std::vector<PreviewLinesKept> g_previews;  // newest last, a few only
constexpr size_t kKeptPreviews = 16;

bool Identify(const std::string& path, int64_t* size, int64_t* modified) {
  GStatBuf st;
  if (g_stat(path.c_str(), &st) != 0) return false;
  *size = st.st_size;
  *modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

gboolean EmitItemsUpdated(gpointer provider) {
  nautilus_menu_provider_emit_items_updated_signal(NAUTILUS_MENU_PROVIDER(provider));
  return G_SOURCE_REMOVE;
}

PreviewLinesKept* FindKept(const std::string& archive, int64_t size, int64_t modified) {
  for (PreviewLinesKept& kept : g_previews)
    if (kept.archive == archive && kept.size == size && kept.modified == modified) return &kept;
  return nullptr;
}

// One reading of a drawn item, on its thread: the lines are kept, and when a menu was shown
// without them the provider says its items changed.
struct DrawnItemReading {
  MenuSession* session;
  UINT id;
  std::string archive;
  int64_t size;
  int64_t modified;
  NautilusMenuProvider* provider;
};
constexpr char kReadingThreadName[] = "tazlo-reading";

void ReadDrawnItem(DrawnItemReading* data) {
  const std::unique_ptr<DrawnItemReading> reading(data);
  std::vector<std::string> read;
  {
    std::lock_guard<std::mutex> calls(reading->session->Calls());
    read = PreviewLines(reading->session, reading->id);
  }
  reading->session->Release();
  bool askAgain = false;
  {
    std::lock_guard<std::mutex> kept(g_previewLock);
    if (PreviewLinesKept* entry = FindKept(reading->archive, reading->size, reading->modified)) {
      entry->reading = false;
      entry->lines = std::move(read);
      askAgain = entry->shownWithout;
    }
  }
  g_previewRead.notify_all();
  // Said on the file manager's own thread, where its menus live.
  if (askAgain) g_idle_add_full(G_PRIORITY_DEFAULT, EmitItemsUpdated, reading->provider, g_object_unref);
  else g_object_unref(reading->provider);
}

// The lines of the preview when read, or read within the menu's wait (then `readNow` is set);
// else false, and the provider says its items changed once they are read.
bool PreviewLinesFor(MenuSession* session, UINT id, const std::string& archive, NautilusMenuProvider* provider,
                     std::vector<std::string>* lines, bool* readNow) {
  int64_t size = 0, modified = 0;
  if (!Identify(archive, &size, &modified)) return false;
  std::unique_lock<std::mutex> lock(g_previewLock);
  const bool started = !FindKept(archive, size, modified);
  if (started) {
    g_previews.erase(std::remove_if(g_previews.begin(), g_previews.end(),
                                    [&](const PreviewLinesKept& kept) { return kept.archive == archive; }),
                     g_previews.end());
    g_previews.push_back({archive, size, modified, true, false, {}});
    if (g_previews.size() > kKeptPreviews) g_previews.erase(g_previews.begin());
    session->AddRef();
    g_object_ref(provider);
    // A thread named for what it does, so that a look at the process tells a reading is on. The
    // name is given here, before the menu goes on: a thread that did not run yet is named too.
    std::thread thread(ReadDrawnItem, new DrawnItemReading{session, id, archive, size, modified, provider});
    pthread_setname_np(thread.native_handle(), kReadingThreadName);
    thread.detach();
  }
  // The entry may be forgotten meanwhile (many archives at once): then it is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + kMenuPreviewWait;
  PreviewLinesKept* kept = FindKept(archive, size, modified);
  while (kept && kept->reading) {
    if (g_previewRead.wait_until(lock, deadline) == std::cv_status::timeout) {
      kept = FindKept(archive, size, modified);
      break;
    }
    kept = FindKept(archive, size, modified);
  }
  if (!kept) return false;
  if (kept->reading) {
    kept->shownWithout = true;
    return false;
  }
  *lines = kept->lines;
  if (started) *readNow = true;
  return true;
}

// What one menu's items are built from. Every item's name is its own across the menus the file
// manager holds at once (it keeps one action per name): the menu's kind is part of it.
struct MenuContext {
  MenuSession* session;
  NautilusMenuProvider* provider;
  std::string archive;  // the single selected file, whose preview the menu may show
  bool* readNow;        // set when the drawn item was read while this menu waited
};

GList* BuildItems(const MenuContext& context, HMENU menu, const std::string& prefix) {
  MenuSession* session = context.session;
  GList* items = nullptr;
  const int count = GetMenuItemCount(menu);
  for (int position = 0; position < count; ++position) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU;
    if (!GetMenuItemInfoW(menu, position, TRUE, &info) || (info.fType & MFT_SEPARATOR)) continue;
    const std::string name = prefix + "::" + std::to_string(position);
    const UINT offset = info.wID - kFirstId;
    NautilusMenuItem* item = nullptr;
    if (info.hSubMenu) {
      item = NewItem(session, name, Utf8(ShownText(winplat::GetMenuItemText(menu, position))), 0, false);
      NautilusMenu* submenu = nautilus_menu_new();
      GList* children = BuildItems(context, info.hSubMenu, name);
      for (GList* child = children; child; child = child->next)
        nautilus_menu_append_item(submenu, NAUTILUS_MENU_ITEM(child->data));
      nautilus_menu_item_list_free(children);
      nautilus_menu_item_set_submenu(item, submenu);
      g_object_unref(submenu);
    } else if (info.fType & MFT_OWNERDRAW) {
      // The preview: its title opens a submenu of the names, each of which runs its command.
      // Until the names were read (or when there are none) the item is left out.
      std::vector<std::string> lines;
      if (context.archive.empty() ||
          !PreviewLinesFor(session, info.wID, context.archive, context.provider, &lines, context.readNow) ||
          lines.size() < 2) {
        continue;
      }
      item = NewItem(session, name, lines[0], 0, false);
      NautilusMenu* submenu = nautilus_menu_new();
      for (size_t i = 1; i < lines.size(); ++i) {
        NautilusMenuItem* entry = NewItem(session, name + "::" + std::to_string(i), lines[i], offset, true);
        nautilus_menu_append_item(submenu, entry);
        g_object_unref(entry);
      }
      nautilus_menu_item_set_submenu(item, submenu);
      g_object_unref(submenu);
    } else {
      item = NewItem(session, name, Utf8(ShownText(winplat::GetMenuItemText(menu, position))), offset, true);
    }
    items = g_list_append(items, item);
  }
  return items;
}

GList* MenuFor(NautilusMenuProvider* provider, const char* kind, const wchar_t* menuClass, const std::wstring& folder,
               const std::vector<std::wstring>& paths, UINT flags) {
  MenuSession* session = OpenSession(menuClass, folder, paths);
  if (!session) return nullptr;
  GList* items = nullptr;
  // Built twice at most: again when the drawn item was read while the first one waited.
  for (int round = 0; round < 2; ++round) {
    HMENU menu = CreatePopupMenu();
    bool readNow = false;
    const HRESULT added = session->Menu()->QueryContextMenu(menu, 0, kFirstId, kLastId, flags);
    if (SUCCEEDED(added) && (added & 0xFFFF) > 0) {
      const MenuContext context{session, provider, paths.size() == 1 ? Utf8(paths[0]) : std::string(), &readNow};
      items = BuildItems(context, menu, std::string("Tazlo::") + kind);
    }
    DestroyMenu(menu);
    if (!readNow) break;
    nautilus_menu_item_list_free(items);
    items = nullptr;
  }
  session->Release();
  return items;
}

// The local path of a file item; empty for one that is not on a local file system.
std::wstring LocalPath(NautilusFileInfo* file) {
  GFile* location = nautilus_file_info_get_location(file);
  if (!location) return {};
  char* path = g_file_get_path(location);
  g_object_unref(location);
  if (!path) return {};
  std::wstring wide = winplat::Utf8ToWide(path);
  g_free(path);
  return wide;
}

GList* GetFileItems(NautilusMenuProvider* provider, GList* files) {
  std::vector<std::wstring> paths;
  for (GList* file = files; file; file = file->next) {
    std::wstring path = LocalPath(NAUTILUS_FILE_INFO(file->data));
    if (path.empty()) return nullptr;
    paths.push_back(std::move(path));
  }
  if (paths.empty()) return nullptr;
  return MenuFor(provider, "files", L"*", L"", paths, CMF_NORMAL);
}

GList* GetBackgroundItems(NautilusMenuProvider* provider, NautilusFileInfo* folder) {
  const std::wstring path = folder ? LocalPath(folder) : std::wstring();
  if (path.empty()) return nullptr;
  return MenuFor(provider, "background", L"Directory\\Background", path, {}, CMF_NORMAL | CMF_VIEW_BACKGROUND);
}

void MenuProviderInit(gpointer iface, gpointer) {
  auto* provider = static_cast<NautilusMenuProviderInterface*>(iface);
  provider->get_file_items = GetFileItems;
  provider->get_background_items = GetBackgroundItems;
}

GType g_providerType = 0;

// The installation folder is where this module really lives (the file manager's folder holds a
// link to it); the libraries it loads find our registry there.
void PublishInstallationFolder() {
  const std::wstring folder = winplat::CurrentModuleFolder();
  if (!folder.empty()) g_setenv(winplat::kInstallationFolderVariable, winplat::WideToUtf8(folder).c_str(), FALSE);
}

}  // namespace

TAZLO_NAUTILUS_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  PublishInstallationFolder();
  static const GTypeInfo info = {sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 sizeof(GObject),      0,       nullptr, nullptr};
  g_providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "TazloMenuProvider", &info,
                                               static_cast<GTypeFlags>(0));
  static const GInterfaceInfo menuProvider = {MenuProviderInit, nullptr, nullptr};
  g_type_module_add_interface(module, g_providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
}

TAZLO_NAUTILUS_EXPORT void nautilus_module_shutdown() {}

TAZLO_NAUTILUS_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
  *types = &g_providerType;
  *count = 1;
}
