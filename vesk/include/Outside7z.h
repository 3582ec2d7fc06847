// Our declarations of the outside 7-Zip library's interfaces ("7z.dll"; on Linux the shared
// object /usr/lib/p7zip/7z.so, linked as 7z.so in the installation folder).
// Its objects are COM-style: slots 0-2 are QueryInterface, AddRef, Release, and the methods
// follow in the order given here. The library has no destructor slots, so every interface
// here is a plain IUnknown descendant with pure methods only.
// Text crossing the boundary is wchar_t (4 bytes here, as in the library), holding UTF-16: a
// character past U+FFFF is a surrogate pair there, read and written, in every format (a 7z made
// with one wchar_t per character stores it cut to 16 bits). Item paths come back '/'-separated.
#pragma once

#include <climits>
#include <string>
#include <string_view>

#include "winplat.h"

// Text handed to the library: a BSTR of UTF-16 units (null when memory runs out).
inline BSTR NewLibraryText(std::wstring_view text) {
  const size_t units = winplat::WideToUtf16Units(text, nullptr);
  if (units > UINT_MAX / sizeof(wchar_t)) return nullptr;
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (out) winplat::WideToUtf16Units(text, out);
  return out;
}

// Text the library gives (a BSTR or a name argument), one character per wchar_t.
inline std::wstring FromLibraryText(const wchar_t* text) {
  return text ? winplat::Utf16UnitsToWide(text) : std::wstring();
}

// Whether the system the library names as an item's host (kProp7zHostOs) puts '\' between
// folders: DOS, OS/2 and Windows, under the names the zip, RAR, ARJ and LZH handlers give them
// (zip's host 10, Windows NTFS in the format's note, is "TOPS-20" to the library). The library
// gives such names as stored; everywhere else a backslash is part of a name.
inline bool HostOsSeparatesWithBackslash(std::wstring_view host) {
  static constexpr std::wstring_view kHosts[] = {L"FAT",   L"VFAT",  L"NTFS",  L"HPFS",    L"TOPS-20", L"OS/2",
                                                 L"MS DOS", L"MS-DOS", L"MSDOS", L"WIN95", L"WIN32",   L"WINDOWS"};
  for (std::wstring_view known : kHosts)
    if (winplat::CompareNoCase(host, known) == 0) return true;
  return false;
}

// Interface ids {23170F69-40C1-278A-0000-00GG00II0000}.
constexpr GUID Make7zIid(BYTE group, BYTE id) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}
// Handler class ids {23170F69-40C1-278A-1000-000110xx0000}.
constexpr GUID Make7zHandlerClsid(BYTE formatId) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, formatId, 0x00, 0x00}};
}

inline constexpr GUID IID_ISequentialInStream = Make7zIid(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = Make7zIid(0x03, 0x02);
inline constexpr GUID IID_IInStream = Make7zIid(0x03, 0x03);
inline constexpr GUID IID_ISeekOutStream = Make7zIid(0x03, 0x04);
inline constexpr GUID IID_IStreamGetSize = Make7zIid(0x03, 0x06);
inline constexpr GUID IID_IProgress = Make7zIid(0x00, 0x05);
inline constexpr GUID IID_IRatioProgress = Make7zIid(0x04, 0x04);
inline constexpr GUID IID_ICompressCoder = Make7zIid(0x04, 0x05);
inline constexpr GUID IID_IInputProcessedSize = Make7zIid(0x04, 0x24);
inline constexpr GUID IID_ICryptoGetTextPassword = Make7zIid(0x05, 0x10);
inline constexpr GUID IID_ICryptoGetUpdatePassword = Make7zIid(0x05, 0x11);
inline constexpr GUID IID_IArchiveSetProperties = Make7zIid(0x06, 0x03);
inline constexpr GUID IID_IArchiveOpenCallback = Make7zIid(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = Make7zIid(0x06, 0x20);
inline constexpr GUID IID_IArchiveExtractCallbackMessage2 = Make7zIid(0x06, 0x22);
inline constexpr GUID IID_IArchiveOpenVolumeCallback = Make7zIid(0x06, 0x30);
inline constexpr GUID IID_IInArchiveGetStream = Make7zIid(0x06, 0x40);
inline constexpr GUID IID_IArchiveSetSubName = Make7zIid(0x06, 0x50);
inline constexpr GUID IID_IArchiveReader = Make7zIid(0x06, 0x60);
inline constexpr GUID IID_IArchiveOpenSeq = Make7zIid(0x06, 0x61);
inline constexpr GUID IID_IArchiveGetRawProps = Make7zIid(0x06, 0x70);
inline constexpr GUID IID_IArchiveUpdateCallback = Make7zIid(0x06, 0x80);
inline constexpr GUID IID_IArchiveUpdateCallback2 = Make7zIid(0x06, 0x82);
inline constexpr GUID IID_IArchiveWriter = Make7zIid(0x06, 0xA0);

// Handler class ids of the formats the callers name directly.
inline constexpr GUID CLSID_Handler7zLzh = Make7zHandlerClsid(0x06);
inline constexpr GUID CLSID_Handler7z7z = Make7zHandlerClsid(0x07);
inline constexpr GUID CLSID_Handler7zCab = Make7zHandlerClsid(0x08);
inline constexpr GUID CLSID_Handler7zNsis = Make7zHandlerClsid(0x09);
inline constexpr GUID CLSID_Handler7zXz = Make7zHandlerClsid(0x0C);
inline constexpr GUID CLSID_Handler7zUdf = Make7zHandlerClsid(0xE0);
inline constexpr GUID CLSID_Handler7zSplit = Make7zHandlerClsid(0xEA);

// Seek origins.
enum : UINT32 { kSeek7zSet = 0, kSeek7zCur = 1, kSeek7zEnd = 2 };

struct ISequentialInStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) = 0;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) = 0;
};

