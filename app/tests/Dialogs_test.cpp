// Dialogs built from their layout tables: every control where its row puts it, hidden rows
// hidden, kept sizes kept, the message font with bold where asked, texts by key, help links.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSizeGrip>

#include "EzDlg.h"
#include "HyperlinkStatic.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "PathUtil.h"
#include "RegistryKey.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {

TEST(EzDlg, EveryTableLaysOutEveryRow) {
  ASSERT_FALSE(DialogTemplates().empty());
  for (const DialogTemplate& entry : DialogTemplates()) {
    SCOPED_TRACE(entry.name);
    LayoutTable& table = entry.table();
    CEzDlg dialog(entry.dialogId, entry.captionKey, table);
    int rows222 = 0;
    for (const LayoutRow& row : table) {
      SCOPED_TRACE(row.id);
      if (row.id == kClientAreaId) {
        ++rows222;
        EXPECT_EQ(dialog.size(), QSize(row.cx, row.cy));
        continue;
      }
      QWidget* control = dialog.Control(row.id);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(control->parentWidget(), &dialog);
      EXPECT_EQ(control->objectName(), QString::number(row.id));
      if (row.x == -1) {
        EXPECT_TRUE(control->isHidden());
      } else {
        // The help link has nowhere to go while no help address is configured: not shown.
        EXPECT_EQ(control->isHidden(), row.id == kHelpLinkId);
        EXPECT_EQ(control->geometry(), QRect(row.x, row.y, row.cx, row.cy));
      }
      // The message font, bold where the row asks; a long text may get a narrower or smaller face.
      EXPECT_EQ(control->font().bold(), (row.bold & 1) != 0);
      EXPECT_EQ(control->font().family(), dialog.NormalFont().family());
      EXPECT_LE(control->font().pointSizeF(), dialog.NormalFont().pointSizeF());
    }
    EXPECT_EQ(rows222, 1);
    // Text keys are replaced by the language's texts; literal texts stay.
    for (const LayoutRow& row : table) {
      if (!row.key || row.id == kClientAreaId) continue;
      const QString expected = KeyQText(row.key);
      if (auto* label = dialog.ControlAs<QLabel>(row.id)) {
        EXPECT_EQ(label->text(), expected) << row.id;
      } else if (auto* button = dialog.ControlAs<QAbstractButton>(row.id)) {
        EXPECT_EQ(button->text(), expected) << row.id;
      }
    }
  }
}

TEST(LayoutTables, CompressLayoutsShareTheirRows) {
  const LayoutTable& compact = CompressCompactTable();
  const LayoutTable& expanded = CompressExpandedTable();
  ASSERT_EQ(compact.size(), 33u);
  ASSERT_EQ(expanded.size(), 33u);
  for (size_t i = 0; i < compact.size(); ++i) EXPECT_EQ(compact[i].id, expanded[i].id) << i;
  auto place = [](const LayoutTable& table, int id) {
    for (const LayoutRow& row : table)
      if (row.id == id) return QRect(row.x, row.y, row.cx, row.cy);
    return QRect();
  };
  EXPECT_EQ(place(compact, 1240).x(), -1);
  EXPECT_EQ(place(expanded, 1240), QRect(11, 339, 120, 20));
  EXPECT_EQ(place(expanded, 1241), QRect(276, 390, 200, 20));
  EXPECT_EQ(place(compact, kIdOk), QRect(394, 346, 119, 24));
  EXPECT_EQ(place(expanded, kIdOk), QRect(394, 442, 119, 24));
  EXPECT_EQ(place(expanded, 1184), place(expanded, 1037));
  EXPECT_EQ(place(expanded, 1054), place(expanded, 1053));
  EXPECT_EQ(place(expanded, kClientAreaId).size(), QSize(615, 381));
}

TEST(EzDlg, CaptionAndTextsComeFromTheTable) {
  CEzDlg compress(134, L"FILE_ARCH_TTL01", CompressCompactTable());
  EXPECT_EQ(compress.windowTitle(), QStringLiteral("Compress - Tazlo"));
  EXPECT_EQ(compress.ControlAs<QPushButton>(kIdOk)->text(), QStringLiteral("Compress"));
  EXPECT_TRUE(compress.ControlAs<QPushButton>(kIdOk)->isDefault());
  EXPECT_EQ(compress.ControlAs<QPushButton>(1031)->text(), QStringLiteral("..."));
  // No caption key: the product name alone.
  CEzDlg progress(136, nullptr, ArchiveProgressTable());
  EXPECT_EQ(progress.windowTitle(), QStringLiteral("Tazlo"));
}

