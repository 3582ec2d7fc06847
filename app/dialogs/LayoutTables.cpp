/*
 * Holds each dialog's control layout as a static table inside its function. Each table is built on
 * its first call and handed out by non-const reference, so every caller of one function, and every
 * template naming it, works on the same rows. The compress dialog has two tables built from one
 * constant row list: the compact one copies the list unchanged, and the expanded one copies it and
 * then overrides the places in its own array. The add and open progress tables come from one
 * helper and differ only in their text key. DialogTemplates ties a name, a dialog id and a caption
 * key to each table function.
 */
#include "LayoutTables.h"

namespace {

using K = ControlKind;

// The compress dialog's rows in their compact places; the expanded layout moves the advanced
// rows into view and the buttons below them.
const LayoutTable& CompressRows() {
  // These base rows are const and are never handed out directly. The compact and expanded tables
  // each take their own copy, so writing into one leaves the other and this list untouched. The
  // rows with x -1 and a zero size get real places only from the expanded table's override list.
  // Each table in this file begins with row 222 at 0,0.
  static const LayoutTable rows = {
      {222, K::Static, nullptr, 0, 0, 615, 381, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 533, 12, 70, 20, 0},
      {1122, K::Static, L"FILE_ARCH_TXT02", 468, 34, 60, 20, 0},
      {1057, K::Static, nullptr, 528, 34, 70, 20, 0},
      {1032, K::Tree, nullptr, 10, 54, 120, 200, 0},
      {1033, K::FileList, nullptr, 134, 54, 471, 200, 0},
      {1034, K::Button, L"COMMON_BTN_NEWFOLDER", 134, 261, 88, 24, 0},
      {1035, K::Button, L"COMMON_BTN_ADD", 469, 261, 66, 24, 0},
      {1036, K::Button, L"COMMON_BTN_DELETE", 539, 261, 66, 24, 0},
      {1123, K::Static, L"FILE_ARCH_TXT01", 11, 303, 94, 20, 0},
      {1030, K::FileNameEdit, nullptr, 134, 301, 425, 20, 0},
      {1031, K::Button, L"...", 563, 301, 27, 20, 0},
      {1240, K::Static, L"FILE_ARCH_ADVN_TXT09", -1, 0, 0, 0, 0},
      {1239, K::DropList, nullptr, -1, 0, 0, 0, 0},
      {1124, K::Static, L"FILE_ARCH_ADVN_TXT01", -1, 0, 0, 0, 0},
      {1037, K::DropList, nullptr, -1, 0, 0, 0, 0},
      {1038, K::DropList, nullptr, -1, 0, 0, 0, 0},
      {1126, K::Static, L"FILE_ARCH_ADVN_TXT03", -1, 0, 0, 0, 0},
      {1053, K::DropList, nullptr, -1, 0, 0, 0, 0},
      {1127, K::Static, L"FILE_ARCH_ADVN_TXT04", -1, 0, 0, 0, 0},
      {1041, K::DropList, nullptr, -1, 0, 0, 0, 0},
      {1128, K::Static, L"FILE_ARCH_ADVN_TXT05", -1, 0, 0, 0, 0},
      {1125, K::Static, L"FILE_ARCH_ADVN_TXT02", -1, 0, 0, 0, 0},
      {1039, K::DropList, nullptr, -1, 0, 0, 0, 0},
      {1241, K::Check, L"FILE_ARCH_ADVN_CHK01", -1, 0, 0, 0, 0},
      {1180, K::Separator, nullptr, 10, 335, 595, 1, 0},
      {1028, K::Button, L"COMMON_BTN_SHOW", 10, 346, 102, 24, 0},
      {1029, K::Button, L"COMMON_BTN_ENCRYPT", 115, 346, 79, 24, 0},
      {1238, K::Button, L"COMMON_BTN_SFX", 197, 346, 102, 24, 0},
      {1, K::DefaultButton, L"COMMON_BTN_COMPRESS", 394, 346, 119, 24, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 517, 346, 88, 24, 0},
      {1184, K::DropCombo, nullptr, -1, 0, 0, 0, 0},
      {1054, K::DropList, nullptr, -1, 0, 0, 0, 0},
  };
  return rows;
}

// Each Place overrides one row's position and size. The row's kind, text key and last field stay
// as CompressRows gives them.
struct Place {
  int id, x, y, cx, cy;
};

}  // namespace

