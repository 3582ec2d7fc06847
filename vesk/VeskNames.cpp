#include "VeskNames.h"

const wchar_t* VeskFormatName(VeskFormat format) {
  static const wchar_t* const kNames[] = {
      L"Zip", L"Alz", L"Alz(second vol)", L"Lzh", L"Rar", L"Rar(second vol)", L"7z",
      L"7z(split)", L"7z(broken)", L"Tar", L"Cab", L"Iso", L"Udf", L"Udf(broken)", L"Split",
      L"Bond", L"Gzip", L"Bzip2", L"Nsis", L"BlakHole", L"Egg", L"Unknown??", L"XZ", L"WIM",
      L"FreeArc", L"Z", L"Arj", L"Tar"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == VESK_FMT_TAR_COMPRESSED + 1);
  if (format >= 0 && format < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
    return kNames[format];
  switch (format) {
    case VESK_FMT_UNKNOWN: return L"Unknown";
    case VESK_FMT_SIT: return L"SIT";
    case VESK_FMT_BPE: return L"BPE";
    case VESK_FMT_NULL: return L"NULL";
    case VESK_FMT_RIFF: return L"RIFF";
    case VESK_FMT_EXE: return L"EXE";
    default: return L"Unknown??";
  }
}

const wchar_t* VeskMethodName(int method) {
  static const wchar_t* const kLzx[] = {L"LZX:15", L"LZX:16", L"LZX:17", L"LZX:18",
                                        L"LZX:19", L"LZX:20", L"LZX:21"};
  static const wchar_t* const kRar[] = {L"RAR15", L"RAR20", L"RAR26", L"RAR29", L"RAR36"};
  static const wchar_t* const kOutside[] = {L"MSZip", L"LHA", L"LZMA2", L"BCJ",
                                            L"BCJ2", L"LZX", L"LZX(WIM)", L"QUANTUM"};
  static const wchar_t* const kLzh[] = {L"-lh0-", L"-lh1-", L"-lh2-", L"-lh3-",
                                        L"-lh4-", L"-lh5-", L"-lh6-", L"-lh7-",
                                        L"-lzs-", L"-lz5-", L"-lz4-", L"-lhd-"};
  static const wchar_t* const kArj[] = {L"Arj(M1)", L"Arj(M2)", L"Arj(M3)", L"Arj(M4)"};
  switch (method) {
    case VESK_METHOD_STORE: return L"Store";
    case VESK_METHOD_DEFLATE: return L"Deflate";
    case VESK_METHOD_DEFLATE64: return L"Deflate64";
    case VESK_METHOD_BZIP2: return L"Bzip2";
    case VESK_METHOD_LZMA: return L"LZMA";
    case VESK_METHOD_JPEG: return L"JPEG";
    case VESK_METHOD_PPMD: return L"PPMD";
    case VESK_METHOD_AES: return L"AES";
    case VESK_METHOD_FUSE: return L"Fuse";
    case VESK_METHOD_FUSE2: return L"Fuse2";
    case VESK_METHOD_AZO: return L"AZO";
    case VESK_METHOD_COMPRESS: return L"Compress";
    default: break;
  }
  if (method >= VESK_METHOD_RAR_FIRST && method <= VESK_METHOD_RAR_LAST) return kRar[method - VESK_METHOD_RAR_FIRST];
  if (method >= VESK_METHOD_OUTSIDE_FIRST && method <= VESK_METHOD_OUTSIDE_LAST)
    return kOutside[method - VESK_METHOD_OUTSIDE_FIRST];
  if (method >= VESK_METHOD_LZH_FIRST && method <= VESK_METHOD_LZH_LAST) return kLzh[method - VESK_METHOD_LZH_FIRST];
  if (method >= VESK_METHOD_LZX_FIRST && method <= VESK_METHOD_LZX_LAST) return kLzx[method - VESK_METHOD_LZX_FIRST];
  if (method >= VESK_METHOD_ARJ_FIRST && method <= VESK_METHOD_ARJ_LAST) return kArj[method - VESK_METHOD_ARJ_FIRST];
  return L"Unknown";
}

const wchar_t* VeskEncryptionName(int code) {
  switch (code) {
    case VESK_ENC_NONE: return L"";
    case VESK_ENC_ZIPCRYPTO: case VESK_ENC_ZIPCRYPTO_KEPT: return L"ZipCrypto";
    case VESK_ENC_AES128: case VESK_ENC_AES128_KEPT: return L"AES128";
    case VESK_ENC_AES192: return L"AES192";
    case VESK_ENC_AES256: case VESK_ENC_AES256_KEPT: return L"AES256";
    case VESK_ENC_RAR: return L"RAR";
    case VESK_ENC_GARBLE: return L"Garble";
    default: return L"Unknown";
  }
}
