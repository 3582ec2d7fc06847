// The layout tables of the archiver's dialogs, in client pixels: one per dialog class, written
// into by the resizable dialogs and shared by the dialogs that share a layout.
#pragma once

#include <vector>

#include "EzDlg.h"

LayoutTable& CompressCompactTable();   // compress dialog (134), advanced options hidden
LayoutTable& CompressExpandedTable();  // the same, advanced options shown
LayoutTable& ExtractTable();          // extract (130), resizable, with the folder tree
LayoutTable& DuplicateTable();         // add-duplicate (158) and overwrite (133) questions
LayoutTable& AddErrorTable();          // unreadable file while adding (157)
LayoutTable& SfxOptionTable();         // self-extractor options (163)
LayoutTable& EncryptTable();           // archive password (135)
LayoutTable& ConvertSfxTable();        // convert to a self-extractor (143)
LayoutTable& BlockedFileTable();       // blocked file type (159)
LayoutTable& PasswordTable();          // password of an encrypted archive (132)
LayoutTable& ErrorResultTable();       // failed entries of an operation (153)
LayoutTable& ArchiveProgressTable();   // compress (136) and extract (131) progress
LayoutTable& AddProgressTable();       // disk scan while adding (156)
LayoutTable& OpenProgressTable();      // opening an archive (144)
LayoutTable& UpdateOfferTable();       // newer version (152)

// Every dialog built from a table so far, for the tests and the screenshot program.
struct DialogTemplate {
  const char* name;
  int dialogId;
  const wchar_t* captionKey;
  LayoutTable& (*table)();
};
const std::vector<DialogTemplate>& DialogTemplates();
