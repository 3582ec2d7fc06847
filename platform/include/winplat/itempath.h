// The one place where an archive item's path becomes a disk path. Every reader and back end
// goes through it, so that no entry is ever written outside its target folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace winplat {

enum class ItemPathVerdict {
  kOk,
  kRefused,  // a ".." component, a file without a name, or a link on the way
  kTooLong,  // the joined path does not fit the caller's limit
};

// Joins folder (a disk path with '/', or empty for a path relative to nothing) and the item's
// archive path ('\' or '/' separated). stripPrefix, when the item starts with it as whole
// components (case counts; either separator), is taken off the front first.
// The policy: a drive letter, leading separators, empty and "." components are dropped; any
// ".." component refuses the item (it is never "repaired" into a different name). A folder item
// whose name reduces to nothing is the folder itself (*out = folder: nothing to make); a file
// item without a name is refused. maxChars bounds the result (terminator not counted; 0: no
// bound). With a non-empty folder, every existing step between the folder and the item that
// is a link refuses the item too, and so does the item itself when it is a folder and a link.
ItemPathVerdict ItemToDiskPath(std::wstring_view folder, std::wstring_view item, std::wstring_view stripPrefix,
                               bool isFolder, size_t maxChars, std::wstring* out);

// Whether an existing step of path below folder is a link (withLast: path itself too). A write
// through such a step would land wherever the link points.
bool LinkOnTheWay(std::wstring_view folder, std::wstring_view path, bool withLast);

// Whether path lies inside folder as plain text (no "..", after folder and a separator).
bool IsInsideFolder(std::wstring_view folder, std::wstring_view path);

}  // namespace winplat
