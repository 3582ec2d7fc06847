#include "SfxFormats.h"

#include "ArchiveFormats.h"
#include "SevenZipHandler.h"
#include "ZipHandler.h"

namespace {

IArchiveReader *CreateZipHandler() { return SfxNew<NArchive::NZip::CArchiveHandler>(); }

// Its signature is the local header's, which the image must not hold either: the record
// carries the last byte increased by one and registration takes it away.
ArchiveFormatRecord g_ZipFormat = {
    u"zip", u"zip jar xpi odt ods docx xlsx", nullptr, 1, {0x50, 0x4B, 0x03, 0x04 + 1}, 4, 0, CreateZipHandler, nullptr};

bool g_formatsRegistered = false;

}  // namespace

void RegisterSfxFormats() {
  if (g_formatsRegistered) return;
  g_formatsRegistered = true;
  g_ZipFormat.Signature[3]--;
  RegisterArc(&g_ZipFormat);
  RegisterArc(&NArchive::N7z::k7zFormat);
}