LayoutTable& CompressCompactTable() {
  // Copied from the base rows once, on the first call. Later writes through the returned reference
  // stay in this copy only.
  static LayoutTable table = CompressRows();
  return table;
}

LayoutTable& CompressExpandedTable() {
  // Row 222 keeps the compact size; the dialog's smallest size makes it large enough.
  static LayoutTable table = [] {
    // Starts from the constant base rows, not from the compact table, so anything written into the
    // compact table never reaches the expanded one.
    LayoutTable rows = CompressRows();
    // Example: the buttons 1028, 1029, 1238, 1 and 2 move from y 346 to 442, and the separator
    // 1180 moves from 335 to 431. That is 96 pixels each, which makes room for the three rows of
    // advanced controls at y 335 to 391. Rows 1184 and 1037 get the same place, and so do rows
    // 1054 and 1053.
    const Place expanded[] = {
        {1240, 11, 339, 120, 20}, {1239, 134, 335, 100, 20}, {1124, 275, 339, 120, 20}, {1037, 396, 335, 145, 20},
        {1038, 545, 335, 60, 20}, {1126, 11, 365, 120, 20},  {1053, 134, 361, 100, 20}, {1127, 275, 365, 120, 20},
        {1041, 396, 361, 100, 20}, {1128, 506, 365, 100, 20}, {1125, 11, 391, 120, 20}, {1039, 134, 387, 100, 20},
        {1241, 276, 390, 200, 20}, {1180, 10, 431, 595, 1},   {1028, 10, 442, 102, 24}, {1029, 115, 442, 79, 24},
        {1238, 197, 442, 102, 24}, {1, 394, 442, 119, 24},    {2, 517, 442, 88, 24},    {1184, 396, 335, 145, 20},
        {1054, 134, 361, 100, 20},
    };
    // Every row whose id matches is overwritten, because the inner loop does not stop at the first
    // match. An id that no row has changes nothing. Only x, y, cx and cy are replaced.
    for (const Place& place : expanded) {
      for (LayoutRow& row : rows) {
        if (row.id != place.id) continue;
        row.x = place.x;
        row.y = place.y;
        row.cx = place.cx;
        row.cy = place.cy;
      }
    }
    return rows;
  }();
  return table;
}

LayoutTable& ExtractTable() {
  // Handed out by non-const reference, so whatever one caller writes into these rows is what the
  // next caller of ExtractTable reads.
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 626, 440, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 540, 13, 70, 20, 0},
      {1144, K::Static, L"COMP_EXTR_TXT01", 20, 48, 115, 20, 0},
      {1250, K::DropCombo, nullptr, 139, 45, 433, 20, 0},
      {1032, K::Tree, nullptr, 139, 76, 434, 171, 0},
      {1012, K::Check, L"COMP_EXTR_CHK01", 139, 262, 337, 20, 0},
      {1249, K::Button, L"COMMON_BTN_NEWFOLDER", 486, 257, 86, 22, 0},
      {1145, K::Static, L"COMP_EXTR_TXT02", 20, 294, 115, 20, 0},
      {1013, K::Radio, L"COMP_EXTR_RDO1", 139, 292, 125, 20, 0},
      {1014, K::Radio, L"COMP_EXTR_RDO2", 266, 292, 340, 20, 0},
      {1146, K::Static, L"COMP_EXTR_TXT03", 20, 321, 115, 20, 0},
      {1005, K::DropList, nullptr, 139, 317, 233, 20, 0},
      {1147, K::Static, L"COMP_EXTR_TXT04", 20, 350, 115, 20, 0},
      {1006, K::Check, L"COMP_EXTR_CHK02", 139, 348, 467, 20, 0},
      {1007, K::Check, L"COMP_EXTR_CHK03", 139, 370, 467, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 434, 403, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 527, 403, 86, 22, 0},
  };
  return table;
}

