#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ClosedDescriptors.h"
#include "FileDataObject.h"
#include "ShellExt.h"
#include "ShellTestSupport.h"
#include "winplat/draw.h"

namespace {

using shelltest::Environment;

std::wstring W(const std::string& text) { return winplat::Utf8ToWide(text); }

// TazloSh2 loaded as the file manager's extension loads it: by path, entries by name.
struct Sh2 {
  Sh2() {
    module = LoadLibraryW(W(shelltest::FakeInstallFolder() + "TazloSh2.so").c_str());
    if (!module) return;
    getClassObject = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    registerServer = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<PFN_DllUnregisterServer>(GetProcAddress(module, "DllUnregisterServer"));
  }
  ~Sh2() {
    if (module) FreeLibrary(module);
  }
  bool Loaded() const { return getClassObject && registerServer && unregisterServer; }

  // A new extension object, initialised with the paths (none: no data object).
  IContextMenu3* NewMenu(const std::vector<std::wstring>& paths, const std::wstring& folder = L"") {
    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(CLSID_TazloShlExt, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return nullptr;
    IShellExtInit* init = nullptr;
    IContextMenu3* menu = nullptr;
    if (SUCCEEDED(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init)))) {
      LPITEMIDLIST list = folder.empty() ? nullptr : ILCreateFromPathW(folder.c_str());
      IDataObject* data = paths.empty() ? nullptr : NewFileDataObject(paths);
      if (SUCCEEDED(init->Initialize(list, data, nullptr)))
        init->QueryInterface(IID_IContextMenu3, reinterpret_cast<void**>(&menu));
      if (data) data->Release();
      ILFree(list);
      init->Release();
    }
    factory->Release();
    return menu;
  }

  HMODULE module = nullptr;
  PFN_DllGetClassObject getClassObject = nullptr;
  PFN_DllRegisterServer registerServer = nullptr;
  PFN_DllUnregisterServer unregisterServer = nullptr;
};

std::wstring DefaultValue(const std::wstring& key, const wchar_t* name = nullptr, HKEY root = HKEY_CLASSES_ROOT) {
  wchar_t value[1024];
  DWORD bytes = sizeof value;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) return L"<none>";
  return value;
}

// Every key that registration writes, with its default value.
std::vector<std::pair<std::wstring, std::wstring>> ScriptKeys() {
  const std::wstring clsid = GuidToString(CLSID_TazloShlExt);
  std::vector<std::pair<std::wstring, std::wstring>> keys{{L"CLSID\\" + clsid, L"TazloShlExt Class"}};
  for (const wchar_t* name : {L"*", L"Directory", L"Directory\\Background", L"Folder", L"Drive", L"Lnkfile"})
    keys.push_back({std::wstring(name) + L"\\ShellEx\\ContextMenuHandlers\\Corvel.Tazlo", clsid});
  for (const wchar_t* name : {L"Directory", L"Folder", L"Drive", L"Lnkfile"})
    keys.push_back({std::wstring(name) + L"\\ShellEx\\DragDropHandlers\\Corvel.Tazlo", clsid});
  return keys;
}

// Each library exports only its entry points: a Win32 name of the layer inside must stay there.
TEST(ShellLibraries, ExportOnlyTheirEntryPoints) {
  if (!testsupport::HaveTool("nm")) GTEST_SKIP() << "nm is not installed";
  struct Case {
    const char* library;
    const char* exports;
  };
  const Case cases[] = {
      {"TazloSh2.so", "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n"},
      {"TazloIns.so",
       "TazloInst_CheckRunning\nTazloInst_RegisterShell\nTazloInst_RunConfig\nTazloInst_UnregisterShell\n"},
      {"TazloNautilus.so", "nautilus_module_initialize\nnautilus_module_list_types\nnautilus_module_shutdown\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testsupport::RunOutput(TAZLO_BIN_DIR, std::string("nm -D --defined-only ") + c.library +
                                                        " | awk '$2 ~ /^[TDBW]$/ {print $3}' | grep -v '^_' | sort"),
              c.exports)
        << c.library;
  }
}

