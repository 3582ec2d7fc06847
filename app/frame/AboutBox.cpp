#include "AboutBox.h"

#include <QDialogButtonBox>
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
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::Base, Qt::white);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent) {
  const QString product = KeyQText(L"COMMON_PRODUCT_NAME");
  setWindowTitle(KeyQText(L"MENU_MNU074").remove(QLatin1Char('&')));
  tabs_ = new QTabWidget(this);

  auto* about = new QWidget(tabs_);
  MakeWhite(about);
  auto* aboutLayout = new QVBoxLayout(about);
  auto* icon = new QLabel(about);
  icon->setPixmap(ThemeIconOf({"package-x-generic", "emblem-package"}).pixmap(64, 64));
  auto* name = new QLabel(product, about);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  const QString build = QString::fromStdWString(GetBuildText());
  auto* version = new QLabel(build.isEmpty() ? QString() : QStringLiteral("Version ") + build, about);
  for (QLabel* label : {icon, name, version}) {
    label->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(label);
  }
  aboutLayout->addStretch(1);
  tabs_->addTab(about, KeyQText(L"HELP_TAB01"));

  auto* licence = new QPlainTextEdit(KeyQText(L"HELP_DES03"), tabs_);
  licence->setReadOnly(true);
  MakeWhite(licence);
  tabs_->addTab(licence, KeyQText(L"HELP_TAB02"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setText(KeyQText(L"COMMON_BTN_OK"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  resize(420, 300);
}
