#include "AboutBox.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "FileTypes.h"
#include "Localize.h"
#include "util/AppUtil.h"

namespace {

// Texts sit on white, as on a sheet of paper.
void MakeWhite(QWidget* widget) {
  // A plain QWidget paints its Window colour only when autoFillBackground is set; setting Base too
  // covers the text edit's area.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::Base, Qt::white);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// What the installed programs and libraries are built with and link (as their dynamic sections
// name them), and where Debian keeps each one's full notice.
struct Library {
  const char* name;
  const char* licence;
  const char* package;  // /usr/share/doc/<package>/copyright
  const char* files;    // the beginnings of the linked files' names, each followed by one blank
};
constexpr Library kLibraries[] = {
    {"Qt 6 (Core, Gui, Widgets, Network, D-Bus)", "GNU LGPL 3", "libqt6core6", "libQt6 "},
    {"libxcb (X protocol C binding)", "MIT licence", "libxcb1", "libxcb.so "},
    {"libglvnd (GLX and OpenGL dispatch, through Qt 6 Gui)", "MIT licence", "libglx0", "libGLX.so libOpenGL.so "},
    {"7-Zip library (7z.so, p7zip)", "GNU LGPL 2.1 with the unRAR restriction", "p7zip-full", "7z.so "},
    {"LZMA SDK (LzmaDec, LzmaEnc, LzFind)", "public domain", "lzma-dev", ""},
    {"zlib", "zlib licence", "zlib1g", "libz.so "},
    {"bzip2 (libbz2)", "BSD-style licence", "libbz2-1.0", "libbz2.so "},
    {"libdeflate", "MIT licence", "libdeflate0", "libdeflate.so "},
    {"Intel ISA-L (libisal)", "BSD 3-clause licence", "libisal2", "libisal.so "},
    {"SQLite", "public domain", "libsqlite3-0", "libsqlite3.so "},
    {"liblzma (XZ Utils)", "public domain", "liblzma5", "liblzma.so "},
    {"GLib, GIO and GObject", "GNU LGPL 2.1 or later", "libglib2.0-0",
     "libglib-2.0.so libgio-2.0.so libgobject-2.0.so "},
    {"libnautilus-extension (Nautilus)", "GNU GPL 3 or later", "libnautilus-extension4", "libnautilus-extension.so "},
    {"GCC runtime (libstdc++, libgcc_s)", "GNU GPL 3 with the runtime library exception", "libstdc++6",
     "libstdc++.so libgcc_s.so "},
    {"GNU C library (glibc)", "GNU LGPL 2.1 or later", "libc6", "libc.so libm.so ld-linux "},
};

}  // namespace

// Libraries are tried in array order and the first prefix match wins. The LZMA SDK entry has an
// empty list and so never matches. Example: "libxcb.so.1" starts with "libxcb.so", which gives
// "libxcb (X protocol C binding)".
QString NoticedLibraryOf(const QString& fileName) {
  for (const Library& library : kLibraries)
    for (const QString& start : QString::fromLatin1(library.files).split(QLatin1Char(' '), Qt::SkipEmptyParts))
      if (fileName.startsWith(start)) return QLatin1String(library.name);
  return QString();
}

QString LibraryNoticesText() {
  // The program carries no licence text of its own: its name and version head the notices.
  const QString build = QString::fromStdWString(GetBuildText());
  QString text = KeyQText(L"COMMON_PRODUCT_NAME");
  // Without a build text, the heading is just the product name.
  if (!build.isEmpty()) text += QStringLiteral(" ") + build;
  text += QStringLiteral("\n") + KeyQText(L"HELP_DES03") + QStringLiteral("\n\nThis program uses these libraries:\n\n");
  for (const Library& library : kLibraries)
    text += QStringLiteral("  %1 - %2\n").arg(QLatin1String(library.name), QLatin1String(library.licence));
  // The notices themselves, as their licences ask to be passed on with the program.
  for (const Library& library : kLibraries) {
    QFile notice(QStringLiteral("/usr/share/doc/%1/copyright").arg(QLatin1String(library.package)));
    text += QStringLiteral("\n\n==== %1 ====\n\n").arg(QLatin1String(library.name));
    // A notice that cannot be opened is replaced by its path in parentheses, so the text still has
    // a section for every library in the list.
    if (notice.open(QIODevice::ReadOnly))
      text += QString::fromUtf8(notice.readAll());
    else
      text += QStringLiteral("(%1)\n").arg(notice.fileName());
  }
  return text;
}

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
  const QString product = KeyQText(L"COMMON_PRODUCT_NAME");
  // The '&' mnemonic markers of the menu text are removed for the window title.
  setWindowTitle(KeyQText(L"MENU_MNU074").remove(QLatin1Char('&')));
  tabs_ = new QTabWidget(this);

  auto* about = new QWidget(tabs_);
  MakeWhite(about);
  auto* aboutLayout = new QVBoxLayout(about);
  auto* icon = new QLabel(about);
  icon->setPixmap(ThemeIconOf({"package-x-generic", "emblem-package"}).pixmap(64, 64));
  auto* name = new QLabel(product, about);
  QFont big = name->font();
  // Scales whatever size the default font has; for example, 10 points becomes 16.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  const QString build = QString::fromStdWString(GetBuildText());
  // An empty build text leaves the version label empty instead of showing "Version " by itself.
  auto* version = new QLabel(build.isEmpty() ? QString() : QStringLiteral("Version ") + build, about);
  for (QLabel* label : {icon, name, version}) {
    label->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(label);
  }
  aboutLayout->addStretch(1);
  tabs_->addTab(about, KeyQText(L"HELP_TAB01"));

  // The notice files are read from disk once, when the dialog is built, not each time the tab is
  // shown.
  auto* licence = new QPlainTextEdit(LibraryNoticesText(), tabs_);
  licence->setReadOnly(true);
  MakeWhite(licence);
  tabs_->addTab(licence, KeyQText(L"HELP_TAB02"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setText(KeyQText(L"COMMON_BTN_OK"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  resize(560, 400);
}