TEST(ShellExtRegistration, WritesTheKeysAndRemovesThemAgain) {
  Environment env(shelltest::FakeInstallFolder());
  Sh2 sh2;
  ASSERT_TRUE(sh2.Loaded());
  const std::wstring clsid = GuidToString(CLSID_TazloShlExt);
  EXPECT_EQ(clsid, L"{A5618C9C-5676-4944-90FB-8DF29D1C6A17}");
  // A key left by an earlier registration is replaced whole.
  HKEY stale = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\Stale").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);

  ASSERT_EQ(sh2.registerServer(), S_OK);
  for (const auto& [key, value] : ScriptKeys()) EXPECT_EQ(DefaultValue(key), value) << winplat::WideToUtf8(key);
  const std::wstring server = L"CLSID\\" + clsid + L"\\InprocServer32";
  const std::wstring path = DefaultValue(server);
  EXPECT_TRUE(path.size() > 12 && path.substr(path.size() - 12) == L"/TazloSh2.so") << winplat::WideToUtf8(path);
  EXPECT_EQ(DefaultValue(server, L"ThreadingModel"), L"Apartment");
  EXPECT_FALSE(shelltest::ClassKeyExists(L"CLSID\\" + clsid + L"\\Stale"));
  EXPECT_EQ(DefaultValue(kShellExtApprovedKey, clsid.c_str(), HKEY_LOCAL_MACHINE), L"TazloShlExt extension");

  ASSERT_EQ(sh2.unregisterServer(), S_OK);
  for (const auto& [key, value] : ScriptKeys()) EXPECT_FALSE(shelltest::ClassKeyExists(key)) << winplat::WideToUtf8(key);
  // The parents are shared with other handlers and stay.
  EXPECT_TRUE(shelltest::ClassKeyExists(L"*\\ShellEx\\ContextMenuHandlers"));
  EXPECT_TRUE(shelltest::ClassKeyExists(L"Directory\\ShellEx\\DragDropHandlers"));
  EXPECT_EQ(DefaultValue(kShellExtApprovedKey, clsid.c_str(), HKEY_LOCAL_MACHINE), L"<none>");
}

// An installation copied elsewhere (its machine hive still naming the build folder) registers
// where it is now: the open commands, the desktop entry and InstallPath all name the copy.
TEST(ShellExtRegistration, ACopiedInstallationRegistersWhereItIs) {
  Environment env(shelltest::FakeInstallFolder());
  const std::string copy = env.root() + "/moved tazlo/";
  std::filesystem::create_directories(copy);
  for (const char* name : {"TazloReg", "TazloSh2.so", "TazloCtm.so", "machine.hive"})
    std::filesystem::copy_file(std::string(TAZLO_BIN_DIR) + "/" + name, copy + name);
  // Its own machine hive, as an installed copy has it.
  ASSERT_EQ(testsupport::Run("env -u TAZLO_REGISTRY_DIR " + testsupport::Quote(copy + "TazloReg") + " /s " +
                             testsupport::Quote(copy + "TazloSh2.so")),
            0);
  setenv("TAZLO_REGISTRY_DIR", copy.c_str(), 1);
  const std::wstring wide = winplat::Utf8ToWide(copy);
  EXPECT_EQ(DefaultValue(L"Software\\Corvel\\Tazlo20", L"InstallPath", HKEY_LOCAL_MACHINE), wide);
  EXPECT_EQ(DefaultValue(L"Tazlo20.Zip\\Shell\\Open\\Command"), wide + L"Tazlo.exe \"%1\"");
  EXPECT_EQ(DefaultValue(L"CLSID\\" + GuidToString(CLSID_TazloShlExt) + L"\\InprocServer32"), wide + L"TazloSh2.so");
  setenv("TAZLO_REGISTRY_DIR", (env.root() + "/registry").c_str(), 1);
  const std::string entry = testsupport::ReadFileBytes(env.root() + "/data/applications/Tazlo.desktop");
  EXPECT_NE(entry.find("Exec=\"" + copy + "Tazlo\" %f"), std::string::npos) << entry;
}

// A new, empty registry folder: the registrar finds the installation from its own folder, and
// its registration makes the folder's hive.
TEST(ShellExtRegistration, ANewEmptyRegistryFolderRegisters) {
  Environment env(shelltest::FakeInstallFolder());
  const std::string fresh = env.root() + "/fresh registry";
  std::filesystem::create_directories(fresh);
  const std::string reg = testsupport::Quote(std::string(TAZLO_BIN_DIR) + "/TazloReg");
  const std::string sh2 = testsupport::Quote(std::string(TAZLO_BIN_DIR) + "/TazloSh2.so");
  ASSERT_EQ(testsupport::Run("TAZLO_REGISTRY_DIR=" + testsupport::Quote(fresh) + " " + reg + " /s " + sh2), 0);
  setenv("TAZLO_REGISTRY_DIR", fresh.c_str(), 1);
  const std::wstring bin = winplat::Utf8ToWide(std::string(TAZLO_BIN_DIR) + "/");
  EXPECT_EQ(DefaultValue(L"Tazlo20.Zip\\Shell\\Open\\Command"), bin + L"Tazlo.exe \"%1\"");
  EXPECT_EQ(DefaultValue(L"CLSID\\" + GuidToString(CLSID_TazloShlExt) + L"\\InprocServer32"), bin + L"TazloSh2.so");
  setenv("TAZLO_REGISTRY_DIR", (env.root() + "/registry").c_str(), 1);
  EXPECT_EQ(testsupport::Run("TAZLO_REGISTRY_DIR=" + testsupport::Quote(fresh) + " " + reg + " /s /u " + sh2), 0);
}

