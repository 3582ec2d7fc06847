#include "InfoDialogs.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "CompressQuestions.h"
#include "HyperlinkStatic.h"
#include "JobQuestions.h"
#include "LayoutTables.h"
#include "SettingsDlg.h"
#include "winplat.h"

namespace {

using K = ControlKind;

// The properties dialogs: a label and a value per row, 22 pixels apart from y 60.
LayoutTable PropertyRows(int height, const std::initializer_list<std::pair<int, int>>& pairs,
                         const std::map<int, const wchar_t*>& keys) {
  LayoutTable rows = {
      {222, K::Static, nullptr, 0, 0, 442, height, 0},
      {1019, K::Static, nullptr, 20, 22, 402, 20, 1},
  };
  int y = 60;
  for (const auto& [label, value] : pairs) {
    rows.push_back({label, K::Static, keys.at(label), 20, y, 139, 20, 0});
    rows.push_back({value, K::Static, nullptr, 165, y, 257, 20, 0});
    y += 22;
  }
  rows.push_back({1140, K::Static, L"FILE_PROP_TXT07", 20, y, 139, 20, 0});
  rows.push_back({1185, K::MultiLineEdit, nullptr, 20, y + 22 + (pairs.size() > 8 ? 0 : 2), 401, 65, 0});
  rows.push_back({1, K::DefaultButton, L"COMMON_BTN_OK", 335, height - 34, 86, 22, 0});
  return rows;
}

const std::map<int, const wchar_t*> kPropertyLabels = {
    {1139, L"FILE_PROP_TXT01"},      {1135, L"FILE_PROP_TXT02"},      {1187, L"FILE_PROP_TXT08"},
    {1141, L"FILE_PROP_TXT06"},      {1189, L"FILE_PROP_TXT09"},      {1122, L"FILE_PROP_TXT03"},
    {1143, L"FILE_PROP_TXT04"},      {1142, L"FILE_PROP_TXT05"},      {1193, L"FILE_PROP_EACH_TXT01"},
    {1194, L"FILE_PROP_EACH_TXT02"}, {1126, L"FILE_PROP_EACH_TXT03"}, {1134, L"FILE_PROP_EACH_TXT04"},
};

constexpr int kIdEncrypt = 1225;
constexpr int kRadios[3] = {1222, 1223, 1224};

}  // namespace

LayoutTable& DropActionTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 320, 234, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 234, 12, 70, 20, 0},
      {1138, K::Static, L"FILE_DAND_DES01", 14, 39, 292, 20, 0},
      {1222, K::Radio, L"FILE_DAND_RDO01", 14, 73, 292, 20, 0},
      {1223, K::Radio, L"FILE_DAND_RDO02", 14, 97, 292, 20, 0},
      {1224, K::Radio, L"FILE_DAND_RDO03", 14, 121, 292, 20, 0},
      {kIdEncrypt, K::Button, L"COMMON_BTN_ENCRYPT", 31, 147, 100, 24, 0},
      {1179, K::Separator, nullptr, 10, 188, 300, 1, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 128, 199, 88, 24, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 221, 199, 88, 24, 0},
  };
  return table;
}

LayoutTable& ArchivePropertiesTable() {
  static LayoutTable table = PropertyRows(
      376, {{1139, 1060}, {1135, 1016}, {1187, 1188}, {1141, 1063}, {1189, 1190}, {1122, 1057}, {1143, 1061}, {1142, 1062}},
      kPropertyLabels);
  return table;
}

LayoutTable& EntryPropertiesTable() {
  static LayoutTable table = PropertyRows(418,
                                          {{1122, 1057},
                                           {1143, 1061},
                                           {1142, 1062},
                                           {1139, 1060},
                                           {1141, 1063},
                                           {1135, 1016},
                                           {1193, 1196},
                                           {1194, 1197},
                                           {1126, 1198},
                                           {1134, 1199}},
                                          kPropertyLabels);
  return table;
}

LayoutTable& ExtractResultTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 453, 173, 0},
      {1138, K::Static, L"WORK_RSLT_EXTR_DES01", 14, 30, 424, 20, 0},
      {1231, K::Static, L"WORK_RSLT_EXTR_TXT01", 14, 69, 100, 20, 0},
      {1232, K::Static, nullptr, 114, 69, 324, 20, 0},
      {1233, K::Static, L"WORK_RSLT_EXTR_TXT02", 14, 89, 100, 20, 0},
      {1234, K::Static, nullptr, 114, 89, 324, 20, 0},
      {1235, K::Link, L"WORK_RSLT_EXTR_LNK01", 14, 147, 230, 20, 0},
      {1, K::DefaultButton, L"COMMON_BTN_FOLDER_OPEN", 260, 139, 88, 24, 0},
      {2, K::Button, L"COMMON_BTN_CLOSE", 353, 139, 88, 24, 0},
  };
  return table;
}

