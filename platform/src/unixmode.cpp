#include "winplat/unixmode.h"

#include <sys/stat.h>

#include "winplat/text.h"

namespace winplat {

bool GetUnixMode(const std::wstring& path, unsigned* mode) {
  struct stat st;
  if (!mode || stat(WideToUtf8(path).c_str(), &st) != 0) return false;
  *mode = static_cast<unsigned>(st.st_mode);
  return true;
}

}  // namespace winplat