// The registrar started with 0, 1 or 2 closed registers all the same, says so where standard
// error is open, and writes nothing of its own into a file it opened.
TEST(ShellExtRegistration, RegistersWithAStandardDescriptorClosed) {
  Environment env(shelltest::FakeInstallFolder());
  const std::string reg = std::string(TAZLO_BIN_DIR) + "/TazloReg";
  const std::string sh2 = std::string(TAZLO_BIN_DIR) + "/TazloSh2.so";
  const std::wstring bin = winplat::Utf8ToWide(std::string(TAZLO_BIN_DIR) + "/");
  for (int closed = 0; closed <= 2; closed++) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    const std::string fresh = env.root() + "/registry " + std::to_string(closed);
    std::filesystem::create_directories(fresh);
    const testsupport::ClosedRun run =
        testsupport::RunWithDescriptorClosed({reg, sh2}, env.root(), closed, "", {"TAZLO_REGISTRY_DIR=" + fresh});
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("succeeded") != std::string::npos, closed != 2) << run.output;
    setenv("TAZLO_REGISTRY_DIR", fresh.c_str(), 1);
    EXPECT_EQ(DefaultValue(L"CLSID\\" + GuidToString(CLSID_TazloShlExt) + L"\\InprocServer32"), bin + L"TazloSh2.so");
    setenv("TAZLO_REGISTRY_DIR", (env.root() + "/registry").c_str(), 1);
  }
}

// TazloCtm absent, or lacking one export: nothing is offered, nothing runs, registration is undone.
TEST(ShellExtRegistration, WithoutAWholeTazloCtmEverythingIsRefused) {
  Environment env(shelltest::FakeInstallFolder());
  std::filesystem::create_directories(env.root() + "/empty");
  testsupport::WriteFileBytes(env.root() + "/a.txt", "a");
  const std::string folders[] = {std::string(TAZLO_TEST_DIR) + "/shell_broken/", env.root() + "/empty/"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    Environment install(folder);
    Sh2 sh2;
    ASSERT_TRUE(sh2.Loaded());
    EXPECT_EQ(sh2.registerServer(), E_ACCESSDENIED);
    for (const auto& [key, value] : ScriptKeys()) EXPECT_FALSE(shelltest::ClassKeyExists(key)) << winplat::WideToUtf8(key);

    IContextMenu3* menu = sh2.NewMenu({W(env.root() + "/a.txt")});
    ASSERT_NE(menu, nullptr);
    HMENU popup = CreatePopupMenu();
    EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
    EXPECT_EQ(GetMenuItemCount(popup), 0);
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MakeVerbOffset(0);
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
    DestroyMenu(popup);
    menu->Release();
  }
}

class ShellExtMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ASSERT_TRUE(sh2_.Loaded());
    folder_ = env_.root() + "/files";
    std::filesystem::create_directories(folder_);
    testsupport::WriteFileBytes(folder_ + "/a.txt", "alpha");
    testsupport::WriteFileBytes(folder_ + "/b.txt", "beta");
    ASSERT_EQ(testsupport::RunIn(folder_, "zip -q archive.zip a.txt b.txt"), 0);
  }
  std::wstring Path(const std::string& name) const { return W(folder_ + "/" + name); }

  Environment env_{shelltest::FakeInstallFolder()};
  Sh2 sh2_;
  std::string folder_;
};

