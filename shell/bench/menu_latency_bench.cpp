// How long the file manager waits for the archiver's menu: the extension loaded as Nautilus
// loads it, a file selected, and the time until its menu items are there (what Nautilus waits
// for on its own thread), until the preview was read beside it (the provider says its items
// changed), and for the menu asked again. Each run changes the file's time, so nothing kept
// from an earlier run is used. A benchmark to run by hand from an optimised build whose
// installation folder is registered (TazloReg), never a test.
//   shell_menu_latency_bench [runs] <file>...
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NautilusHarness.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

int CountItems(GList* items) {
  int count = 0;
  for (GList* node = items; node; node = node->next) ++count;
  return count;
}

GList* Menu(NautilusMenuProvider* provider, const std::string& path) {
  GList* files = g_list_append(nullptr, nautilusharness::NewFileInfo(path));
  GList* items = nautilus_menu_provider_get_file_items(provider, files);
  g_list_free_full(files, g_object_unref);
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1, runs = 5;
  if (argc > 1 && atoi(argv[1]) > 0) {
    runs = atoi(argv[1]);
    first = 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: %s [runs] <file>...\n", argv[0]);
    return 2;
  }
  NautilusMenuProvider* provider = nautilusharness::Provider();
  if (!provider) {
    fprintf(stderr, "cannot load %s/TazloNautilus.so\n", TAZLO_BIN_DIR);
    return 1;
  }
  bool updated = false;
  g_signal_connect(provider, "items-updated",
                   G_CALLBACK(+[](NautilusMenuProvider*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &updated);
  printf("%-40s %6s %14s %14s %14s\n", "file", "items", "menu ms", "preview ms", "again ms");
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    std::vector<double> menu, preview, again;
    int firstCount = 0, againCount = 0;
    for (int run = 0; run < runs; ++run) {
      // A new time: the file counts as changed, its preview as unread.
      struct utimbuf times = {time(nullptr) - 1000 - run, time(nullptr) - 1000 - run};
      utime(path.c_str(), &times);
      updated = false;
      const Clock::time_point start = Clock::now();
      GList* items = Menu(provider, path);
      menu.push_back(Milliseconds(Clock::now() - start));
      firstCount = CountItems(items);
      nautilus_menu_item_list_free(items);
      // The notice comes through the main loop, as in the file manager; none when the menu had
      // no preview to read.
      while (!updated && Clock::now() - start < std::chrono::seconds(firstCount > 0 ? 30 : 0)) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
      }
      preview.push_back(updated ? Milliseconds(Clock::now() - start) : -1);
      const Clock::time_point second = Clock::now();
      items = Menu(provider, path);
      again.push_back(Milliseconds(Clock::now() - second));
      againCount = CountItems(items);
      nautilus_menu_item_list_free(items);
    }
    const std::string shown = path.size() > 40 ? "..." + path.substr(path.size() - 37) : path;
    printf("%-40s %3d/%-2d %14.1f %14.1f %14.1f\n", shown.c_str(), firstCount, againCount, Median(menu),
           Median(preview), Median(again));
    fflush(stdout);
  }
  return 0;
}