TEST(EzDlg, HelpLinkPointsAtTheDialogsPage) {
  // No help is shipped: without a configured host the link is not shown at all.
  {
    CEzDlg bare(134, L"FILE_ARCH_TTL01", CompressCompactTable());
    EXPECT_TRUE(bare.HelpUrl().isEmpty());
    EXPECT_TRUE(bare.Control(kHelpLinkId)->isHidden());
  }
  RegistryKey(HKEY_LOCAL_MACHINE, kProductKey, true).WriteString(L"WebHelpHost", L"https://help.example.org");
  struct Unset {
    ~Unset() { RegistryKey(HKEY_LOCAL_MACHINE, kProductKey, true).WriteString(L"WebHelpHost", L""); }
  } unset;
  CEzDlg compress(134, L"FILE_ARCH_TTL01", CompressCompactTable());
  EXPECT_FALSE(compress.Control(kHelpLinkId)->isHidden());
  EXPECT_TRUE(compress.HelpUrl().startsWith("https://help.example.org/"));
  auto* link = compress.ControlAs<HyperlinkStatic>(kHelpLinkId);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(compress.HelpUrl(), ToQString(GetWebHelpPageUrl(L"FILE_ARCH")));
  EXPECT_EQ(link->Url(), compress.HelpUrl());
  EXPECT_EQ(link->text(), QStringLiteral("Help"));
  EXPECT_TRUE(link->font().underline());

  // Without a link no address; a key without "_TTL" names the page whole.
  CEzDlg password(132, L"COMP_EXTR_PSWD_TTL01", PasswordTable());
  EXPECT_TRUE(password.HelpUrl().isEmpty());
  LayoutTable table = {{222, ControlKind::Static, nullptr, 0, 0, 200, 100, 0},
                       {kHelpLinkId, ControlKind::Link, L"COMMON_LNK_HELP", 120, 10, 70, 20, 0}};
  CEzDlg whole(900, L"OPTION_PAGE_VIEW", table);
  EXPECT_EQ(whole.HelpUrl(), ToQString(GetWebHelpPageUrl(L"OPTION_PAGE_VIEW")));
  EXPECT_EQ(whole.windowTitle(), QStringLiteral("OPTION_PAGE_VIEW - Tazlo"));
}

TEST(EzDlg, ALabelTooNarrowTakesRoomBesideItBeforeAnySmallerFace) {
  struct Case {
    int clientWidth;
    bool roomEnough;
  };
  for (const Case c : {Case{500, true}, Case{200, false}}) {
    SCOPED_TRACE(c.clientWidth);
    LayoutTable table = {
        {222, ControlKind::Static, nullptr, 0, 0, c.clientWidth, 100, 0},
        {10, ControlKind::Static, L"When a file already exists:", 10, 10, 60, 20, 0},
        {11, ControlKind::Edit, nullptr, 72, 10, 100, 20, 0},
        {12, ControlKind::Static, L"Below", 72, 50, 60, 20, 0},
    };
    CEzDlg dialog(901, nullptr, table);
    QWidget* label = dialog.Control(10);
    QWidget* edit = dialog.Control(11);
    EXPECT_EQ(dialog.Control(12)->pos(), QPoint(72, 50)) << "another band stays";
    if (c.roomEnough) {
      EXPECT_EQ(label->font().pointSizeF(), dialog.NormalFont().pointSizeF());
      EXPECT_EQ(label->font().stretch(), dialog.NormalFont().stretch());
      EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance("When a file already exists:"));
      EXPECT_GE(edit->x(), label->geometry().right() + 4) << "the neighbour moved over";
      EXPECT_EQ(edit->width(), 100);
      // A later layout (a resize) keeps it.
      dialog.ApplyLayout();
      EXPECT_GE(edit->x(), label->geometry().right() + 4);
    } else {
      EXPECT_EQ(label->width(), 60);
      EXPECT_EQ(edit->x(), 72);
      EXPECT_TRUE(label->font().pointSizeF() < dialog.NormalFont().pointSizeF() ||
                  label->font().stretch() != dialog.NormalFont().stretch());
    }
  }
}

