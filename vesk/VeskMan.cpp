/*
 * Opens one archive at a time and hands its work to a format reader. OpenImpl is the main path. It
 * turns a path into an input stream with CreateInputStream, detects the format (unless one is
 * forced), builds the reader with CreateReader, configures it, calls its Open and then drops the
 * manager's own stream reference. Listing, extraction and header calls are passed to that reader,
 * and its last error is copied into error_. Every Open form calls Close first. The narrow-path
 * forms convert UTF-8 to wide and reuse the wide forms. Stream targets swap the reader's output
 * factory only for the length of one call.
 */
#include "VeskMan.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <strings.h>
#include "PathUtil.h"
#include "VeskCrc.h"
#include "VeskDetect.h"
#include "VeskInStream.h"
#include "VeskNames.h"
#include "VeskOutStream.h"
#include "Vesk7Zip.h"
#include "VeskUnAlz.h"
#include "VeskUnArc.h"
#include "VeskUnArj.h"
#include "VeskUnBH.h"
#include "VeskUnBond.h"
#include "VeskUnBzip2.h"
#include "VeskUnEgg.h"
#include "VeskUnGzip.h"
#include "VeskUnISO.h"
#include "VeskUnRar.h"
#include "VeskUnTar.h"
#include "VeskUnWim.h"
#include "VeskUnZ.h"
#include "VeskUnZip.h"

namespace {
// Process-wide flag behind DebugOutput; it is atomic, so setting it and reading it from different
// threads is not a data race.
std::atomic<bool> g_debugOutput{false};

// Paths given to the narrow forms are UTF-8 here, as every path on disk.
std::wstring AnsiToWide(const char* text) {
  // The converted buffer is freed with free below; a null result gives an empty string.
  wchar_t* wide = MultiByteToWide(text, CP_UTF8);
  std::wstring out = wide ? wide : L"";
  free(wide);
  return out;
}

}  // namespace

bool CVeskMan::DebugOutput() { return g_debugOutput.load(); }

CVeskMan::~CVeskMan() { Close(); }

// Close runs before the object deletes itself, so the object must have come from new and must not
// be used after this call.
void CVeskMan::Release() {
  Close();
  delete this;
}

// Only per-archive state is reset. error_, codePage_, sink_ and archiveSize_ survive, so settings
// made before an Open carry over. A caller that reports a reader's error must read it first,
// because this deletes the reader.
void CVeskMan::Close() {
  if (input_) input_->Release();
  input_ = nullptr;
  if (reader_) {
    reader_->Close();
    delete reader_;
  }
  reader_ = nullptr;
  path_.clear();
  tag_.clear();
  hasTag_ = false;
  broken_ = encrypted_ = solid_ = FALSE;
  format_ = VESK_FMT_UNKNOWN;
  selection_.clear();
}

// Formats with a native reader get it; any other format asks CVesk7Zip for a handler. A null
// result (no handler, or a failed nothrow allocation) becomes VESK_E_UNSUPPORTED in OpenImpl.
IVeskExtractor* CVeskMan::CreateReader(VeskFormat format) {
  switch (format) {
    case VESK_FMT_ZIP: return new (std::nothrow) CVeskUnZip();
    case VESK_FMT_TAR: return new (std::nothrow) CVeskUnTar();
    case VESK_FMT_TAR_COMPRESSED: return new (std::nothrow) CVeskUnTar(true);
    case VESK_FMT_ALZ: return new (std::nothrow) CVeskUnAlz();
    case VESK_FMT_EGG: return new (std::nothrow) CVeskUnEgg();
    case VESK_FMT_GZIP: return new (std::nothrow) CVeskUnGzip();
    case VESK_FMT_BZIP2: return new (std::nothrow) CVeskUnBzip2();
    case VESK_FMT_Z: return new (std::nothrow) CVeskUnZ();
    case VESK_FMT_ISO: return new (std::nothrow) CVeskUnISO();
    case VESK_FMT_ARJ: return new (std::nothrow) CVeskUnArj();
    case VESK_FMT_RAR: return new (std::nothrow) CVeskUnRar();
    case VESK_FMT_WIM: return new (std::nothrow) CVeskUnWim();
    case VESK_FMT_FREEARC: return new (std::nothrow) CVeskUnArc();
    case VESK_FMT_BOND: return new (std::nothrow) CVeskUnBond();
    case VESK_FMT_BH: return new (std::nothrow) CVeskUnBH();
    default: break;
  }
  GUID handler;
  if (CVesk7Zip::HandlerFor(format, &handler)) return new (std::nothrow) CVesk7Zip(handler);
  return nullptr;
}

