/*
 * Builds the compress side's four dialogs on CEzDlg layouts and reads their answers back from
 * controls found by numeric id. The helpers in the anonymous namespace look a control up and do
 * nothing when the layout lacks it, so a missing control reads as empty text or as unchecked.
 * Enabling follows the check boxes through their toggled signals, and each constructor also sets
 * it once. The two dialogs that override accept check their input first and stay open with a
 * message when it is refused.
 */
#include "CompressQuestions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "JobQuestions.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "MessageBox.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {
// An absent line edit reads as an empty string, so callers never test the layout themselves.
QString Text(const CEzDlg& dialog, int id) {
  auto* edit = dialog.ControlAs<QLineEdit>(id);
  return edit ? edit->text() : QString();
}
// An absent check box counts as unchecked.
bool Checked(const CEzDlg& dialog, int id) {
  auto* check = dialog.ControlAs<QCheckBox>(id);
  return check && check->isChecked();
}
void SetChecked(CEzDlg& dialog, int id, bool on) {
  if (auto* check = dialog.ControlAs<QCheckBox>(id)) check->setChecked(on);
}
void SetEditText(CEzDlg& dialog, int id, const QString& text) {
  if (auto* edit = dialog.ControlAs<QLineEdit>(id)) edit->setText(text);
}
void Enable(CEzDlg& dialog, int id, bool on) {
  if (QWidget* control = dialog.Control(id)) control->setEnabled(on);
}
// The picker opens at the folder already typed; cancelling it returns an empty string, which
// leaves the edit as it was.
void BrowseFolderInto(CEzDlg& dialog, int id) {
  const QString folder = QFileDialog::getExistingDirectory(&dialog, QString(), Text(dialog, id));
  if (!folder.isEmpty()) SetEditText(dialog, id, folder);
}
}  // namespace

// ---- Add error ----

CAddErrorDlg::CAddErrorDlg(const QString& path, QWidget* parent) : CEzDlg(157, nullptr, AddErrorTable(), parent) {
  SetCompactPathText(*this, 1016, path, 20);
  // Each button stores its answer and closes with OK; closing any other way leaves answer_ at its
  // default kNo, which means stop.
  for (auto [id, answer] : {std::pair{1205, kYes}, {1206, kYesAll}, {1207, kNo}})
    if (auto* button = ControlAs<QPushButton>(id))
      connect(button, &QPushButton::clicked, this, [this, answer = answer] {
        answer_ = answer;
        done(kIdOk);
      });
}

// ---- Self-extractor options ----

CSfxOptionDlg::CSfxOptionDlg(bool sfx, const QString& title, bool silent, const QString& folder, QWidget* parent)
    : CEzDlg(163, L"FILE_ARCH_EXEM_TTL01", SfxOptionTable(), parent) {
  SetChecked(*this, 1042, sfx);
  SetEditText(*this, 1243, title);
  SetChecked(*this, 1071, silent);
  SetEditText(*this, 1247, folder);
  for (int id : {1042, 1071})
    if (auto* check = ControlAs<QCheckBox>(id)) connect(check, &QCheckBox::toggled, this, &CSfxOptionDlg::UpdateEnabling);
  if (auto* browse = ControlAs<QPushButton>(1015))
    connect(browse, &QPushButton::clicked, this, [this] { BrowseFolderInto(*this, 1247); });
  // Run once so the values given to the constructor set the enabling before any toggle fires.
  UpdateEnabling();
}

// Title and silent follow the self-extractor box, and browse follows silent even while silent is
// disabled; the folder edit itself is never disabled here.
void CSfxOptionDlg::UpdateEnabling() {
  Enable(*this, 1243, Sfx());
  Enable(*this, 1071, Sfx());
  Enable(*this, 1015, Silent());
}

bool CSfxOptionDlg::Sfx() const { return Checked(*this, 1042); }
QString CSfxOptionDlg::Title() const { return Text(*this, 1243); }
bool CSfxOptionDlg::Silent() const { return Checked(*this, 1071); }
QString CSfxOptionDlg::Folder() const { return Text(*this, 1247); }

// ---- Encryption ----

CEncryptDlg::CEncryptDlg(bool sevenZip, int encryption, QWidget* parent)
    : CEzDlg(135, L"FILE_ARCH_ENCR_TTL01", EncryptTable(), parent), sevenZip_(sevenZip) {
  // The edits keep their default length: the engine takes the whole password, and a short
  // cap would cut a long paste without a word.
  if (auto* combo = ControlAs<QComboBox>(1040)) {
    combo->addItem(KeyQText(L"FILE_ARCH_ENCR_CMB02"), 0);  // ZipCrypto
    combo->addItem(KeyQText(L"FILE_ARCH_ENCR_CMB01"), 1);  // AES-256
    // 7z offers only AES-256, so the combo is forced to it and locked; otherwise 1 selects AES-256
    // and any other value ZipCrypto, so a zip with encryption 5 shows ZipCrypto.
    combo->setCurrentIndex(sevenZip ? 1 : (encryption == 1 ? 1 : 0));
    combo->setEnabled(!sevenZip);
  }
  // Header encryption is only offered for 7z: for any other format it is cleared and disabled.
  if (!sevenZip) SetChecked(*this, 1228, false);
  Enable(*this, 1228, sevenZip);
  if (auto* show = ControlAs<QCheckBox>(1001))
    connect(show, &QCheckBox::toggled, this, [this](bool plain) {
      for (int id : {1000, 1050})
        if (auto* edit = ControlAs<QLineEdit>(id)) {
          // Both edits switch together, and each is left with its cursor at the start and nothing
          // selected.
          edit->setEchoMode(plain ? QLineEdit::Normal : QLineEdit::Password);
          edit->setSelection(0, 0);
        }
    });
}

