/*
 * The modal questions a job puts to the user (overwrite, add duplicate, password, blocked file,
 * replace, cancel, add error and self-extracting conversion) are built as dialogs from layout
 * tables and read back into plain answers. JobQuestions runs each dialog with DoModal; most of its
 * methods return 0 or false when the dialog is not closed with OK. AskWholePassword drives the
 * password question from the worker through CallOnUiThread, asking again until the text fits the
 * engine's buffer. DialogQuestions hands out one shared instance for callers that bring no other.
 */
#include "JobQuestions.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>

#include "CompressQuestions.h"
#include "ItemTexts.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "MessageBox.h"
#include "UiThread.h"
#include "util/AppText.h"
#include "util/AppUtil.h"
#include "winplat/secret.h"

namespace {
constexpr int kRadioSkip = 1002;
constexpr int kRadioReplace = 1003;
constexpr int kRadioRename = 1008;
constexpr int kForAllCheck = 1026;
}  // namespace

// Fits a path into a label or radio button by eliding its middle, with the margin taken off the
// control's width but never leaving under 20 pixels. A missing control, or one of another type, is
// left as it is.
void SetCompactPathText(CEzDlg& dialog, int id, const QString& path, int margin) {
  QWidget* control = dialog.Control(id);
  if (!control) return;
  const int room = std::max(control->width() - margin, 20);
  const QString text = QFontMetrics(control->font()).elidedText(path, Qt::ElideMiddle, room);
  if (auto* label = qobject_cast<QLabel*>(control)) label->setText(text);
  if (auto* radio = qobject_cast<QRadioButton*>(control)) radio->setText(text);
}

// Copies only when the text and its terminator fit: a size of 10 takes at most 9 characters. The
// QString is overwritten with spaces and the wide copy wiped whether or not it fit, so the caller
// cannot reuse the password afterwards.
bool CopyWholePassword(QString& password, wchar_t* buffer, uint32_t size) {
  std::wstring wide = password.toStdWString();
  password.fill(QLatin1Char(' '));
  const bool fits = buffer && wide.size() < size;
  if (fits) {
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = 0;
  }
  winplat::WipeMemory(wide.data(), wide.size() * sizeof(wchar_t));
  return fits;
}

// Runs on the worker. The buffer is emptied first, so a false return (the user cancelled) leaves
// an empty string. The loop ends only on a cancel or on a password that fits.
bool AskWholePassword(JobQuestions& questions, QWidget* owner, const QString& name, wchar_t* buffer, uint32_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  for (;;) {
    QString password;
    if (!CallOnUiThread([&] { return questions.AskPassword(owner, name, password); })) return false;
    if (CopyWholePassword(password, buffer, size)) return true;
    // size - 1 is the room left for characters once the terminator is counted.
    CallOnUiThread([&] { questions.PasswordRefused(owner, size - 1); });
  }
}

QString ShortByteSizeText(uint64_t bytes) { return QString::fromStdWString(FormatByteSize(bytes)); }

CDuplicateDlg::CDuplicateDlg(int dialogId, const OverwriteQuestion& question, const QString* renameFormat,
                             QWidget* parent)
    : CEzDlg(dialogId, L"COMP_EXTR_DUPL_TTL01", DuplicateTable(), parent) {
  // The file name gets a 20-pixel margin; the four labels below show the sizes and times of the
  // existing file and of the entry.
  SetCompactPathText(*this, 1024, question.fileName, 20);
  for (auto [id, text] : {std::pair{1021, question.existingSize}, {1022, question.existingTime},
                          {1023, question.entrySize}, {1025, question.entryTime}})
    if (auto* label = ControlAs<QLabel>(id)) label->setText(text);
  // The rename option's text is a format whose %s receives the new name, elided to leave a third
  // of the dialog's width plus 35 pixels for the rest of the text. Without a given format, the
  // radio's own text serves as the format.
  if (auto* radio = ControlAs<QRadioButton>(kRadioRename)) {
    const QString format = renameFormat ? *renameFormat : radio->text();
    const int margin = width() / 3 + 35;
    const QString name = QFontMetrics(radio->font()).elidedText(question.newName, Qt::ElideMiddle,
                                                                 std::max(radio->width() - margin, 20));
    radio->setText(
        QString(format).replace(QStringLiteral("%s"), QString::fromStdWString(NameInMenuText(name.toStdWString()))));
  }
  // Keeping what is there loses nothing: it is what Enter chooses.
  if (auto* radio = ControlAs<QRadioButton>(kRadioSkip)) radio->setChecked(true);
}

// Replace and rename are checked for explicitly; anything else, including a missing radio, counts
// as skip.
int CDuplicateDlg::Answer() const {
  if (auto* radio = ControlAs<QRadioButton>(kRadioReplace); radio && radio->isChecked()) return kOverwriteAnswerReplace;
  if (auto* radio = ControlAs<QRadioButton>(kRadioRename); radio && radio->isChecked()) return kOverwriteAnswerRename;
  return kOverwriteAnswerSkip;
}

bool CDuplicateDlg::ForAll() const {
  auto* check = ControlAs<QCheckBox>(kForAllCheck);
  return check && check->isChecked();
}

namespace {
const QString& OverwriteRenameFormat() {
  // Built on the first call only; later calls share the same text.
  static const QString format = KeyQText(L"COMP_EXTR_DUPL_RDO03");
  return format;
}
}  // namespace