// Two templates use this one table, add-duplicate and overwrite, so both dialogs read and write
// the same rows. A change to a place here moves the control in both dialogs.
LayoutTable& DuplicateTable() {
  // The keys are the add-duplicate dialog's; the overwrite dialog sets its own three.
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 391, 430, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 321, 13, 54, 20, 0},
      {1150, K::Static, L"EDIT_ADDD_DUPL_DES01", 20, 30, 351, 40, 0},
      {1024, K::Static, nullptr, 20, 78, 351, 20, 1},
      {1183, K::Group, nullptr, 20, 109, 351, 179, 0},
      {1148, K::Static, L"COMP_EXTR_DUPL_TXT01", 44, 128, 303, 20, 1},
      {1021, K::Static, nullptr, 44, 157, 303, 20, 0},
      {1022, K::Static, nullptr, 44, 172, 303, 20, 0},
      {1149, K::Static, L"EDIT_ADDD_DUPL_TXT01", 44, 214, 303, 20, 1},
      {1023, K::Static, nullptr, 44, 243, 303, 20, 0},
      {1025, K::Static, nullptr, 44, 258, 303, 20, 0},
      {1002, K::Radio, L"COMP_EXTR_DUPL_RDO01", 20, 311, 351, 20, 0},
      {1003, K::Radio, L"COMP_EXTR_DUPL_RDO02", 20, 333, 351, 20, 0},
      {1008, K::Radio, L"EDIT_ADDD_DUPL_RDO01", 20, 355, 351, 20, 0},
      {1026, K::Check, L"COMP_EXTR_DUPL_CHK01", 20, 399, 167, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 189, 395, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 282, 395, 86, 22, 0},
  };
  return table;
}

LayoutTable& AddErrorTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 380, 136, 0},
      {1016, K::Static, nullptr, 20, 23, 340, 20, 0},
      {1138, K::Static, L"EDIT_ADDD_ERRO_DES01", 20, 50, 340, 38, 0},
      {1205, K::DefaultButton, L"COMMON_BTN_YES", 54, 104, 86, 22, 0},
      {1206, K::Button, L"COMMON_BTN_YES_ALL", 147, 104, 86, 22, 0},
      {1207, K::Button, L"COMMON_BTN_NO", 240, 104, 86, 22, 0},
  };
  return table;
}

LayoutTable& SfxOptionTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 365, 222, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 283, 12, 70, 20, 0},
      {1042, K::Check, L"FILE_ARCH_EXEM_CHK01", 14, 40, 171, 20, 0},
      {1131, K::Static, L"FILE_ARCH_EXEM_TXT01", 35, 77, 105, 20, 0},
      {1243, K::Edit, nullptr, 144, 75, 207, 20, 0},
      {1071, K::Check, L"FILE_ARCH_EXEM_CHK02", 35, 112, 159, 20, 0},
      {1135, K::Static, L"FILE_ARCH_EXEM_TXT02", 35, 136, 100, 20, 0},
      {1247, K::ReadOnlyEdit, nullptr, 144, 134, 173, 20, 0},
      {1015, K::Button, L"...", 325, 134, 27, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 173, 187, 88, 24, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 266, 187, 88, 24, 0},
  };
  return table;
}

LayoutTable& EncryptTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 320, 234, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 244, 12, 70, 20, 0},
      {1132, K::Static, L"FILE_ARCH_ENCR_TXT01", 14, 53, 113, 20, 0},
      {1000, K::PasswordEdit, nullptr, 129, 48, 179, 20, 0},
      {1133, K::Static, L"FILE_ARCH_ENCR_TXT02", 14, 82, 113, 20, 0},
      {1050, K::PasswordEdit, nullptr, 129, 77, 179, 20, 0},
      {1001, K::Check, L"FILE_ARCH_ENCR_CHK01", 129, 106, 177, 20, 0},
      {1134, K::Static, L"FILE_ARCH_ENCR_TXT03", 14, 139, 113, 20, 0},
      {1040, K::DropList, nullptr, 129, 136, 179, 20, 0},  // as wide as the edits: "ZipCrypto (compatible)" whole
      {1228, K::Check, L"FILE_ARCH_ENCR_CHK02", 14, 168, 170, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 128, 199, 88, 24, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 221, 199, 88, 24, 0},
  };
  return table;
}