// Both password edits are emptied when the dialog is destroyed, so Password() must be read before
// that.
CEncryptDlg::~CEncryptDlg() {
  for (int id : {1000, 1050}) SetEditText(*this, id, QString());
}

QString CEncryptDlg::Password() const { return Text(*this, 1000); }
bool CEncryptDlg::EncryptHeaders() const { return Checked(*this, 1228); }

// The order of the tests matters: two empty edits match, pass the first test and get the
// empty-password message rather than the mismatch one.
const wchar_t* CEncryptDlg::Validate() {
  const QString password = Text(*this, 1000);
  const wchar_t* refused = nullptr;
  if (password != Text(*this, 1050))
    refused = L"ALRT_WIND_DES03";
  else if (password.isEmpty())
    refused = L"ALRT_WIND_DES05";
  else if (!IsPrintableAscii(password.toStdWString()))
    refused = L"ALRT_WIND_DES06";
  // On refusal both edits are emptied and the focus goes back to the first, so the pair is typed
  // again.
  if (refused) {
    for (int id : {1000, 1050}) SetEditText(*this, id, QString());
    if (QWidget* edit = Control(1000)) edit->setFocus();
    return refused;
  }
  // encryption_ stays -1 until OK passes; it then takes the chosen item's data, 0 or 1.
  if (auto* combo = ControlAs<QComboBox>(1040)) encryption_ = combo->currentData().toInt();
  return nullptr;
}

void CEncryptDlg::accept() {
  // A refused OK only shows the message and keeps the dialog open.
  if (const wchar_t* key = Validate()) {
    ShowMessage(key, kMessageInformation);
    return;
  }
  CEzDlg::accept();
}

// ---- Convert to a self-extractor ----

CConvertSfxDlg::CConvertSfxDlg(const QString& archivePath, QWidget* parent)
    : CEzDlg(143, L"COMP_EXEM_TTL01", ConvertSfxTable(), parent) {
  const QFileInfo archive(archivePath);
  SetEditText(*this, 1074, archivePath);
  SetEditText(*this, 1047, archive.completeBaseName());
  // For /x/data.zip the title is data and the proposed output is a unique name in /x made from
  // data, with an empty extension.
  SetEditText(*this, 1069,
              QString::fromStdWString(MakeUniqueFileName(archive.absolutePath().toStdWString(),
                                                         archive.completeBaseName().toStdWString(), L"")));
  // The archive edit and the folder edit are disabled, so the folder is filled only through its
  // browse button, which follows the silent box.
  Enable(*this, 1074, false);
  Enable(*this, 1076, false);
  Enable(*this, 1072, false);
  auto update = [this] { Enable(*this, 1073, Silent()); };
  if (auto* check = ControlAs<QCheckBox>(1071)) connect(check, &QCheckBox::toggled, this, update);
  update();
  if (auto* browse = ControlAs<QPushButton>(1073))
    connect(browse, &QPushButton::clicked, this, [this] { BrowseFolderInto(*this, 1072); });
  if (auto* save = ControlAs<QPushButton>(1070))
    connect(save, &QPushButton::clicked, this, [this] {
      // The save dialog starts at the output already typed.
      const QString chosen = QFileDialog::getSaveFileName(this, QString(), Output());
      if (!chosen.isEmpty()) SetEditText(*this, 1069, chosen);
    });
}

QString CConvertSfxDlg::Output() const { return Text(*this, 1069); }
QString CConvertSfxDlg::Title() const { return Text(*this, 1047); }
bool CConvertSfxDlg::Silent() const { return Checked(*this, 1071); }
QString CConvertSfxDlg::Folder() const { return Text(*this, 1072); }

// Example: " ~/out.ZIP " is trimmed, its "~" expanded, and its ".ZIP" dropped regardless of case;
// the size test keeps a name that is only the extension from being chopped to nothing.
QString CConvertSfxDlg::NormalizeOutput(const QString& output) {
  QString path = QString::fromStdWString(ExpandHomeFolder(output.trimmed().toStdWString()));
  if (path.isEmpty()) return {};
  // A program here has no extension: an archive's is dropped, any other name stays as given.
  for (const QString& archive : {QStringLiteral(".zip"), QStringLiteral(".7z")})
    if (path.endsWith(archive, Qt::CaseInsensitive) && path.size() > archive.size()) path.chop(archive.size());
  // An empty result is what accept treats as a refusal.
  if (QDir::isRelativePath(path) || !IsValidFileName(QFileInfo(path).fileName().toStdWString())) return {};
  return path;
}

void CConvertSfxDlg::accept() {
  const QString output = NormalizeOutput(Output());
  if (output.isEmpty()) {
    ShowMessage(L"ALRT_WIND_DES10", kMessageInformation);
    if (QWidget* edit = Control(1069)) edit->setFocus();
    return;
  }
  // The normalized path is written back, so the name that is checked and used is the one on
  // screen.
  SetEditText(*this, 1069, output);
  // An existing output needs a yes; any other answer keeps the dialog open.
  if (QFileInfo::exists(output)) {
    const QString text = KeyQText(L"ALRT_WIND_DES08").replace(QStringLiteral("%s"), QFileInfo(output).fileName());
    if (ShowMessageBox(this, text.toStdWString(), kMessageYesNo) != kAnswerYes) return;
  }
  CEzDlg::accept();
}