COverwriteDlg::COverwriteDlg(const OverwriteQuestion& question, QWidget* parent)
    : CDuplicateDlg(133, question, &OverwriteRenameFormat(), parent) {
  if (auto* label = ControlAs<QLabel>(1150)) label->setText(KeyQText(L"COMP_EXTR_DUPL_DES01"));
  if (auto* label = ControlAs<QLabel>(1149)) label->setText(KeyQText(L"COMP_EXTR_DUPL_TXT02"));
}

CAddDuplicateDlg::CAddDuplicateDlg(const OverwriteQuestion& question, QWidget* parent)
    : CDuplicateDlg(158, question, nullptr, parent) {}

CPasswordDlg::CPasswordDlg(const QString& name, QWidget* parent)
    : CEzDlg(132, L"COMP_EXTR_PSWD_TTL01", PasswordTable(), parent) {
  SetCompactPathText(*this, 1019, name, 14);
  auto* edit = ControlAs<QLineEdit>(1000);
  // Toggling the check box switches the echo mode, then clears the selection and puts the cursor
  // at the end so the switched text is not left selected.
  if (auto* show = ControlAs<QCheckBox>(1001); show && edit) {
    connect(show, &QCheckBox::toggled, this, [edit](bool plain) {
      edit->setEchoMode(plain ? QLineEdit::Normal : QLineEdit::Password);
      edit->setSelection(0, 0);
      edit->end(false);
    });
  }
  if (edit) {
    edit->setMaxLength(32767);  // no limit of its own: the engine's buffer decides
    edit->setFocus();
  }
}

QString CPasswordDlg::Password() const {
  auto* edit = ControlAs<QLineEdit>(1000);
  return edit ? edit->text() : QString();
}

void CPasswordDlg::WipePassword() {
  if (auto* edit = ControlAs<QLineEdit>(1000)) {
    // The text is overwritten with spaces of the same length before the edit is cleared.
    edit->setText(QString(edit->text().size(), QLatin1Char(' ')));
    edit->clear();
  }
}

CBlockedFileDlg::CBlockedFileDlg(const QString& path, QWidget* parent)
    : CEzDlg(159, L"COMP_EXTR_EXCL_TTL01", BlockedFileTable(), parent) {
  SetCompactPathText(*this, 1016, path, 20);
}

bool CBlockedFileDlg::ForAll() const {
  auto* check = ControlAs<QCheckBox>(1210);
  return check && check->isChecked();
}

int JobQuestions::AskOverwrite(QWidget* owner, const OverwriteQuestion& question, bool& forAll) {
  COverwriteDlg dialog(question, owner);
  // Anything but OK answers 0 and leaves forAll untouched.
  if (dialog.DoModal() != kIdOk) return 0;
  forAll = dialog.ForAll();
  return dialog.Answer();
}

bool JobQuestions::AskPassword(QWidget* owner, const QString& name, QString& password) {
  CPasswordDlg dialog(name, owner);
  const bool ok = dialog.DoModal() == kIdOk;
  if (ok) password = dialog.Password();
  // Wiped whether or not OK was chosen; on OK the password has already been copied out.
  dialog.WipePassword();
  return ok;
}

bool JobQuestions::ConfirmBlockedFile(QWidget* owner, const QString& path, bool& forAll) {
  CBlockedFileDlg dialog(path, owner);
  const bool extract = dialog.DoModal() == kIdOk;
  // No counts its check box too.
  forAll = dialog.ForAll();
  return extract;
}

bool JobQuestions::ConfirmReplace(QWidget* owner, const QString& path) {
  const QString text = KeyQText(L"ALRT_WIND_DES08").replace(QStringLiteral("%s"), path);
  return ShowMessageBox(owner, text.toStdWString(), kMessageYesNo) == kAnswerYes;
}

void JobQuestions::PasswordRefused(QWidget* owner, unsigned limit) {
  const QString text = KeyQText(L"COMP_EXTR_PSWD_LONG01").replace(QStringLiteral("%u"), QString::number(limit));
  ShowMessageBox(owner, text.toStdWString(), kMessageInformation);
}

void JobQuestions::PasswordWrong(QWidget* owner, const QString& name) {
  const QString text = KeyQText(L"ERROR_MSG_INVALID_PASSWORD") + QStringLiteral("\n\n") + name;
  ShowMessageBox(owner, text.toStdWString(), kMessageInformation);
}

bool JobQuestions::ConfirmCancel(QWidget* owner) {
  // No is the default, so Enter does not stop the job.
  return ShowMessageBox(owner, KeyText(L"COMP_EXTR_ALRT_DES01"), kMessageYesNoDefaultNo) == kAnswerYes;
}

int JobQuestions::AskAddDuplicate(QWidget* owner, const OverwriteQuestion& question, bool& forAll) {
  CAddDuplicateDlg dialog(question, owner);
  if (dialog.DoModal() != kIdOk) return 0;
  forAll = dialog.ForAll();
  return dialog.Answer();
}

int JobQuestions::AskAddError(QWidget* owner, const QString& path) {
  CAddErrorDlg dialog(path, owner);
  // The answer is read however the dialog was closed.
  dialog.DoModal();
  return dialog.Answer();
}

bool JobQuestions::AskConvertSfx(QWidget* owner, const QString& archivePath, ConvertSfxChoice& choice) {
  CConvertSfxDlg dialog(archivePath, owner);
  // choice is left untouched unless OK was chosen.
  if (dialog.DoModal() != kIdOk) return false;
  choice.output = dialog.Output();
  choice.title = dialog.Title();
  choice.folder = dialog.Folder();
  choice.silent = dialog.Silent();
  return true;
}

JobQuestions& DialogQuestions() {
  // One instance for the whole process, created on first use.
  static JobQuestions questions;
  return questions;
}