LayoutTable& ConvertSfxTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 391, 289, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 305, 13, 70, 20, 0},
      {1154, K::Static, L"COMP_EXEM_TXT01", 20, 22, 305, 20, 0},
      {1074, K::ReadOnlyEdit, nullptr, 20, 43, 317, 20, 0},
      {1076, K::Button, L"...", 344, 43, 27, 20, 0},
      {1180, K::Separator, nullptr, 20, 79, 351, 1, 0},
      {1131, K::Static, L"COMP_EXEM_TXT02", 20, 95, 105, 20, 0},
      {1047, K::Edit, nullptr, 129, 93, 242, 20, 0},
      {1135, K::Static, L"COMP_EXEM_TXT03", 20, 124, 105, 20, 0},
      {1069, K::Edit, nullptr, 129, 122, 207, 20, 0},
      {1070, K::Button, L"...", 344, 122, 27, 20, 0},
      {1181, K::Separator, nullptr, 20, 155, 351, 1, 0},
      {1071, K::Check, L"COMP_EXEM_CHK01", 20, 173, 351, 20, 0},
      {1155, K::Static, L"COMP_EXEM_TXT04", 20, 197, 105, 20, 0},
      {1072, K::ReadOnlyEdit, nullptr, 129, 195, 207, 20, 0},
      {1073, K::Button, L"...", 344, 195, 27, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 202, 254, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 295, 254, 86, 22, 0},
  };
  return table;
}

LayoutTable& BlockedFileTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 468, 152, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 398, 13, 55, 20, 0},
      {1016, K::Static, nullptr, 20, 35, 428, 19, 0},
      {1150, K::Static, L"COMP_EXTR_EXCL_DES01", 20, 65, 438, 34, 0},
      {1210, K::Check, L"COMP_EXTR_EXCL_CHK01", 20, 126, 252, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_YES", 274, 120, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_NO", 372, 120, 86, 22, 0},
  };
  return table;
}

LayoutTable& PasswordTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 316, 208, 0},
      {1153, K::Static, L"COMP_EXTR_PSWD_TXT01", 14, 17, 288, 20, 0},
      {1019, K::Static, nullptr, 14, 46, 288, 20, 1},
      {1152, K::Static, L"COMP_EXTR_PSWD_TXT02", 14, 85, 288, 20, 0},
      {1000, K::PasswordEdit, nullptr, 14, 106, 288, 20, 0},
      {1001, K::Check, L"COMP_EXTR_PSWD_CHK01", 14, 135, 288, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 69, 174, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 162, 174, 86, 22, 0},
  };
  return table;
}

LayoutTable& ErrorResultTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 592, 351, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 505, 12, 70, 20, 0},
      {1138, K::Static, L"WORK_RSLT_ERRO_DES01", 14, 35, 300, 20, 0},
      {1177, K::Static, nullptr, 14, 56, 300, 20, 0},
      {1033, K::List, nullptr, 14, 76, 568, 231, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 495, 317, 88, 24, 0},
  };
  return table;
}