void* CVeskMan::GetBondInfo() {
  // The static_cast holds because format_ is VESK_FMT_BOND only after CreateReader built a
  // CVeskUnBond.
  return reader_ && format_ == VESK_FMT_BOND ? static_cast<CVeskUnBond*>(reader_)->GetBondInfo() : nullptr;
}

BOOL CVeskMan::Open(const wchar_t* path, const char* password) { return OpenImpl(path, nullptr, password); }

BOOL CVeskMan::OpenA(const char* path, const char* password) {
  // A null path still closes any open archive, as the wide form does.
  if (!path) {
    Close();
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  std::wstring wide = AnsiToWide(path);
  return OpenImpl(wide.c_str(), path, password);
}

BOOL CVeskMan::OpenAs(const wchar_t* path, VeskFormat format) {
  // Rejected here, because passing VESK_FMT_UNKNOWN to OpenImpl would mean "detect", not "forced".
  if (format == VESK_FMT_UNKNOWN) {
    Close();
    error_ = VESK_E_UNKNOWN_FORMAT;
    return FALSE;
  }
  return OpenImpl(path, nullptr, nullptr, format);
}

BOOL CVeskMan::OpenTarStream(IVeskInStream* stream, const wchar_t* memberPath) {
  Close();
  error_ = VESK_OK;
  // A null or empty memberPath reads the stream from its start; otherwise the reader resumes at
  // that member.
  return OpenStreamingTar(stream, memberPath, !memberPath || !*memberPath);
}

BOOL CVeskMan::OpenTarFile(const wchar_t* path) {
  Close();
  error_ = VESK_OK;
  IVeskInStream* stream = path ? CreateInputStream(path, nullptr) : nullptr;
  if (!stream) {
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  // Read once from start to end: a member's data of 8 KiB or more is read straight where it goes.
  if (auto* file = dynamic_cast<CVeskInFileStreamWin*>(stream)) file->ReadAheadAtMost(0x2000);
  const BOOL opened = OpenStreamingTar(stream, nullptr, true);
  // The reader holds its own reference to the stream.
  stream->Release();
  return opened;
}

// reader_ is set before the start is tried, so Close can delete it on failure. The error is saved
// first because Close destroys the reader. Detection is skipped and no password is set. path_ is
// empty when the stream has no path.
BOOL CVeskMan::OpenStreamingTar(IVeskInStream* stream, const wchar_t* memberPath, bool fromStart) {
  auto* reader = new (std::nothrow) CVeskUnTar();
  if (!reader) {
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  reader_ = reader;
  reader_->SetCodePage(codePage_);
  reader_->SetFormat(VESK_FMT_TAR);
  reader_->SetOutStreamFactory(DefaultOutStreamFactory, nullptr);
  reader_->SetEvent(sink_);
  // The concrete pointer is used because StreamFromStart and ResumeAt belong to CVeskUnTar.
  if (!(fromStart ? reader->StreamFromStart(stream) : reader->ResumeAt(stream, memberPath))) {
    const VeskError keep = reader_->GetLastError();
    Close();
    error_ = keep;
    return FALSE;
  }
  format_ = VESK_FMT_TAR;
  path_ = stream->GetPath() ? stream->GetPath() : L"";
  return TRUE;
}

BOOL CVeskMan::GetItemAccessTime(int index, FILETIME* out) {
  // Only the two tar formats can answer, and the dynamic_cast refuses any reader that is not a
  // CVeskUnTar.
  auto* reader = format_ == VESK_FMT_TAR || format_ == VESK_FMT_TAR_COMPRESSED ? dynamic_cast<CVeskUnTar*>(reader_) : nullptr;
  return reader && out && reader->AccessTime(index, out) ? TRUE : FALSE;
}

int CVeskMan::NextTarMember() {
  // Plain streaming tar only; otherwise -1 with VESK_E_NOT_OPEN.
  auto* reader = format_ == VESK_FMT_TAR ? dynamic_cast<CVeskUnTar*>(reader_) : nullptr;
  if (!reader) {
    error_ = VESK_E_NOT_OPEN;
    return -1;
  }
  const int index = reader->NextMember();
  // error_ mirrors the reader's after every step, success or not.
  error_ = reader->GetLastError();
  return index;
}

BOOL CVeskMan::TarHeadHoldsGnuSparse(IVeskInStream* tar) { return tar && ::TarHeadHoldsGnuSparse(tar); }

BOOL CVeskMan::OpenImpl(const wchar_t* path, const char* pathA, const char* password, VeskFormat forced) {
  Close();
  error_ = VESK_OK;
  // A null path fails as VESK_E_OPEN with nothing open.
  IVeskInStream* created = path ? CreateInputStream(path, pathA) : nullptr;
  if (!created) {
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  // The queried reference becomes input_, and the creation reference is dropped just below, so the
  // stream is held once.
  if (created->QueryInterface(IID_IVeskInStream, reinterpret_cast<void**>(&input_)) != S_OK) {
    created->Release();
    return FALSE;
  }
  created->Release();
  archiveSize_ = input_->GetSize();

  // Detection reads the stream; its position is restored, so the reader's Open starts where the
  // stream was. start is where detection found the archive data.
  int64_t at = input_->Tell();
  int64_t start = 0;
  // A forced format skips detection, so start stays 0.
  VeskFormat format = forced != VESK_FMT_UNKNOWN ? forced : DetectFormat(input_, PathExtension(path), &start);
  input_->Seek(at, 0);

  // A tar inside a compressor's file is listed as the tar, which says where it cannot be read:
  // the compressor's one item never stands in for it. Only a decoder that is not here, or a
  // content that is no tar at all, leaves that item.
  if (forced == VESK_FMT_UNKNOWN && start == 0 &&
      (format == VESK_FMT_GZIP || format == VESK_FMT_BZIP2 || format == VESK_FMT_XZ) &&
      IsCompressedTarName(path ? path : L"")) {
    input_->Release();
    input_ = nullptr;
    // Recursion is bounded because the inner calls are forced. For example, "x.tar.gz" detected as
    // GZIP at 0 is first tried as VESK_FMT_TAR_COMPRESSED. A failure other than VESK_E_UNSUPPORTED
    // or VESK_E_HEADER (a password error, for example) ends here. Otherwise it reopens forced as
    // GZIP, which lists the compressor's single item.
    if (OpenImpl(path, pathA, password, VESK_FMT_TAR_COMPRESSED)) return TRUE;
    if (error_ != VESK_E_UNSUPPORTED && error_ != VESK_E_HEADER) return FALSE;
    return OpenImpl(path, pathA, password, format);
  }

  // A later volume of a set is not opened on its own; it is reported as VESK_E_NEXT_VOLUME rather
  // than an unknown format.
  if (format == VESK_FMT_ALZ_NEXT_VOLUME || format == VESK_FMT_RAR_NEXT_VOLUME ||
      format == VESK_FMT_EGG_NEXT_VOLUME) {
    error_ = VESK_E_NEXT_VOLUME;
  } else if (format == VESK_FMT_UNKNOWN) {
    error_ = VESK_E_UNKNOWN_FORMAT;
  } else {
    reader_ = CreateReader(format);
    if (!reader_) error_ = VESK_E_UNSUPPORTED;
  }
  // All three failures meet here and release the stream, leaving nothing open.
  if (!reader_) {
    input_->Release();
    input_ = nullptr;
    return FALSE;
  }
  format_ = format;

  // Password, code page, output factory and sink are set before Open, so Open runs with them.
  if (password) reader_->SetPassword(password);
  reader_->SetCodePage(codePage_);
  reader_->SetFormat(format);
  reader_->SetOutStreamFactory(DefaultOutStreamFactory, nullptr);
  reader_->SetEvent(sink_);
  BOOL ok = reader_->Open(input_, start);
  // The manager's reference ends once Open returns, so input_ is null whenever an archive is open.
  input_->Release();
  input_ = nullptr;

  if (!ok) {
    VeskError readerError = reader_->GetLastError();
    bool retried = false;
    // The path retry is made only when the format was detected, nothing was listed, and the
    // failure was not a cancel or a password or encryption error.
    if (forced == VESK_FMT_UNKNOWN && reader_->GetItemList()->Count() == 0 && readerError != VESK_E_CANCELLED &&
        readerError != VESK_E_NO_PASSWORD && readerError != VESK_E_ENCRYPTION) {
      retried = reader_->OpenPath(path) != 0;
    }
    if (!retried) {
      error_ = reader_->GetLastError();
      // A partial listing still counts as open. It is marked broken, and error_ keeps the reader's
      // error.
      if (reader_->GetItemList()->Count() > 0) {
        broken_ = TRUE;
      } else {
        VeskError keep = error_;
        Close();
        error_ = keep;
        return FALSE;
      }
    }
  }
  path_ = path;
  // Encryption and solidity are read from the reader only after a successful or partial open.
  encrypted_ = reader_->IsEncrypted();
  solid_ = reader_->IsSolid();
  return TRUE;
}

VeskFormat CVeskMan::CheckFormatOfMemory(const void* data, int size) {
  // size must be positive because it is cast to uint32_t. The stream does not own data, so the
  // caller's block is never freed; AddRef/Release bound its lifetime.
  if (!data || size <= 0) return VESK_FMT_UNKNOWN;
  auto* stream = new (std::nothrow) CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  if (!stream) return VESK_FMT_UNKNOWN;
  stream->AddRef();
  int64_t start = 0;
  VeskFormat format = DetectFormat(stream, L".noext", &start);
  stream->Release();
  return format;
}

VeskFormat CVeskMan::CheckFormat(const wchar_t* path) {
  if (!path) return VESK_FMT_UNKNOWN;
  // A plain file stream is used, not CreateInputStream, so a volume set is not joined. Neither the
  // open archive nor error_ is touched, and a file that will not open gives VESK_FMT_UNKNOWN.
  auto* stream = new (std::nothrow) CVeskInFileStreamWin();
  if (!stream) return VESK_FMT_UNKNOWN;
  stream->AddRef();
  VeskFormat format = VESK_FMT_UNKNOWN;
  if (stream->Open(path)) {
    int64_t start = 0;
    format = DetectFormat(stream, PathExtension(path), &start);
  }
  stream->Release();
  return format;
}

VeskFormat CVeskMan::CheckFormatA(const char* path) {
  if (!path) return VESK_FMT_UNKNOWN;
  std::wstring wide = AnsiToWide(path);
  return CheckFormat(wide.c_str());
}

void CVeskMan::SetPassword(const char* password) {
  // Affects only the open reader; the next Open takes its own password argument.
  if (reader_) reader_->SetPassword(password);
}

int CVeskMan::GetFileItemCount() { return reader_ ? reader_->GetItemList()->Count() : 0; }

VeskItemInfo* CVeskMan::GetFileItem(int index) { return reader_ ? reader_->GetItemList()->At(index) : nullptr; }

BOOL CVeskMan::Forward(BOOL ok) {
  // reader_ must be non-null; every caller checks it first.
  if (!ok) error_ = reader_->GetLastError();
  return ok;
}

template <typename Call>
BOOL CVeskMan::WithStream(IVeskSimpleOutStream* stream, Call call) {
  if (!reader_) {
    error_ = VESK_E_NOT_OPEN;
    return FALSE;
  }
  reader_->SetOutStreamFactory(SimpleStreamFactory, stream, stream && stream->MakesLinks());
  BOOL ok = call();
  reader_->SetOutStreamFactory(DefaultOutStreamFactory, nullptr);
  return ok;
}

BOOL CVeskMan::ExtractAllToStream(IVeskSimpleOutStream* stream) {
  // A null folder, because the output goes to the stream factory.
  return WithStream(stream, [&] { return ExtractAllTo(nullptr); });
}

BOOL CVeskMan::ExtractAllTo(const wchar_t* folder) {
  if (!reader_) {
    error_ = VESK_E_NOT_OPEN;
    return FALSE;
  }
  error_ = VESK_OK;
  return Forward(reader_->ExtractAll(folder));
}

BOOL CVeskMan::ExtractAllToA(const char* folder) {
  std::wstring wide = AnsiToWide(folder);
  // A null folder stays null rather than becoming an empty path.
  return ExtractAllTo(folder ? wide.c_str() : nullptr);
}

BOOL CVeskMan::ExtractOneToStream(int index, IVeskSimpleOutStream* stream) {
  return WithStream(stream, [&] { return ExtractOneTo(index, nullptr); });
}

BOOL CVeskMan::ExtractOneToA(int index, const char* folder) {
  std::wstring wide = AnsiToWide(folder);
  return ExtractOneTo(index, folder ? wide.c_str() : nullptr);
}

bool CVeskMan::CheckItemIndex(int index) {
  if (!reader_) {
    error_ = VESK_E_NOT_OPEN;
    return false;
  }
  if (index < 0 || index >= GetFileItemCount()) {
    error_ = VESK_E_INDEX;
    return false;
  }
  return true;
}

BOOL CVeskMan::ExtractOneTo(int index, const wchar_t* folder) {
  if (!CheckItemIndex(index)) return FALSE;
  error_ = VESK_OK;
  // A one-element index array, so the same multi-item call serves a single item.
  int one[1] = {index};
  return Forward(reader_->ExtractItems(one, 1, folder, nullptr));
}

BOOL CVeskMan::ExtractOneToFile(int index, const wchar_t* filePath) {
  if (!reader_) {
    error_ = VESK_E_NOT_OPEN;
    return FALSE;
  }
  VeskItemInfo* item = GetFileItem(index);
  if (!item) {
    error_ = VESK_E_INDEX;
    return FALSE;
  }
  // A directory item has no content to write into one file, so it fails as VESK_E_CREATE.
  if (item->attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error_ = VESK_E_CREATE;
    return FALSE;
  }
  int systemError = 0;
  IVeskOutStream* file = CreateBufferedFileStream(filePath, FALSE, &systemError);
  if (!file) {
    error_ = systemError == ERROR_FILENAME_EXCED_RANGE ? VESK_E_PATH_TOO_LONG
             : systemError == ERROR_DISK_FULL          ? VESK_E_DISK_FULL
                                                       : VESK_E_CREATE;
    return FALSE;
  }
  BOOL ok;
  {
    // The block ends the adapter's life before the file is discarded or closed.
    CVeskExtractOneStream one(file);
    ok = ExtractOneToStream(index, &one);
  }
  // A failed item never replaces the file that was there.
  if (!ok) file->Discard();
  // A close failure replaces the result only when extraction succeeded; an earlier error_ is kept.
  if (!file->Close() && ok) {
    ok = FALSE;
    error_ = file->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE;
  }
  file->Release();
  return ok;
}

BOOL CVeskMan::AddToSelection(int index) {
  // Out of range gives FALSE without setting error_; with no archive the count is 0, so every
  // index fails.
  if (index < 0 || index >= GetFileItemCount()) return FALSE;
  auto at = std::lower_bound(selection_.begin(), selection_.end(), static_cast<uint32_t>(index));
  // The selection stays sorted and unique; for example, adding 5, 2, 5 leaves {2, 5}.
  if (at == selection_.end() || *at != static_cast<uint32_t>(index)) selection_.insert(at, static_cast<uint32_t>(index));
  return TRUE;
}

BOOL CVeskMan::ExtractSelectionToStream(IVeskSimpleOutStream* stream) {
  return WithStream(stream, [&] { return ExtractSelectionTo(nullptr); });
}

BOOL CVeskMan::ExtractSelectionToA(const char* folder) {
  std::wstring wide = AnsiToWide(folder);
  return ExtractSelectionTo(folder ? wide.c_str() : nullptr);
}

BOOL CVeskMan::ExtractSelection(const wchar_t* folder, const wchar_t* stripPrefix) {
  if (!reader_) {
    error_ = VESK_E_NOT_OPEN;
    return FALSE;
  }
  error_ = VESK_OK;
  BOOL ok;
  // An empty selection extracts everything, and then stripPrefix is not used.
  if (!selection_.empty()) {
    std::vector<int> indices(selection_.begin(), selection_.end());
    ok = reader_->ExtractItems(indices.data(), static_cast<int>(indices.size()), folder, stripPrefix);
  } else {
    ok = reader_->ExtractAll(folder);
  }
  Forward(ok);
  // The selection is cleared whether or not extraction succeeded.
  selection_.clear();
  return ok;
}

BOOL CVeskMan::SetEvent(IVeskEvent* sink) {
  // Kept in sink_, so a later Open hands it to the new reader as well.
  sink_ = sink;
  if (reader_) reader_->SetEvent(sink);
  return TRUE;
}

const wchar_t* CVeskMan::GetEncryptionMethodName(int code) { return VeskEncryptionName(code); }
const wchar_t* CVeskMan::GetCompressionMethodName(int code) { return VeskMethodName(code); }
const wchar_t* CVeskMan::GetFormatName(VeskFormat format) { return VeskFormatName(format); }
void CVeskMan::SetDebugOutput(BOOL on) { g_debugOutput = on != 0; }

int CVeskMan::FindItem(const wchar_t* wideName, const char* name, BOOL caseSensitive) {
  if (!reader_) return -1;
  CVeskItemList* list = reader_->GetItemList();
  // Items listed without a name never match.
  if (wideName) {
    for (int i = 0; i < list->Count(); i++) {
      const wchar_t* n = list->At(i) ? list->At(i)->wname : nullptr;
      if (n && (caseSensitive ? wcscmp(n, wideName) : lstrcmpiW(n, wideName)) == 0) return i;
    }
  }
  if (name) {
    for (int i = 0; i < list->Count(); i++) {
      const char* n = list->At(i) ? list->At(i)->name : nullptr;
      if (n && (caseSensitive ? strcmp(n, name) : strcasecmp(n, name)) == 0) return i;
    }
  }
  return -1;
}

const wchar_t* CVeskMan::GetArchiveComment() { return reader_ ? reader_->GetComment() : nullptr; }

VeskMultiVolumeType CVeskMan::GetMultiVolumeType() {
  if (!reader_) return VESK_MV_NONE;
  int volumes = 1;
  VeskMultiVolumeType type = reader_->GetMultiVolumeInfo(&volumes);
  // An old-style RAR set of one volume is reported as no set; volumes stays 1 when the reader
  // leaves it alone.
  return type == VESK_MV_RAR_OLD && volumes == 1 ? VESK_MV_NONE : type;
}

BOOL CVeskMan::RewriteItemHeaders(int index) {
  if (!CheckItemIndex(index)) return FALSE;
  BOOL ok = reader_->RewriteItemHeaders(index);
  // error_ copies the reader's whether or not the rewrite succeeded.
  error_ = reader_->GetLastError();
  return ok;
}

// A CRC over the whole file in 64 KiB chunks. A null path, an unopenable file or a failed
// allocation returns 0, the same as an empty file. A read failure stops the loop and returns the
// CRC so far.
uint32_t CVeskMan::CalcFileCrc(const wchar_t* path) {
  if (!path) return 0;
  auto* stream = new (std::nothrow) CVeskInFileStreamWin();
  if (!stream) return 0;
  stream->AddRef();
  uint32_t crc = 0;
  if (stream->Open(path)) {
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[0x10000]);
    int64_t n = 0;
    while (buffer && stream->Read(buffer.get(), 0x10000, &n) && n > 0)
      crc = Crc32Continue(crc, buffer.get(), static_cast<size_t>(n));
  }
  stream->Release();
  return crc;
}

const wchar_t* CVeskMan::SetTag(const wchar_t* tag) {
  // Null clears the tag so GetTag returns null; an empty string is a tag distinct from null.
  tag_ = tag ? tag : L"";
  hasTag_ = tag != nullptr;
  return GetTag();
}