// Drop action.

CDropActionDlg::CDropActionDlg(bool sevenZip, bool cannotAdd, bool notAnArchive, int choice, QWidget* parent)
    : CEzDlg(161, L"FILE_DAND_TTL01", DropActionTable(), parent),
      sevenZip_(sevenZip),
      cannotAdd_(cannotAdd),
      choice_(choice),
      encryption_(sevenZip ? 1 : 0) {
  if (choice_ >= 0 && choice_ < 3) ControlAs<QRadioButton>(kRadios[choice_])->setChecked(true);
  if (cannotAdd_) {
    Control(1224)->setEnabled(false);
    Control(kIdEncrypt)->setEnabled(false);
  }
  if (notAnArchive) Control(1222)->setEnabled(false);
  for (int id : kRadios) connect(ControlAs<QRadioButton>(id), &QRadioButton::clicked, this, &CDropActionDlg::UpdateEncrypt);
  connect(ControlAs<QPushButton>(kIdEncrypt), &QPushButton::clicked, this, [this] {
    QString password = password_;
    int encryption = encryption_;
    if (AskPassword(password, encryption)) {
      password_.fill(QLatin1Char(' '));
      password_ = password;
      encryption_ = encryption;
    }
    password.fill(QLatin1Char(' '));
  });
  UpdateEncrypt();
}

CDropActionDlg::~CDropActionDlg() { password_.fill(QLatin1Char(' ')); }

int CDropActionDlg::SelectedChoice() const {
  for (int i = 0; i < 3; ++i)
    if (ControlAs<QRadioButton>(kRadios[i])->isChecked()) return i;
  return -1;
}

void CDropActionDlg::UpdateEncrypt() {
  if (cannotAdd_) return;
  // A password belongs only to adding, and 7z archives take theirs from the archive itself.
  const bool adding = SelectedChoice() == kDropAddToOpen;
  Control(kIdEncrypt)->setEnabled(adding && !sevenZip_);
}

bool CDropActionDlg::AskPassword(QString& password, int& encryption) {
  CEncryptDlg dialog(sevenZip_, encryption, this);
  if (dialog.DoModal() != kIdOk) return false;
  password = dialog.Password();
  encryption = dialog.Encryption();
  return true;
}

void CDropActionDlg::accept() {
  choice_ = SelectedChoice();
  if (choice_ < 0) return;
  CEzDlg::accept();
}

// Properties.

CPropertiesDlg::CPropertiesDlg(bool entry, QWidget* parent)
    : CEzDlg(entry ? 155 : 137, L"FILE_PROP_TTL01", entry ? EntryPropertiesTable() : ArchivePropertiesTable(),
             parent) {
  Control(kIdOk)->setFocus();
}

void CPropertiesDlg::SetValue(int id, const QString& text) {
  if (auto* label = ControlAs<QLabel>(id)) label->setText(text);
  if (auto* edit = ControlAs<QPlainTextEdit>(id)) edit->setPlainText(text);
}

QString CPropertiesDlg::Value(int id) const {
  if (auto* label = ControlAs<QLabel>(id)) return label->text();
  if (auto* edit = ControlAs<QPlainTextEdit>(id)) return edit->toPlainText();
  return {};
}

void CPropertiesDlg::Fit() {
  for (int id : {int(kPropHeading), int(kPropLocation)}) {
    auto* label = ControlAs<QLabel>(id);
    const QString full = label->text();
    SetCompactPathText(*this, id, full, 20);
    label->setToolTip(full);
  }
}

// Extract result.

CExtractResultDlg::CExtractResultDlg(unsigned handled, const QString& folder, Settings& settings, QWidget* parent)
    : CEzDlg(162, L"WORK_RSLT_EXTR_TTL01", ExtractResultTable(), parent), settings_(settings) {
  ControlAs<QLabel>(1232)->setText(QString::number(handled));
  SetCompactPathText(*this, 1234, folder, 14);
  auto* link = ControlAs<HyperlinkStatic>(1235);
  // The link has no address: it opens the options instead.
  link->Attach(QString());
  link->SetUrl(QString());
  link->SetOpensUrl(false);
  connect(link, &HyperlinkStatic::linkClicked, this, [this] { OpenSettings(); });
}

void CExtractResultDlg::OpenSettings() {
  CSettingsDlg dialog(settings_, this);
  dialog.SetStartPage(L"SETT_VIEW_MNU05");
  dialog.DoModal();
}

// Update offer.

CUpdateOfferDlg::CUpdateOfferDlg(QWidget* parent) : CEzDlg(152, L"HELP_TTL01", UpdateOfferTable(), parent) {}