// The archive-progress (136) and extract-progress (131) templates share this table and differ only
// in dialog id; neither has a caption key.
LayoutTable& ArchiveProgressTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 510, 214, 0},
      {1058, K::Static, nullptr, 20, 18, 470, 20, 0},
      {1135, K::Static, L"FILE_ARCH_PROG_TXT01", 20, 46, 61, 20, 0},
      {1016, K::Static, nullptr, 83, 46, 407, 20, 0},
      {1136, K::Static, L"FILE_ARCH_PROG_TXT02", 20, 81, 61, 20, 0},
      {1017, K::Static, nullptr, 83, 81, 75, 20, 0},
      {1137, K::Static, L"FILE_ARCH_PROG_TXT03", 160, 81, 61, 20, 0},
      {1018, K::Static, nullptr, 223, 81, 75, 20, 0},
      {1020, K::StaticRight, nullptr, 420, 81, 70, 20, 0},
      {1009, K::Progress, nullptr, 20, 101, 470, 16, 0},
      {1019, K::Static, nullptr, 20, 124, 470, 20, 0},
      {1192, K::Static, L"FILE_ARCH_PROG_TXT04", 20, 185, 96, 20, 0},
      {1010, K::DropList, nullptr, 118, 180, 101, 20, 0},
      {1004, K::Button, L"COMMON_BTN_PAUSE", 311, 179, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 404, 179, 86, 22, 0},
  };
  return table;
}

namespace {
// The add and open progress dialogs: one line of text, a bar and Cancel.
LayoutTable SmallProgressRows(const wchar_t* key) {
  // Returned by value, so each caller gets its own rows. The key pointer is stored as given, and
  // both callers pass string literals, which live for the whole program.
  return {
      {222, K::Static, nullptr, 0, 0, 360, 126, 0},
      {1138, K::Static, key, 20, 24, 320, 20, 0},
      {1009, K::Progress, nullptr, 20, 48, 320, 16, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 137, 91, 86, 22, 0},
  };
}
}  // namespace

LayoutTable& AddProgressTable() {
  // Same rows as the open progress table, except for the text key of row 1138.
  static LayoutTable table = SmallProgressRows(L"EDIT_ADDD_PROG_DES01");
  return table;
}

LayoutTable& OpenProgressTable() {
  static LayoutTable table = SmallProgressRows(L"FILE_OPEN_PROG_DES01");
  return table;
}

LayoutTable& UpdateOfferTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 332, 116, 0},
      {1150, K::StaticCenter, L"HELP_DES02", 20, 35, 292, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_UPDATE", 73, 80, 87, 24, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 171, 80, 87, 24, 0},
  };
  return table;
}

// Each entry holds a table function rather than a table, so a table is only built when someone
// calls that function. Three entries, add-error, archive-progress and extract-progress, carry no
// caption key.
const std::vector<DialogTemplate>& DialogTemplates() {
  // Every name differs, but the table functions repeat: overwrite and add-duplicate both point at
  // DuplicateTable, and archive-progress and extract-progress both point at ArchiveProgressTable,
  // so those pairs share rows.
  static const std::vector<DialogTemplate> templates = {
      {"compress", 134, L"FILE_ARCH_TTL01", CompressCompactTable},
      {"compress-expanded", 134, L"FILE_ARCH_TTL01", CompressExpandedTable},
      {"extract", 130, L"COMP_EXTR_TTL01", ExtractTable},
      {"add-duplicate", 158, L"COMP_EXTR_DUPL_TTL01", DuplicateTable},
      {"add-error", 157, nullptr, AddErrorTable},
      {"sfx-options", 163, L"FILE_ARCH_EXEM_TTL01", SfxOptionTable},
      {"encrypt", 135, L"FILE_ARCH_ENCR_TTL01", EncryptTable},
      {"convert-sfx", 143, L"COMP_EXEM_TTL01", ConvertSfxTable},
      {"overwrite", 133, L"COMP_EXTR_DUPL_TTL01", DuplicateTable},
      {"blocked-file", 159, L"COMP_EXTR_EXCL_TTL01", BlockedFileTable},
      {"password", 132, L"COMP_EXTR_PSWD_TTL01", PasswordTable},
      {"error-result", 153, L"WORK_RSLT_ERRO_TTL01", ErrorResultTable},
      {"archive-progress", 136, nullptr, ArchiveProgressTable},
      {"extract-progress", 131, nullptr, ArchiveProgressTable},
      {"add-progress", 156, L"EDIT_ADDD_PROG_TTL01", AddProgressTable},
      {"open-progress", 144, L"FILE_OPEN_PROG_TTL01", OpenProgressTable},
      {"update-offer", 152, L"HELP_TTL01", UpdateOfferTable},
  };
  return templates;
}