struct IInStream : ISequentialInStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) = 0;
};

struct ISeekOutStream : ISequentialOutStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(UINT64 newSize) = 0;
};

struct IStreamGetSize : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) = 0;
};

struct IRatioProgress : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetRatioInfo(const UINT64* inSize, const UINT64* outSize) = 0;
};

struct ICompressCoder : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Code(ISequentialInStream* in, ISequentialOutStream* out,
                                         const UINT64* inSize, const UINT64* outSize,
                                         IRatioProgress* progress) = 0;
};

struct IInputProcessedSize : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInStreamProcessedSize(UINT64* size) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) = 0;
};

struct ICryptoGetUpdatePassword : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword2(INT32* passwordIsDefined,
                                                           BSTR* password) = 0;
};

struct IArchiveSetProperties : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetProperties(const wchar_t* const* names,
                                                  const PROPVARIANT* values, UINT32 count) = 0;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* files, const UINT64* bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* files, const UINT64* bytes) = 0;
};

// askMode of GetStream and PrepareOperation.
enum : INT32 { kAsk7zExtract = 0, kAsk7zTest = 1, kAsk7zSkip = 2 };
// Operation results of SetOperationResult. The library reports more than the first four
// (newer builds name wrong passwords and truncation themselves).
enum : INT32 {
  kOpResult7zOk = 0,
  kOpResult7zUnsupportedMethod = 1,
  kOpResult7zDataError = 2,
  kOpResult7zCrcError = 3,
  kOpResult7zUnavailable = 4,
  kOpResult7zUnexpectedEnd = 5,
  kOpResult7zDataAfterEnd = 6,
  kOpResult7zIsNotArchive = 7,
  kOpResult7zHeadersError = 8,
  kOpResult7zWrongPassword = 9,
};

struct IArchiveExtractCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completed) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream** stream,
                                              INT32 askMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 askMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) = 0;
};

// What the library met outside any item during an extraction (asked of the extraction
// callback): a block that failed after its last file (kEventIndex7zBlockIndex, the block's
// number), with an operation result. Measured on the library: its one method is slot 3.
enum : UINT32 { kEventIndex7zNone = 0, kEventIndex7zInArcIndex = 1, kEventIndex7zBlockIndex = 2, kEventIndex7zOutArcIndex = 3 };
struct IArchiveExtractCallbackMessage2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ReportExtractResult(UINT32 indexType, UINT32 index, INT32 result) = 0;
};

struct IArchiveOpenVolumeCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetProperty(PROPID propId, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(const wchar_t* name, IInStream** stream) = 0;
};

struct IInArchiveGetStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialInStream** stream) = 0;
};

struct IArchiveSetSubName : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSubArchiveName(const wchar_t* name) = 0;
};

struct IArchiveReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(IInStream* stream, const UINT64* maxCheckStartPosition,
                                         IArchiveOpenCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID propId,
                                                PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices, UINT32 count, INT32 testMode,
                                            IArchiveExtractCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
};

// Offered by handlers that give some item properties as bytes (a WIM's reparse data). The data
// stays the handler's, valid while the archive is open.
struct IArchiveGetRawProps : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParent(UINT32 index, UINT32* parent, UINT32* parentType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRawProp(UINT32 index, PROPID propId, const void** data, UINT32* size,
                                               UINT32* propType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumRawProps(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRawPropInfo(UINT32 index, BSTR* name, PROPID* propId) = 0;
};

// Offered by handlers that read an archive in one pass from a stream that cannot seek (tar):
// the items then come out of Extract over all items, one after the other.
struct IArchiveOpenSeq : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OpenSeq(ISequentialInStream* stream) = 0;
};

struct IArchiveUpdateCallback2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completed) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUpdateItemInfo(UINT32 index, INT32* newData,
                                                      INT32* newProperties,
                                                      UINT32* indexInArchive) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID propId,
                                                PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialInStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolumeSize(UINT32 index, UINT64* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolumeStream(UINT32 index,
                                                    ISequentialOutStream** stream) = 0;
};

