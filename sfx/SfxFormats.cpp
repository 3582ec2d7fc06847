#include "ArchiveFormats.h"
#include "SevenZipHandler.h"

static bool g_formatsRegistered = false;

void RegisterSfxFormats() {
  if (g_formatsRegistered) return;
  g_formatsRegistered = true;
  RegisterArc(&NArchive::N7z::k7zFormat);
}
