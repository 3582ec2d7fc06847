#include "SfxItemPath.h"

#include <sys/stat.h>

#include "SfxErrors.h"
#include "core/SfxOs.h"

namespace {

bool IsLink(const UString &path) {
  struct stat st;
  const AString os = SfxToOsPath(path);
  return lstat(os, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

ESfxPathVerdict SfxItemToDiskPath(const WChar *folder, const WChar *item, bool isFolder, UString &out) {
  UString base(folder != nullptr ? folder : u"");
  while (base.Length() > 1 && base.Back() == u'/') base = base.Left(base.Length() - 1);

  CObjectVector<UString> parts;
  UString part;
  const WChar *p = item != nullptr ? item : u"";
  // A drive letter at the front names nothing here.
  if (((p[0] >= u'a' && p[0] <= u'z') || (p[0] >= u'A' && p[0] <= u'Z')) && p[1] == u':') p += 2;
  for (;; p++) {
    const WChar c = *p;
    if (c == 0 || c == u'/' || c == u'\\') {
      if (part == UString(u"..")) return ESfxPathVerdict::kRefused;
      if (!part.IsEmpty() && !(part == UString(u"."))) parts.Add(part);
      part.Empty();
      if (c == 0) break;
      continue;
    }
    const bool reserved = c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'?' || c == u'|';
    part += reserved ? u'_' : c;
  }
  if (parts.IsEmpty()) {
    if (!isFolder) return ESfxPathVerdict::kRefused;
    out = base;
    return ESfxPathVerdict::kOk;
  }

  UString path = base;
  for (int i = 0; i < parts.Size(); i++) {
    if (!path.IsEmpty() && path.Back() != u'/') path += u'/';
    path += parts[i];
    if (path.Length() >= kSfxPathMax) return ESfxPathVerdict::kTooLong;
    // Steps below the folder that are links would carry the write elsewhere; a file item that
    // is itself a link is replaced, never written through, by its creation.
    const bool last = i == parts.Size() - 1;
    if (!base.IsEmpty() && (!last || isFolder) && IsLink(path)) return ESfxPathVerdict::kRefused;
  }
  out = path;
  return ESfxPathVerdict::kOk;
}

bool SfxLinkStaysInside(const WChar *folder, const UString &path, const char *target) {
  UString base(folder != nullptr ? folder : u"");
  while (base.Length() > 1 && base.Back() == u'/') base = base.Left(base.Length() - 1);
  if (base.IsEmpty() || path.Length() <= base.Length() || path[base.Length()] != u'/') return false;
  if (target == nullptr || target[0] == 0 || target[0] == '/') return false;
  int depth = 0;
  for (int i = base.Length() + 1; i < path.Length(); i++)
    if (path[i] == u'/') depth++;
  bool named = false;
  for (const char *p = target; *p != 0;) {
    const char *end = p;
    while (*end != 0 && *end != '/') end++;
    const size_t n = (size_t)(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      if (named || depth == 0) return false;
      depth--;
    } else if (n != 0 && !(n == 1 && p[0] == '.')) {
      named = true;
    }
    p = *end != 0 ? end + 1 : end;
  }
  return true;
}