TEST_F(ShellExtMenu, QueryAnswersTheRecordCountAndInvokeTakesOnlyOffsets) {
  IContextMenu3* menu = sh2_.NewMenu({Path("archive.zip")});
  ASSERT_NE(menu, nullptr);
  HMENU popup = CreatePopupMenu();
  const HRESULT added = menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL);
  ASSERT_TRUE(SUCCEEDED(added));
  const UINT records = added & 0xFFFF;
  EXPECT_GT(records, 0u);

  struct Case {
    const char* what;
    LPCSTR verb;
  };
  const Case refused[] = {
      {"a verb given as text", "open"},
      {"an offset past the records", MakeVerbOffset(records)},
      {"an offset far past them", MakeVerbOffset(0xFFFF)},
  };
  for (const Case& c : refused) {
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = c.verb;
    EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG) << c.what;
  }
  EXPECT_EQ(menu->InvokeCommand(nullptr), E_INVALIDARG);
  char name[64];
  EXPECT_EQ(menu->GetCommandString(0, 0, nullptr, name, sizeof name), E_FAIL);
  DestroyMenu(popup);
  menu->Release();
}

TEST_F(ShellExtMenu, InitializeTakesTheDroppedFileList) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(sh2_.getClassObject(CLSID_TazloShlExt, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IShellExtInit* init = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  void* refused = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IShellExtInit, &refused), CLASS_E_NOAGGREGATION);
  IClassFactory* other = nullptr;
  EXPECT_EQ(sh2_.getClassObject(IID_IUnknown, IID_IClassFactory, reinterpret_cast<void**>(&other)),
            CLASS_E_CLASSNOTAVAILABLE);
  factory->Release();

  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);  // no data: an empty selection
  IDataObject* empty = NewFileDataObject({});
  EXPECT_EQ(init->Initialize(nullptr, empty, nullptr), E_INVALIDARG);
  empty->Release();
  IDataObject* data = NewFileDataObject({Path("a.txt"), Path("b.txt")});
  EXPECT_EQ(init->Initialize(nullptr, data, nullptr), S_OK);
  data->Release();

  IPersistFile* persist = nullptr;
  ASSERT_EQ(init->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(persist->IsDirty(), E_NOTIMPL);
  EXPECT_EQ(persist->Save(nullptr, FALSE), E_NOTIMPL);
  persist->Release();
  IObjectWithSite* site = nullptr;
  ASSERT_EQ(init->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&site)), S_OK);
  EXPECT_EQ(site->SetSite(nullptr), S_OK);
  site->Release();
  EXPECT_EQ(init->Release(), 0u);
  EXPECT_EQ(sh2_.module ? reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(sh2_.module, "DllCanUnloadNow"))()
                        : E_FAIL,
            S_OK);
}

// Files dropped on an archive are handed to Tazlo as kind 9, with the archive that Load named.
TEST_F(ShellExtMenu, DropOnAnArchiveHandsOverKindNine) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(sh2_.getClassObject(CLSID_TazloShlExt, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IDropTarget* target = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDropTarget, reinterpret_cast<void**>(&target)), S_OK);
  factory->Release();
  IPersistFile* persist = nullptr;
  ASSERT_EQ(target->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
  ASSERT_EQ(persist->Load(Path("archive.zip").c_str(), 0), S_OK);
  persist->Release();
  IDataObject* data = NewFileDataObject({Path("b.txt")});
  DWORD effect = 0;
  EXPECT_EQ(target->DragEnter(data, 0, {0, 0}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(target->Drop(data, 0, {0, 0}, &effect), S_OK);
  data->Release();
  target->Release();
  EXPECT_EQ(env_.ReadDump(), "argv /shell\ntaken 1\nkind 9\ncount 1\n" + folder_ + "/b.txt|" + folder_ +
                                 "/archive.zip\n");
}

// TazloCtm is loaded afresh for each call, so the drawn preview gets its names from the
// archive that the preview's record names.
TEST_F(ShellExtMenu, PreviewDrawsTheArchiveNames) {
  IContextMenu3* menu = sh2_.NewMenu({Path("archive.zip")});
  ASSERT_NE(menu, nullptr);
  HMENU popup = CreatePopupMenu();
  ASSERT_TRUE(SUCCEEDED(menu->QueryContextMenu(popup, 0, 1, 100, CMF_NORMAL)));
  HDC dc = winplat::CreateRecordingDC();
  DRAWITEMSTRUCT draw = {};
  draw.hDC = dc;
  draw.rcItem = {0, 0, 300, 140};
  LRESULT result = 0;
  EXPECT_EQ(menu->HandleMenuMsg2(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw), &result), S_OK);
  std::string texts;
  for (const std::string& line : winplat::RecordedOperations(dc))
    if (line.rfind("text ", 0) == 0) texts += line.substr(line.find('\'')) + "\n";
  EXPECT_EQ(texts, "'SHLL_MNU1_MNU14'\n'a.txt'\n'b.txt'\n");
  winplat::DeleteRecordingDC(dc);
  DestroyMenu(popup);
  menu->Release();
}

}  // namespace
