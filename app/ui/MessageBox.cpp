/*
 * Builds message boxes from Windows-style type flags and runs them on the user-interface thread.
 * MakeMessageBox sets the caption, icon and buttons and tags each button with its answer.
 * ShowMessageBox reads that tag back after exec. InstallUiMessageHandler sends the core's messages
 * through ShowMessageBox.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "util/AppText.h"
#include "Localize.h"
#include "UiThread.h"

namespace {
// The low nibble picks the buttons, the next one the icon, and 0x100 the second default: 292 =
// 0x124 gives Yes/No, question and No as default, while 64 = 0x40 hits the default icon,
// Information, with OK alone.
constexpr unsigned kButtonMask = 0x0F;
constexpr unsigned kYesNoButtons = 0x04;     // MB_YESNO
constexpr unsigned kSecondIsDefault = 0x100;  // MB_DEFBUTTON2
constexpr unsigned kIconMask = 0xF0;
constexpr unsigned kQuestionIcon = 0x20;
constexpr unsigned kWarningIcon = 0x30;
constexpr unsigned kErrorIcon = 0x10;
}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const std::wstring& text, unsigned type) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(KeyQText(L"COMMON_PRODUCT_NAME"));
  box->setText(ToQString(text));
  switch (type & kIconMask) {
    case kQuestionIcon: box->setIcon(QMessageBox::Question); break;
    case kWarningIcon: box->setIcon(QMessageBox::Warning); break;
    case kErrorIcon: box->setIcon(QMessageBox::Critical); break;
    default: box->setIcon(QMessageBox::Information); break;
  }
  // Any button code other than 4 gives a single OK.
  if ((type & kButtonMask) == kYesNoButtons) {
    QPushButton* yes = box->addButton(KeyQText(L"COMMON_BTN_YES"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(KeyQText(L"COMMON_BTN_NO"), QMessageBox::NoRole);
    box->setDefaultButton((type & kSecondIsDefault) ? no : yes);
    // Esc or closing the box counts as No.
    box->setEscapeButton(no);
    // The property lets ShowMessageBox read the answer without comparing translated texts.
    yes->setProperty("answer", kAnswerYes);
    no->setProperty("answer", kAnswerNo);
  } else {
    QPushButton* ok = box->addButton(KeyQText(L"COMMON_BTN_OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    ok->setProperty("answer", kAnswerOk);
  }
  return box;
}

int ShowMessageBox(QWidget* parent, const std::wstring& text, unsigned type) {
  return CallOnUiThread([&] {
    std::unique_ptr<QMessageBox> box = MakeMessageBox(parent, text, type);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    if (clicked && clicked->property("answer").isValid()) return clicked->property("answer").toInt();
    // Closed without a button: the escape button's answer.
    return (type & kButtonMask) == kYesNoButtons ? kAnswerNo : kAnswerOk;
  });
}

void InstallUiMessageHandler() {
  SetMessageHandler([](const std::wstring& text, unsigned type) {
    // The parent is whichever window is active on the user-interface thread when the box opens.
    return CallOnUiThread([&] { return ShowMessageBox(QApplication::activeWindow(), text, type); });
  });
}