TEST(EzDlg, KeptSizesAndFontsAppliedOnce) {
  LayoutTable table = {
      {222, ControlKind::Static, nullptr, 0, 0, 300, 200, 0},
      {10, ControlKind::Static, L"COMMON_BTN_OK", 5, 6, 0, 0, 1},
      {11, ControlKind::Edit, nullptr, 10, 40, 100, 20, 0},
      {12, ControlKind::Button, L"COMMON_BTN_NO", -1, 0, 0, 0, 0},
  };
  CEzDlg dialog(901, nullptr, table);
  QWidget* label = dialog.Control(10);
  EXPECT_EQ(label->pos(), QPoint(5, 6));
  EXPECT_FALSE(label->size().isEmpty());  // its own size, not 0 x 0
  EXPECT_TRUE(label->font().bold());
  EXPECT_TRUE(dialog.Control(12)->isHidden());

  // A second layout moves only: the size stays, a font set since stays.
  label->resize(77, 33);
  QFont big = dialog.NormalFont();
  big.setPointSize(30);
  dialog.Control(11)->setFont(big);
  table[1].x = 50;
  table[2].cx = 150;
  table[3].x = 20;  // shown again
  table.push_back({999, ControlKind::Button, nullptr, 1, 1, 10, 10, 0});  // no such control
  EXPECT_EQ(dialog.ApplyLayout(), 1);
  EXPECT_EQ(label->geometry(), QRect(50, 6, 77, 33));
  EXPECT_EQ(dialog.Control(11)->font().pointSize(), 30);
  EXPECT_EQ(dialog.Control(11)->width(), 150);
  EXPECT_FALSE(dialog.Control(12)->isHidden());
  EXPECT_EQ(dialog.Control(999), nullptr);
}

// A resizable dialog: its rows follow the new client size.
class StretchDlg : public CEzDlg {
 public:
  explicit StretchDlg(LayoutTable& table) : CEzDlg(902, L"FILE_ARCH_TTL01", table) {
    EnableResizing();
    SetInitialised();
  }
  int layouts = 0;

 protected:
  void OnResizeLayout(int width, int height) override {
    ++layouts;
    for (LayoutRow& row : Table()) {
      if (row.id == kIdOk) {
        row.x = width - 100;
        row.y = height - 40;
      }
    }
  }
};

TEST(EzDlg, ResizingRewritesTheTable) {
  LayoutTable table = {
      {222, ControlKind::Static, nullptr, 0, 0, 300, 200, 0},
      {kIdOk, ControlKind::DefaultButton, L"COMMON_BTN_OK", 200, 160, 86, 24, 0},
  };
  StretchDlg dialog(table);
  EXPECT_EQ(dialog.minimumSize(), QSize(300, 200));
  dialog.show();  // a hidden window gets its resize events only when shown
  auto* grip = dialog.findChild<QSizeGrip*>(QString::number(kSizeGripId));
  ASSERT_NE(grip, nullptr);
  dialog.resize(500, 400);
  EXPECT_GE(dialog.layouts, 1);
  EXPECT_EQ(table[0].cx, 500);
  EXPECT_EQ(table[0].cy, 400);
  EXPECT_EQ(dialog.Control(kIdOk)->geometry(), QRect(400, 360, 86, 24));
  EXPECT_EQ(grip->geometry().bottomRight(), QPoint(499, 399));
  // Smaller than the first layout is refused.
  dialog.resize(100, 100);
  EXPECT_EQ(dialog.size(), QSize(300, 200));
  dialog.hide();
}

TEST(EzDlg, LongTextsGetANarrowerFont) {
  LayoutTable table = {
      {222, ControlKind::Static, nullptr, 0, 0, 300, 200, 0},
      {10, ControlKind::Check, L"FILE_ARCH_EXEM_CHK01", 5, 5, 90, 20, 0},
      {11, ControlKind::Static, L"COMMON_BTN_OK", 5, 40, 200, 20, 0},
  };
  CEzDlg dialog(903, nullptr, table);
  auto* check = dialog.ControlAs<QCheckBox>(10);
  const QFont& font = check->font();
  EXPECT_TRUE(font.stretch() < QFont::Unstretched || font.pointSizeF() < dialog.NormalFont().pointSizeF());
  EXPECT_GE(font.pointSizeF(), 7.0);
  // A short text keeps the font as it is.
  EXPECT_EQ(dialog.Control(11)->font(), dialog.NormalFont());
}

TEST(EzDlg, ButtonsEndTheDialog) {
  CEzDlg dialog(152, L"HELP_TTL01", UpdateOfferTable());
  QMetaObject::invokeMethod(
      &dialog, [&] { dialog.ControlAs<QPushButton>(kIdOk)->click(); }, Qt::QueuedConnection);
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  QMetaObject::invokeMethod(
      &dialog, [&] { dialog.ControlAs<QPushButton>(kIdCancel)->click(); }, Qt::QueuedConnection);
  EXPECT_EQ(dialog.DoModal(), kIdCancel);
  QMetaObject::invokeMethod(&dialog, [&] { dialog.EndDialog(1206); }, Qt::QueuedConnection);
  EXPECT_EQ(dialog.DoModal(), 1206);
}

}  // namespace
