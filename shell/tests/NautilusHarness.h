// Nautilus's side of its extension interface, for tests and benchmarks: file items as Nautilus
// hands them over (a path, and whether it is a folder), the type module each extension gets,
// and the extension loaded and initialised as Nautilus does it.
#pragma once

#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <filesystem>
#include <string>

// ---- A file item as Nautilus hands it over: a path and whether it is a folder ----

struct FakeFileInfo {
  // The GObject header must come first so that Fake can reinterpret a NautilusFileInfo pointer as
  // this struct.
  GObject parent;
  // Owned: NewFileInfo duplicates the path into it, and finalize frees it.
  char* path;
  // Set once, when the item is made; later changes on disk are not seen.
  gboolean directory;
};
struct FakeFileInfoClass {
  GObjectClass parent;
};

static void fake_file_info_iface_init(NautilusFileInfoInterface* iface);
// Registers the type together with the NautilusFileInfo interface, whose table
// fake_file_info_iface_init fills the first time the type is used.
G_DEFINE_TYPE_WITH_CODE(FakeFileInfo, fake_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, fake_file_info_iface_init))

static FakeFileInfo* Fake(NautilusFileInfo* info) { return reinterpret_cast<FakeFileInfo*>(info); }
static gboolean FakeIsGone(NautilusFileInfo*) { return FALSE; }
static char* FakeName(NautilusFileInfo* info) { return g_path_get_basename(Fake(info)->path); }
// g_filename_to_uri takes only absolute paths and returns null for a relative one. ItemsFor hands
// every name over as an absolute path.
static char* FakeUri(NautilusFileInfo* info) { return g_filename_to_uri(Fake(info)->path, nullptr, nullptr); }
static char* FakeScheme(NautilusFileInfo*) { return g_strdup("file"); }
// Only two answers: every file that is not a folder, a zip included, reports
// application/octet-stream.
static char* FakeMime(NautilusFileInfo* info) {
  return g_strdup(Fake(info)->directory ? "inode/directory" : "application/octet-stream");
}
static gboolean FakeIsDirectory(NautilusFileInfo* info) { return Fake(info)->directory; }
static GFileType FakeFileType(NautilusFileInfo* info) {
  return Fake(info)->directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
}
static GFile* FakeLocation(NautilusFileInfo* info) { return g_file_new_for_path(Fake(info)->path); }
// The temporary GFile for the item is released once its parent is taken. The caller owns the
// parent, which is null for the root.
static GFile* FakeParentLocation(NautilusFileInfo* info) {
  GFile* file = g_file_new_for_path(Fake(info)->path);
  GFile* parent = g_file_get_parent(file);
  g_object_unref(file);
  return parent;
}

// The activation URI is the same as the URI. Interface slots not set here stay empty.
static void fake_file_info_iface_init(NautilusFileInfoInterface* iface) {
  iface->is_gone = FakeIsGone;
  iface->get_name = FakeName;
  iface->get_uri = FakeUri;
  iface->get_activation_uri = FakeUri;
  iface->get_uri_scheme = FakeScheme;
  iface->get_mime_type = FakeMime;
  iface->is_directory = FakeIsDirectory;
  iface->get_file_type = FakeFileType;
  iface->get_location = FakeLocation;
  iface->get_parent_location = FakeParentLocation;
}
// Frees the path, then chains to GObject's finalize so the object itself is released.
static void fake_file_info_finalize(GObject* object) {
  g_free(reinterpret_cast<FakeFileInfo*>(object)->path);
  G_OBJECT_CLASS(fake_file_info_parent_class)->finalize(object);
}
static void fake_file_info_class_init(FakeFileInfoClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = fake_file_info_finalize;
}
static void fake_file_info_init(FakeFileInfo*) {}

// ---- The type module that Nautilus gives each extension ----

struct HarnessModule {
  GTypeModule parent;
};
struct HarnessModuleClass {
  GTypeModuleClass parent;
};
G_DEFINE_TYPE(HarnessModule, harness_module, G_TYPE_TYPE_MODULE)
static gboolean HarnessLoad(GTypeModule*) { return TRUE; }
static void HarnessUnload(GTypeModule*) {}
static void harness_module_class_init(HarnessModuleClass* klass) {
  G_TYPE_MODULE_CLASS(klass)->load = HarnessLoad;
  G_TYPE_MODULE_CLASS(klass)->unload = HarnessUnload;
}
static void harness_module_init(HarnessModule*) {}

namespace nautilusharness {

// The extension, loaded once per process as Nautilus loads it.
inline NautilusMenuProvider* Provider(const std::string& path = TAZLO_BIN_DIR "/TazloNautilus.so") {
  // The static is initialised on the first call only: a later path argument is ignored, and a
  // failed first load stays null with no retry.
  static NautilusMenuProvider* provider = [&] {
    // RTLD_NOW resolves every symbol while loading, so a missing one fails here rather than on
    // first use.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return static_cast<NautilusMenuProvider*>(nullptr);
    auto initialize = reinterpret_cast<void (*)(GTypeModule*)>(dlsym(module, "nautilus_module_initialize"));
    auto listTypes = reinterpret_cast<void (*)(const GType**, int*)>(dlsym(module, "nautilus_module_list_types"));
    if (!initialize || !listTypes) return static_cast<NautilusMenuProvider*>(nullptr);
    GTypeModule* typeModule = G_TYPE_MODULE(g_object_new(harness_module_get_type(), nullptr));
    // Never released, so the module and the types registered in it stay valid for the whole
    // process.
    g_type_module_use(typeModule);
    initialize(typeModule);
    const GType* types = nullptr;
    int count = 0;
    listTypes(&types, &count);
    // Anything other than exactly one type that is a menu provider gives null.
    if (count != 1 || !g_type_is_a(types[0], NAUTILUS_TYPE_MENU_PROVIDER))
      return static_cast<NautilusMenuProvider*>(nullptr);
    // The provider is never unreferenced and lives as long as the process.
    return NAUTILUS_MENU_PROVIDER(g_object_new(types[0], nullptr));
  }();
  return provider;
}

inline NautilusFileInfo* NewFileInfo(const std::string& path) {
  auto* info = static_cast<FakeFileInfo*>(g_object_new(fake_file_info_get_type(), nullptr));
  info->path = g_strdup(path.c_str());
  // A missing path counts as a file. Symlinks are followed, so a link to a folder counts as a
  // folder.
  info->directory = std::filesystem::is_directory(path);
  // The caller owns the reference that g_object_new returned.
  return NAUTILUS_FILE_INFO(info);
}

}  // namespace nautilusharness