struct IArchiveWriter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE UpdateItems(ISequentialOutStream* stream, UINT32 count,
                                                IArchiveUpdateCallback2* callback) = 0;
};

// Item and archive property ids.
enum : PROPID {
  kProp7zMainSubfile = 1,
  kProp7zPath = 3,
  kProp7zExtension = 5,
  kProp7zIsFolder = 6,
  kProp7zSize = 7,
  kProp7zPackedSize = 8,
  kProp7zAttributes = 9,
  kProp7zCreationTime = 10,
  kProp7zLastAccessTime = 11,
  kProp7zLastWriteTime = 12,
  kProp7zSolid = 13,
  kProp7zEncrypted = 15,
  kProp7zCrc = 19,
  kProp7zIsAnti = 21,
  kProp7zMethod = 22,
  // The system the item was written on, as a text (VT_BSTR), in formats that keep it.
  kProp7zHostOs = 23,
  kProp7zComment = 28,
  kProp7zCharacteristics = 47,
  kProp7zSubFolders = 31,
  kProp7zSubFiles = 32,
  kProp7zOffset = 36,
  // Archive property: the blocks of packed data (a cabinet's folders, a 7z archive's folders).
  kProp7zNumBlocks = 38,
  // Archive property of the WIM handler (the first of its own ids): the images it read (VT_UI4).
  kProp7zWimImages = 0x10000,
  kProp7zPosixMode = 53,
  // Whether the item is a further stream of a file (VT_BOOL; a WIM's or NTFS image's).
  kProp7zIsAltStream = 63,
  // The target of a link member, as stored (VT_BSTR; empty or VT_EMPTY for other items).
  kProp7zSymLink = 54,
  kProp7zHardLink = 90,
  // A Windows reparse point's data (a raw property: IArchiveGetRawProps).
  kProp7zNtReparse = 89,
  // Archive properties after Open: what the handler found wrong while reading the headers.
  // Not listed by GetArchivePropertyInfo; asked for by id (VT_UI4, VT_EMPTY when not kept).
  kProp7zErrorFlags = 71,
  kProp7zWarningFlags = 72,
  // Archive properties: the handler's own words for an error or a warning (VT_BSTR), the bytes
  // the archive takes in its file (VT_UI8), and whether that size could not be told (VT_BOOL).
  kProp7zError = 55,
  kProp7zWarning = 73,
  kProp7zPhySize = 44,
  kProp7zPhySizeCantBeDetected = 85,
};

// Bits of kProp7zErrorFlags. Measured on the library with damaged archives (in brackets what
// `7z t` prints for the same file): a negative tar size or a zip count past its central
// directory sets kArcError7zHeaders ["Headers Error"], a cut tar or zip kArcError7zUnexpectedEnd
// ["Unexpected end of archive"], a zip without its first entry kArcError7zUnavailableStart.
// Data after the end of an archive sets no bit here (the console works it out from sizes).
enum : UINT32 {
  kArcError7zIsNotArchive = 1u << 0,
  kArcError7zHeaders = 1u << 1,
  kArcError7zEncryptedHeaders = 1u << 2,
  kArcError7zUnavailableStart = 1u << 3,
  kArcError7zUnconfirmedStart = 1u << 4,
  kArcError7zUnexpectedEnd = 1u << 5,
  kArcError7zDataAfterEnd = 1u << 6,
  kArcError7zUnsupportedMethod = 1u << 7,
  kArcError7zUnsupportedFeature = 1u << 8,
  kArcError7zDataError = 1u << 9,
  kArcError7zCrcError = 1u << 10,
};

// Handler property ids of GetHandlerProperty2.
enum : PROPID {
  kHandler7zName = 0,
  kHandler7zClassId = 1,
  kHandler7zExtensions = 2,
  kHandler7zAddExtensions = 3,
  kHandler7zUpdate = 4,
  kHandler7zKeepName = 5,
  kHandler7zStartSignature = 6,
};

// Entries of the library, bound by name.
typedef HRESULT (*Func7zCreateObject)(const GUID* classId, const GUID* iid, void** object);
typedef HRESULT (*Func7zGetNumberOfFormats)(UINT32* count);
typedef HRESULT (*Func7zGetHandlerProperty2)(UINT32 formatIndex, PROPID propId,
                                             PROPVARIANT* value);
typedef HRESULT (*Func7zGetMethodProperty)(UINT32 methodIndex, PROPID propId, PROPVARIANT* value);
typedef HRESULT (*Func7zGetNumberOfMethods)(UINT32* count);
