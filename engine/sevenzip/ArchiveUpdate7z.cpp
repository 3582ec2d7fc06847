// Creating and updating zip and 7z archives through the outside library.
#include <new>

#include "ArchiveObject7z.h"
#include "EngineRecords.h"
#include "EngineStreams.h"
#include "FileUtil.h"
#include "PathUtil.h"
#include "SfxWriter.h"
#include "winplat/text.h"
#include "winplat/unixmode.h"
#include "Update7z.h"
#include "ZipTimeFields.h"

namespace sevenzip {

namespace {

const wchar_t* const kMethodNames[] = {L"DEFLATE", L"DEFLATE64", L"BZIP2", L"LZMA", L"PPMD", L"LZMA2", L"COPY"};
constexpr UINT32 kMethodLzma2 = 5;
constexpr UINT32 kMaxLevel = 9;

template <typename T>
void ReleaseRef(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The library's time precision that writes a zip entry's Unix time field (whole seconds).
constexpr UINT32 kUnixTimePrecision = 1;

// A property list for SetProperties.
struct CPropertyList {
  std::vector<const wchar_t*> names;
  std::vector<CEnginePropVariant> values;
  explicit CPropertyList(size_t n) : values(n) {}
  CEnginePropVariant& Add(const wchar_t* name) {
    names.push_back(name);
    return values[names.size() - 1];
  }
};

}  // namespace

// What an update list is built from; records read only for the update are freed with it.
struct CUpdateRecords {
  std::vector<EngineItemInfo*> owned;
  EngineItemInfo* const* items = nullptr;
  UINT32 count = 0;
  CUpdateRecords() = default;
  CUpdateRecords(const CUpdateRecords&) = delete;
  CUpdateRecords& operator=(const CUpdateRecords&) = delete;
  ~CUpdateRecords() {
    for (EngineItemInfo* item : owned) FreeItemInfo(item);
  }
};

const wchar_t* GetMethodName(UINT32 method) {
  return method < std::size(kMethodNames) ? kMethodNames[method] : kMethodNames[0];
}

// Refuses a combination the library cannot write before anything is written: zip has no
// LZMA2 (the library fails inside the write and leaves an empty archive).
EngineResult CheckCompressOptions(ICompressOptions* options) {
  if (!options) return 0;
  UINT32 format = options->GetFormat();
  if (format > 1) return ENGINE_E_NOT_SUPPORTED_FORMAT;
  if (format == 0 && options->GetLevel() != 0 && options->GetMethod() == kMethodLzma2)
    return ENGINE_E_NOT_SUPPORTED_FORMAT;
  return 0;
}

// Header encryption forced on keeps an encrypted-header archive protected through an update.
// A zip's entries carry the Unix time field (as Info-ZIP's zip writes it), which every Linux
// reader takes to the second; the library writes it in place of the Windows field, and on every
// entry it writes anew, so an update without options asks for it too.
HRESULT SetCompressProperties(IArchiveWriter* writer, ICompressOptions* options, bool keepEncryptedHeaders,
                              bool zip) {
  if (!writer) return E_INVALIDARG;
  if (!options && !keepEncryptedHeaders && !zip) return S_OK;
  IArchiveSetProperties* setter = nullptr;
  HRESULT hr = writer->QueryInterface(IID_IArchiveSetProperties, reinterpret_cast<void**>(&setter));
  if (hr != S_OK) return hr;
  CPropertyList props(8);
  try {
    if (!options) {
      if (keepEncryptedHeaders) props.Add(L"HE").SetBool(true);
      if (zip) props.Add(L"TP").SetU32(kUnixTimePrecision);
    } else {
      UINT32 format = options->GetFormat();
      if (format > 1) {
        setter->Release();
        return static_cast<HRESULT>(ENGINE_E_NOT_SUPPORTED_FORMAT);
      }
      // The callers speak of levels 0-9; anything above is the strongest the library has.
      UINT32 level = std::min(options->GetLevel(), kMaxLevel);
      const wchar_t* method = level == 0 ? L"COPY" : GetMethodName(options->GetMethod());
      if (format == 0) {
        props.Add(L"X").SetU32(level);
        props.Add(L"M").SetText(method);
        props.Add(L"EM").SetText(options->GetEncryption() == 1 ? L"AES256" : L"ZIPCRYPTO");
        props.Add(L"MT").SetU32(options->GetThreadCount());
        props.Add(L"TP").SetU32(kUnixTimePrecision);
      } else {
        props.Add(L"X").SetU32(level);
        props.Add(L"0").SetText(method);
        props.Add(L"MT").SetU32(options->GetThreadCount());
        props.Add(L"S").SetText(options->IsSolid() == 1 ? L"64G" : L"0B");
        props.Add(L"HE").SetBool(options->EncryptHeaders() == 1 || keepEncryptedHeaders);
        props.Add(L"TM");
      }
    }
  } catch (const std::bad_alloc&) {
    setter->Release();
    return E_OUTOFMEMORY;
  }
  hr = setter->SetProperties(props.names.data(), props.values.data(), static_cast<UINT32>(props.names.size()));
  setter->Release();
  return hr;
}

// A self-extractor is a program: whoever may read it may run it.
HRESULT MakeSfxExecutable(CEngineFile& file) {
  return winplat::MakeExecutable(file.Handle()) ? S_OK : HResultFromLastError();
}

// The entries of the zip being written, in the library's order: the list's, less the sources
// it left out (each is left out before a later entry is written). The times are those the
// library was given.
CZipTimeOutStream::NextEntry ZipEntriesOf(const CUpdateItemList& list, UpdateCallback7z* callback) {
  return [&list, callback, next = UINT32{0}](ZipEntryTimes& t) mutable {
    while (next < list.Count() && callback->LeftOut(next)) next++;
    if (next >= list.Count()) return false;
    const UINT32 i = next++;
    const CUpdateItem* item = list.GetAt(i);
    t = ZipEntryTimes{};
    t.writtenAnew = item->newData || item->newProperties;
    if (!t.writtenAnew) {
      CEnginePropVariant packed;
      if (callback->GetProperty(i, kProp7zPackedSize, &packed) == S_OK && packed.vt == VT_UI8)
        t.packed = packed.uhVal.QuadPart;
      return true;
    }
    CEnginePropVariant path;
    if (callback->GetProperty(i, kProp7zPath, &path) == S_OK && path.vt == VT_BSTR && path.bstrVal)
      t.name = winplat::WideToUtf8(FromLibraryText(path.bstrVal));
    const std::pair<PROPID, FILETIME*> times[] = {
        {kProp7zLastWriteTime, &t.modified}, {kProp7zLastAccessTime, &t.accessed}, {kProp7zCreationTime, &t.created}};
    for (const auto& [id, time] : times) {
      CEnginePropVariant v;
      if (callback->GetProperty(i, id, &v) == S_OK && v.vt == VT_FILETIME) *time = v.filetime;
    }
    return true;
  };
}

// Writes the archive through the library; a zip's entries get their time fields completed on
// the way (the writer was asked for the Unix field).
HRESULT WriteItems(IArchiveWriter* writer, CEngineOffsetOutStream* out, bool zip, CUpdateItemList& list,
                   UpdateCallback7z* callback) {
  if (!zip) return writer->UpdateItems(out, list.Count(), callback);
  CZipTimeOutStream* stream = new (std::nothrow) CZipTimeOutStream(out, ZipEntriesOf(list, callback));
  if (!stream) return E_OUTOFMEMORY;
  stream->AddRef();
  HRESULT hr = writer->UpdateItems(stream, list.Count(), callback);
  if (hr == S_OK) hr = stream->Finish();
  stream->Release();
  return hr;
}

// The self-extractor head; afterwards the stream addresses the archive from 0 again.
HRESULT WriteSfxPrefix(SfxWriter& writer, CEngineOffsetOutStream* out, ICompressOptions* options) {
  if (!out || !options) return E_INVALIDARG;
  if (options->IsSfx() != 1) return S_OK;
  CEngineInStream* stub = new (std::nothrow) CEngineInStream;
  if (!stub) return E_OUTOFMEMORY;
  stub->AddRef();
  UINT32 stubSize = 0, padded = 0, trailer = 0;
  HRESULT hr = writer.CopySfxStub(stub, out, &stubSize);
  if (hr == S_OK) hr = writer.PadSfxStub(stub, out, &padded);
  if (hr == S_OK) hr = writer.WriteSfxHeader(out, options, &trailer);
  stub->Release();
  if (hr == S_OK) out->SetBaseOffset(static_cast<UINT64>(stubSize) + padded + trailer);
  return hr;
}

EngineResult CArchiveObject7z::RunUpdate(const wchar_t* tempPath, CUpdateItemList& list, ICompressProgress* progress,
                                         ICompressOptions* options, CErrorList* errors) {
  UpdateCallback7z* callback = new (std::nothrow) UpdateCallback7z(&list, progress, options, reader_, errors);
  if (!callback) return ERROR_OUTOFMEMORY;
  callback->AddRef();
  EngineResult result = RunUpdateWith(tempPath, list, callback, options);
  callback->Release();
  return result;
}

EngineResult CArchiveObject7z::RunUpdateWith(const wchar_t* tempPath, CUpdateItemList& list,
                                             UpdateCallback7z* callback, ICompressOptions* options) {
  if (!tempPath) return ERROR_INVALID_PARAMETER;
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  EngineResult checked = CheckCompressOptions(options);
  if (checked != 0) return checked;
  IArchiveWriter* writer = nullptr;
  HRESULT hr = reader_->QueryInterface(IID_IArchiveWriter, reinterpret_cast<void**>(&writer));
  if (hr != S_OK) return static_cast<EngineResult>(hr);

  // An archive that asked for its password while opening has encrypted headers: the new one
  // keeps them, with the same password unless the options give one.
  bool encryptedHeaders = openCallback_ && openCallback_->PasswordDefined() && EqualNoCase(format_->name, L"7z");
  if (encryptedHeaders) {
    winplat::CSecret password;
    openCallback_->CopyPassword(password);
    callback->SetKeptPassword(password.Wide());
  }
  const bool zip = format_ && EqualNoCase(format_->name, L"zip");
  hr = SetCompressProperties(writer, options, encryptedHeaders, zip);
  if (hr != S_OK) {
    writer->Release();
    return static_cast<EngineResult>(hr);
  }
  CEngineOffsetOutStream* out = new (std::nothrow) CEngineOffsetOutStream;
  if (!out) {
    writer->Release();
    return ERROR_OUTOFMEMORY;
  }
  out->AddRef();
  // An update's temporary is private to its owner (it takes the archive's mode when it replaces
  // it) and unnamed until whole; one made by the caller is written as it is.
  if (!out->file.OpenWrite(tempPath, TRUNCATE_EXISTING) && !out->file.CreateUnnamed(tempPath, true)) {
    DWORD error = GetLastError();
    out->Release();
    writer->Release();
    return error;
  }
  if (options && options->IsSfx() == 1) {
    SfxWriter sfx;
    sfx.SetStubPath(sfxStubPath_);
    hr = WriteSfxPrefix(sfx, out, options);
  }
  if (hr == S_OK) hr = WriteItems(writer, out, zip, list, callback);
  if (hr == S_OK && options && options->IsSfx() == 1) hr = MakeSfxExecutable(out->file);
  out->file.Close();
  out->Release();
  writer->Release();
  return static_cast<EngineResult>(hr);
}

// A write keeps every item it was not asked to change, whatever the caller loaded before (none,
// or only the first few for a quick look): an item missing from the list would be dropped.
// The caller's loaded records stay as they are, since it may still hold them.
EngineResult CArchiveObject7z::CollectUpdateRecords(CUpdateRecords& out) {
  const uint32_t n = GetItemCount();
  if (m_items.size() == n) {
    out.items = m_items.data();
    out.count = n;
    return 0;
  }
  try {
    out.owned.reserve(n);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  for (uint32_t i = 0; i < n; i++) {
    EngineItemInfo* item = NewItemInfo();
    if (!item) return ERROR_OUTOFMEMORY;
    EngineResult result = GetItemInfo(i, item);
    if (result != 0) {
      // An item that cannot be read cannot be carried over: refuse rather than drop it.
      FreeItemInfo(item);
      return result;
    }
    out.owned.push_back(item);
  }
  out.items = out.owned.data();
  out.count = n;
  return 0;
}

EngineResult CArchiveObject7z::AddArchiveItem(const wchar_t* tempPath, SourceFileInfo** files, uint32_t count,
                                              ICompressOptions* options, ICompressProgress* progress,
                                              CErrorList* errors) {
  if (!files || count == 0 || !options) return ERROR_INVALID_PARAMETER;
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  CUpdateRecords records;
  EngineResult collected = CollectUpdateRecords(records);
  if (collected != 0) return collected;
  CUpdateItemList list;
  try {
    BuildUpdateList(list, files, count, records.items, records.count, options->KeepExisting() != 0);
    LeaveOutSpecialSources(list, errors);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  return RunUpdate(tempPath, list, progress, options, errors);
}

EngineResult CArchiveObject7z::RenameArchiveItem(const wchar_t* tempPath, RenameEntry** entries, uint32_t count,
                                                 ICompressProgress* progress, CErrorList* errors) {
  if (!tempPath || !entries || count == 0) return ERROR_INVALID_PARAMETER;
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  CUpdateRecords records;
  EngineResult collected = CollectUpdateRecords(records);
  if (collected != 0) return collected;
  CUpdateItemList list;
  try {
    BuildUpdateList(list, nullptr, 0, records.items, records.count, true);
    ApplyRenames(list, entries, count);
    SortUpdateList(list);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  return RunUpdate(tempPath, list, progress, nullptr, errors);
}

EngineResult CArchiveObject7z::DeleteArchiveItem(const wchar_t* tempPath, uint32_t* indices, uint32_t count,
                                                 ICompressProgress* progress, CErrorList* errors) {
  if (!tempPath || !indices || count == 0) return ERROR_INVALID_PARAMETER;
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  CUpdateRecords records;
  EngineResult collected = CollectUpdateRecords(records);
  if (collected != 0) return collected;
  CUpdateItemList list;
  try {
    BuildUpdateList(list, nullptr, 0, records.items, records.count, true);
    RemoveUpdateItems(list, indices, count);
    SortUpdateList(list);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  return RunUpdate(tempPath, list, progress, nullptr, errors);
}

EngineResult CArchiveObject7z::ConvertSfx(const wchar_t* tempPath, ICompressOptions* options,
                                          ICompressProgress* progress, CErrorList* errors) {
  if (!options) return ERROR_INVALID_PARAMETER;
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  CUpdateRecords records;
  EngineResult collected = CollectUpdateRecords(records);
  if (collected != 0) return collected;
  if (records.count == 0) return ENGINE_E_INVALID_DATA;
  CUpdateItemList list;
  try {
    BuildUpdateList(list, nullptr, 0, records.items, records.count, true);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  return RunUpdate(tempPath, list, progress, options, errors);
}

EngineResult CArchiveObject7z::CreateArchive(const wchar_t* tempPath, const wchar_t* finalPath, SourceFileInfo** files,
                                             uint32_t count, ICompressOptions* options, ICompressProgress* progress,
                                             CErrorList* errors) {
  if (!tempPath || !*tempPath || !files || count == 0 || !options) return ERROR_INVALID_PARAMETER;
  EngineResult checked = CheckCompressOptions(options);
  if (checked != 0) return checked;
  if (!formats_ || !binding_) return ENGINE_E_7Z_NOT_INITIALIZED;
  GUID classId{};
  HRESULT hr = formats_->FindCreateFormat(options->GetFormat(), &classId);
  if (hr != S_OK) return static_cast<EngineResult>(hr);

  m_writtenFiles.clear();
  m_multiVolume = false;
  UINT64 volumeSize = options->GetVolumeSize();
  const std::wstring folder(winplat::DiskFolderOf(tempPath));
  if (!folder.empty()) CreateFolderTree(folder.c_str());

  ISeekOutStream* stream = nullptr;
  CMultiVolumeOutStream* volumes = nullptr;
  CEngineOffsetOutStream* single = nullptr;
  if (volumeSize != 0) {
    volumes = new (std::nothrow)
        CMultiVolumeOutStream(tempPath, finalPath ? finalPath : tempPath, volumeSize, progress);
    if (!volumes) return ERROR_OUTOFMEMORY;
    volumes->AddRef();
    stream = volumes;
    m_multiVolume = true;
  } else {
    single = new (std::nothrow) CEngineOffsetOutStream;
    if (!single) return ERROR_OUTOFMEMORY;
    single->AddRef();
    stream = single;
    // Exclusive create: a file or link planted under the temporary name fails the write.
    if (!single->file.CreateUnnamed(tempPath, false)) {
      DWORD error = GetLastError();
      single->Release();
      return error;
    }
    m_writtenFiles.push_back(tempPath);
  }

  if (single && options->IsSfx() == 1) {
    SfxWriter sfx;
    sfx.SetStubPath(sfxStubPath_);
    hr = WriteSfxPrefix(sfx, single, options);
  }
  IArchiveWriter* writer = nullptr;
  UpdateCallback7z* callback = nullptr;
  CUpdateItemList list;
  if (hr == S_OK) hr = binding_->CreateObject(&classId, &IID_IArchiveWriter, reinterpret_cast<void**>(&writer));
  if (hr == S_OK && !writer) hr = E_FAIL;
  if (hr == S_OK) hr = SetCompressProperties(writer, options, false, options->GetFormat() == 0);
  if (hr == S_OK) {
    try {
      BuildUpdateList(list, files, count, nullptr, 0, true);
      SortUpdateList(list);
      LeaveOutSpecialSources(list, errors);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  if (hr == S_OK) {
    callback = new (std::nothrow) UpdateCallback7z(&list, progress, options, nullptr, errors);
    if (!callback) hr = E_OUTOFMEMORY;
  }
  if (hr == S_OK) {
    callback->AddRef();
    hr = single ? WriteItems(writer, single, options->GetFormat() == 0, list, callback)
                : writer->UpdateItems(stream, list.Count(), callback);
    callback->Release();
  }
  ReleaseRef(writer);
  if (volumes) m_writtenFiles = volumes->VolumeNames();
  if (hr == S_OK && single && options->IsSfx() == 1) hr = MakeSfxExecutable(single->file);
  if (single) single->file.Close();
  stream->Release();
  return static_cast<EngineResult>(hr);
}

}  // namespace sevenzip
