// The stub's one road from an archive item's path to a disk path. The same policy as the
// installed program's: no item lands outside the target folder.
#pragma once

#include "core/Containers.h"

enum class ESfxPathVerdict {
  kOk,
  kRefused,  // a ".." component, a file without a name, or a link on the way
  kTooLong,  // longer than the stub's path buffers
};

// Joins the target folder ('/'-separated) and the item's path ('\' or '/' separated): a drive
// letter, leading separators, empty and "." components are dropped; any ".." refuses the item;
// '"', '*', '<', '>', '?' and '|' become '_'. A folder item that reduces to nothing is the
// folder itself; a file item without a name is refused. An existing step between the folder
// and the item that is a link refuses the item, and so does a folder item that is a link.
ESfxPathVerdict SfxItemToDiskPath(const WChar *folder, const WChar *item, bool isFolder, UString &out);

// Whether a symbolic link at path (below folder) to target (its stored bytes) stays inside
// folder: a relative target that, read from the link's own folder, never climbs above folder,
// and no ".." after a name (that name may be a link leading elsewhere).
bool SfxLinkStaysInside(const WChar *folder, const UString &path, const char *target);
