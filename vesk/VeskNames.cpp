#include "VeskNames.h"

const wchar_t* VeskFormatName(VeskFormat format) {
  static const wchar_t* const kNames[] = {
      L"Zip", L"Alz", L"Alz(second vol)", L"Lzh", L"Rar", L"Rar(second vol)", L"7z",
      L"7z(split)", L"7z(broken)", L"Tar", L"Cab", L"Iso", L"Udf", L"Udf(broken)", L"Split",
      L"Bond", L"Gzip", L"Bzip2", L"Nsis", L"BlakHole", L"Egg", L"Unknown??", L"XZ", L"WIM",
      L"FreeArc", L"Z", L"Arj"};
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
    case 0: return L"Store";
    case 8: return L"Deflate";
    case 9: return L"Deflate64";
    case 12: return L"Bzip2";
    case 14: return L"LZMA";
    case 96: return L"JPEG";
    case 98: return L"PPMD";
    case 99: return L"AES";
    case 300: return L"Fuse";
    case 301: return L"Fuse2";
    case 302: return L"AZO";
    case 303: return L"Compress";
    default: break;
  }
  if (method >= 400 && method <= 404) return kRar[method - 400];
  if (method >= 500 && method <= 507) return kOutside[method - 500];
  if (method >= 600 && method <= 611) return kLzh[method - 600];
  if (method >= 715 && method <= 721) return kLzx[method - 715];
  if (method >= 801 && method <= 804) return kArj[method - 801];
  return L"Unknown";
}

const wchar_t* VeskEncryptionName(int code) {
  switch (code) {
    case 0: return L"";
    case 1: case 5: return L"ZipCrypto";
    case 2: case 6: return L"AES128";
    case 3: return L"AES192";
    case 4: case 7: return L"AES256";
    case 8: return L"RAR";
    case 9: return L"Garble";
    default: return L"Unknown";
  }
}
