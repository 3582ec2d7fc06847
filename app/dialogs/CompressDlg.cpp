#include "CompressDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include "AddScan.h"
#include "CompressQuestions.h"
#include "DialogRules.h"
#include "FileDialogEx.h"
#include "FileListCtrl.h"
#include "FileTypes.h"
#include "JobDialogs.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "PathUtil.h"
#include "Settings.h"
#include "SysUtil.h"
#include "ItemTexts.h"
#include "MessageBox.h"
#include "util/AppText.h"
#include "util/AppUtil.h"
#include "winplat/itempath.h"

namespace {

constexpr int kSizeColumnWidth = 70;


constexpr int kNodeRole = Qt::UserRole + 1;
// The expanded layout is this much taller than the compact one.
constexpr int kExpandedExtra = 95;
constexpr int kCompactHeight = 381;
constexpr int kExpandedHeight = 476;
constexpr int kDialogWidth = 615;

const LocalizedRow kFormats[] = {{L"FILE_ARCH_ADVN_CMB30", kFormatZip}, {L"FILE_ARCH_ADVN_CMB31", kFormat7z}};
const LocalizedRow kVolumes[] = {{L"FILE_ARCH_ADVN_CMB01", 0}, {L"FILE_ARCH_ADVN_CMB02", 1}, {L"FILE_ARCH_ADVN_CMB03", 2},
                             {L"FILE_ARCH_ADVN_CMB04", 3}, {L"FILE_ARCH_ADVN_CMB05", 4}, {L"FILE_ARCH_ADVN_CMB06", 5},
                             {L"FILE_ARCH_ADVN_CMB13", kVolumeCustom}};
const LocalizedRow kUnits[] = {{L"FILE_ARCH_ADVN_CMB14", 0}, {L"FILE_ARCH_ADVN_CMB15", 1}, {L"FILE_ARCH_ADVN_CMB16", 2},
                           {L"FILE_ARCH_ADVN_CMB17", 3}};
const LocalizedRow kZipMethods[] = {{L"FILE_ARCH_ADVN_CMB25", 0}, {L"FILE_ARCH_ADVN_CMB28", 1}, {L"FILE_ARCH_ADVN_CMB27", 2},
                                {L"FILE_ARCH_ADVN_CMB24", 3}, {L"FILE_ARCH_ADVN_CMB26", 4}};
const LocalizedRow k7zMethods[] = {{L"FILE_ARCH_ADVN_CMB24", 3}, {L"FILE_ARCH_ADVN_CMB29", 5}, {L"FILE_ARCH_ADVN_CMB27", 2},
                               {L"FILE_ARCH_ADVN_CMB26", 4}};
const LocalizedRow kLevels[] = {{L"FILE_ARCH_ADVN_CMB18", 0}, {L"FILE_ARCH_ADVN_CMB19", 9}, {L"FILE_ARCH_ADVN_CMB20", 7},
                            {L"FILE_ARCH_ADVN_CMB21", 5}, {L"FILE_ARCH_ADVN_CMB22", 3}, {L"FILE_ARCH_ADVN_CMB23", 1}};

int ItemData(QComboBox* combo) { return combo && combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0; }

ArchiveFolderNode* NodeOf(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<ArchiveFolderNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

void SetNode(QTreeWidgetItem* item, ArchiveFolderNode* node) {
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
}

bool IsParentLink(const ArchiveFolderNode* node) { return node && node->GetKind() == kParentLinkNode; }

int SumSizes(ArchiveFolderNode* node, void* user) {
  if (!node->IsRoot() && !IsParentLink(node)) *static_cast<uint64_t*>(user) += node->size;
  return 1;
}

std::vector<std::wstring> ToPathList(const QStringList& paths) {
  std::vector<std::wstring> list;
  for (const QString& path : paths) list.push_back(path.toStdWString());
  return list;
}

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// The combo of the custom volume takes digits and Backspace only as typed characters.
class DigitsOnlyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (text.isEmpty() || key->key() == Qt::Key_Backspace) return false;
    if (key->modifiers() & Qt::ControlModifier) return false;  // shortcuts such as paste
    const QChar c = text.front();
    return !(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
  }
};

}  // namespace

CCompressDlg::CCompressDlg(Settings& settings, QWidget* parent)
    : CEzDlg(134, L"FILE_ARCH_TTL01",
             settings.compressOptionExpanded ? CompressExpandedTable() : CompressCompactTable(), parent),
      settings_(settings),
      types_(std::make_unique<FileTypeCache>()) {
  expanded_ = settings.compressOptionExpanded != 0;
  archivePath_ = Q(MakeUniqueFileName(settings.myFolder.empty() ? GetDocumentsFolder() : settings.myFolder,
                                      KeyText(L"FILE_ARCH_TXT03"), L".zip"));
  threads_ = GetProcessorCount();
  current_ = contents_.Root();
  folderTree_ = ControlAs<QTreeWidget>(1032);
  list_ = ControlAs<FileListCtrl>(1033);
  setAcceptDrops(true);
}

CCompressDlg::~CCompressDlg() {
  // The layout in use is remembered for the next dialog.
  settings_.compressOptionExpanded = expanded_ ? 1 : 0;
  settings_.NoteChanges();
}

void CCompressDlg::SetPassword(const QString& password, int encryption) {
  password_.Assign(password.toStdWString());
  encryption_ = encryption;
}

bool CCompressDlg::Is7z() const {
  auto* format = ControlAs<QComboBox>(1239);
  return format && format->count() > 0 && format->currentIndex() == format->count() - 1;
}

void CCompressDlg::FillOptions(CompressOptionsImpl& options) const {
  options.format = static_cast<uint32_t>(format_);
  options.method = static_cast<uint32_t>(method_);
  options.level = static_cast<uint32_t>(level_);
  options.threads = static_cast<uint32_t>(threads_);
  options.volumeSize = volumeSize_;
  options.encryption = static_cast<uint32_t>(encryption_);
  options.encryptHeaders = encryptHeaders_ ? 1 : 0;
  options.solid = solid_ ? 1 : 0;
  options.sfx = sfx_ ? 1 : 0;
  options.sfxTitle = sfxTitle_.toStdWString();
  options.sfxFolder = sfxFolder_.toStdWString();
  options.sfxSilent = sfxSilent_ ? 1 : 0;
  if (!password_.Empty()) options.SetPassword(std::wstring_view(password_.Wide(), password_.WideLength()));
}

int CCompressDlg::DoModal() {
  InitDialog();
  if (!pendingPaths_.isEmpty()) {
    // Added once the dialog is on the screen.
    QMetaObject::invokeMethod(this, [this] { AddPendingPaths(); }, Qt::QueuedConnection);
  }
  return exec();
}

void CCompressDlg::AddPendingPaths() {
  if (pendingPaths_.isEmpty()) return;
  const QStringList paths = pendingPaths_;
  pendingPaths_.clear();
  repaint();
  AddPathsWithProgress(paths);
  ShowTotalSize();
  RefreshView();
}

void CCompressDlg::InitDialog() {
  if (folderTree_->topLevelItemCount() > 0) return;  // once
  EnableResizing();
  if (addMode_) {
    setWindowTitle(ToQString(L"EDIT_ADDD_TTL01"));
    LocalizeWindow(AppStringTable(), this);
  }

  // Contents: the columns, and the root item that stands for the archive.
  list_->setColumnCount(4);
  list_->setHeaderLabels({KeyQText(L"FILE_ARCH_CTR01"), KeyQText(L"FILE_ARCH_CTR02"), KeyQText(L"FILE_ARCH_CTR03"),
                          KeyQText(L"FILE_ARCH_CTR04")});
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  const int widths[] = {200, kSizeColumnWidth, 200, 100};
  for (int i = 0; i < 4; ++i) list_->setColumnWidth(i, widths[i]);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* rootItem = new QTreeWidgetItem(folderTree_);
  const QString name = archivePath_.section(QLatin1Char('/'), -1);
  rootItem->setText(0, name);
  rootItem->setIcon(0, types_->Icon(name, false));
  SetNode(rootItem, contents_.Root());
  treeItems_[contents_.Root()] = rootItem;
  rootItem->setExpanded(true);
  folderTree_->setCurrentItem(rootItem);
  ShowTotalSize();

  // The stored choices: list indices.
  const CompressOptions stored = settings_.LoadCompressOptions();
  int formatIndex = format_;
  if (!addMode_) formatIndex = stored.format != 0 ? 1 : 0;
  const int processors = GetProcessorCount();
  int threadIndex = static_cast<int>(stored.thread);
  if (threadIndex == 0) threadIndex = processors - 1;

  FillLocalizedCombo(ControlAs<QComboBox>(1239), kFormats, formatIndex);
  FillLocalizedCombo(ControlAs<QComboBox>(1037), kVolumes, 0);
  FillLocalizedCombo(ControlAs<QComboBox>(1184), kVolumes, 0);
  FillLocalizedCombo(ControlAs<QComboBox>(1038), kUnits, 2);
  FillLocalizedCombo(ControlAs<QComboBox>(1053), kZipMethods, static_cast<int>(stored.method));
  FillLocalizedCombo(ControlAs<QComboBox>(1054), k7zMethods, static_cast<int>(stored.method2));
  FillLocalizedCombo(ControlAs<QComboBox>(1039), kLevels, static_cast<int>(stored.level));
  if (auto* threads = ControlAs<QComboBox>(1041)) {
    for (int i = 1; i <= 2 * processors; ++i) threads->addItem(QString::number(i), i);
    threads->setCurrentIndex(std::min(threadIndex, threads->count() - 1));
  }
  if (auto* text = ControlAs<QLabel>(1128))
    text->setText(KeyQText(L"FILE_ARCH_ADVN_TXT05").replace(QStringLiteral("%d"), QString::number(processors)));
  if (auto* solid = ControlAs<QCheckBox>(1241)) solid->setChecked(stored.solid != 0);
  if (auto* custom = ControlAs<QComboBox>(1184)) {
    custom->installEventFilter(this);
    if (custom->lineEdit()) custom->lineEdit()->installEventFilter(new DigitsOnlyFilter(custom));
  }

  // Signals.
  auto button = [this](int id) { return ControlAs<QPushButton>(id); };
  connect(button(1031), &QPushButton::clicked, this, [this] { OnChooseArchivePath(); });
  connect(button(1028), &QPushButton::clicked, this, [this] { ToggleLayout(); });
  connect(button(1029), &QPushButton::clicked, this, [this] { OnEncrypt(); });
  connect(button(1238), &QPushButton::clicked, this, [this] { OnSfxOptions(); });
  connect(button(1035), &QPushButton::clicked, this, [this] { OnAddFiles(); });
  connect(button(1036), &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(button(1034), &QPushButton::clicked, this, [this] { NewFolder(); });
  connect(ControlAs<QComboBox>(1239), qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { OnFormatChanged(); });
  connect(ControlAs<QComboBox>(1037), qOverload<int>(&QComboBox::activated), this, [this] { OnVolumeChanged(1037); });
  connect(ControlAs<QComboBox>(1184), qOverload<int>(&QComboBox::activated), this, [this] { OnVolumeChanged(1184); });
  connect(ControlAs<QLineEdit>(1030), &QLineEdit::textChanged, this, [this] { RefreshRootName(); });
  // The format list shows at once what a typed extension chose.
  connect(ControlAs<QLineEdit>(1030), &QLineEdit::editingFinished, this, [this] {
    ReadControls();
    FollowTypedExtension();
  });
  connect(folderTree_, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateRemoveButton(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnListActivated(); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { OnListContextMenu(at); });
  connect(list_, &FileListCtrl::messageRequested, this, [this](int message) {
    if (message == kMsgOpenEntry) OnListActivated();
    if (message == kMsgFolderUp) OnFolderUp();
    if (message == kMsgRenameEntry) {
      const auto nodes = ListNodes(true);
      if (nodes.size() == 1) {
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
          QTreeWidgetItem* item = list_->topLevelItem(i);
          if (NodeOf(item) != nodes.front()) continue;
          item->setFlags(item->flags() | Qt::ItemIsEditable);
          editingName_ = true;
          list_->setFocus();
          list_->editItem(item, 0);
        }
      }
    }
  });
  connect(list_, &FileListCtrl::commandRequested, this, [this](int id) {
    if (id == kCmdRemoveEntries) OnRemove();
    if (id == kCmdSelectAll) list_->selectAll();
    if (id == kCmdInvertEntries) InvertListSelection();
    if (id == kCmdAddEntries) OnAddFiles();
  });
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (!editingName_ || column != 0) return;
    editingName_ = false;
    {
      const QSignalBlocker block(list_);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
    ArchiveFolderNode* node = NodeOf(item);
    const QString text = item->text(0);
    QMetaObject::invokeMethod(
        this, [this, node, text] { if (!RenameEntry(node, text)) RefreshView(); }, Qt::QueuedConnection);
  });

  UpdateEnabledState();
  NormalizePath();
  if (auto* edit = ControlAs<QLineEdit>(1030)) edit->setText(archivePath_);
  RefreshRootName();
  RefreshView();
  if (expanded_) {
    setMinimumSize(kDialogWidth, kExpandedHeight);
    resize(std::max(width(), kDialogWidth), std::max(height(), kExpandedHeight));
  }
  SetInitialised();
  const LayoutRow* client = nullptr;
  for (const LayoutRow& row : Table())
    if (row.id == kClientAreaId) client = &row;
  RewriteTable(Table(), expanded_, client ? std::max(client->cx, width()) : width(),
               client ? std::max(client->cy, height()) : height());
  ApplyLayout();
  UpdateEnabledState();
  if (auto* edit = ControlAs<QLineEdit>(1030)) edit->setFocus();
}

// ---- Options ----

void CCompressDlg::UpdateEnabledState() {
  auto* volume = ControlAs<QComboBox>(1037);
  const bool custom = volume && volume->currentData().toInt() == kVolumeCustom;
  const CompressEnableState state = ComputeCompressEnableState(Is7z(), sfx_, custom, addMode_);
  if (auto* solid = ControlAs<QCheckBox>(1241)) {
    solid->setEnabled(state.solid);
    if (!state.solid) solid->setChecked(false);
  }
  for (int id : {1037, 1184})
    if (QWidget* control = Control(id)) control->setEnabled(state.volumes);
  if (QWidget* unit = Control(1038)) unit->setEnabled(state.unit);
  if (expanded_) {
    Control(1037)->setVisible(!state.showCustom);
    Control(1184)->setVisible(state.showCustom);
    Control(1053)->setVisible(!state.show7zMethod);
    Control(1054)->setVisible(state.show7zMethod);
  }
  for (int id : {1030, 1031}) Control(id)->setEnabled(state.path);
  Control(1239)->setEnabled(state.format);
  Control(1238)->setEnabled(state.sfxButton);
  Control(1029)->setEnabled(state.encryptButton);
  if (auto* toggle = ControlAs<QPushButton>(1028)) {
    toggle->setText(KeyQText(expanded_ ? L"COMMON_BTN_HIDE" : L"COMMON_BTN_SHOW"));
    FitControlText(1028);
  }
}

bool CCompressDlg::NormalizePath() {
  std::wstring path = archivePath_.toStdWString();
  if (!NormalizeArchivePath(path, Is7z(), sfx_, addMode_)) return false;
  archivePath_ = Q(path);
  return true;
}

void CCompressDlg::RefreshRootName() {
  auto* edit = ControlAs<QLineEdit>(1030);
  QTreeWidgetItem* root = TreeItemOf(contents_.Root());
  if (!edit || !root) return;
  root->setText(0, edit->text().section(QLatin1Char('/'), -1));
}

void CCompressDlg::ReadControls() {
  if (auto* edit = ControlAs<QLineEdit>(1030)) archivePath_ = edit->text();
  if (auto* solid = ControlAs<QCheckBox>(1241)) solid_ = solid->isChecked();
}

void CCompressDlg::OnFormatChanged() {
  ReadControls();
  UpdateEnabledState();
  NormalizePath();
  if (auto* edit = ControlAs<QLineEdit>(1030)) edit->setText(archivePath_);
  RefreshRootName();
}

void CCompressDlg::OnVolumeChanged(int source) {
  auto* from = ControlAs<QComboBox>(source);
  auto* to = ControlAs<QComboBox>(source == 1037 ? 1184 : 1037);
  if (!from || !to) return;
  to->setCurrentIndex(from->currentIndex());
  UpdateEnabledState();
  if (from->currentData().toInt() == kVolumeCustom) {
    auto* custom = ControlAs<QComboBox>(1184);
    custom->setFocus();
  }
}

bool CCompressDlg::eventFilter(QObject* watched, QEvent* event) {
  // The custom volume combo loses the row's text when the user comes to type a number.
  auto* custom = ControlAs<QComboBox>(1184);
  if (custom && watched == custom && event->type() == QEvent::FocusIn &&
      custom->currentText() == KeyQText(L"FILE_ARCH_ADVN_CMB13"))
    custom->setEditText(QString());
  return CEzDlg::eventFilter(watched, event);
}

void CCompressDlg::ToggleLayout() {
  const int width = this->width();
  const int height = this->height();
  expanded_ = !expanded_;
  SetLayoutTable(expanded_ ? CompressExpandedTable() : CompressCompactTable());
  const int newHeight = expanded_ ? height + kExpandedExtra : height - kExpandedExtra;
  setMinimumSize(kDialogWidth, expanded_ ? kExpandedHeight : kCompactHeight);
  for (LayoutRow& row : Table())
    if (row.id == kClientAreaId) {
      row.cx = width;
      row.cy = std::max(newHeight, expanded_ ? kExpandedHeight : kCompactHeight);
    }
  OnResizeLayout(width, std::max(newHeight, expanded_ ? kExpandedHeight : kCompactHeight));
  ApplyLayout();
  UpdateEnabledState();
}

void CCompressDlg::RewriteTable(LayoutTable& table, bool expanded, int W, int H) {
  auto row = [&table](int id) -> LayoutRow& { return TableRow(table, id); };
  row(kClientAreaId).cx = W;
  row(kClientAreaId).cy = H;
  row(1100).x = W - 82;
  row(1122).x = W - 147;
  row(1057).x = W - 87;
  row(1035).x = W - 146;
  row(1036).x = W - 76;
  row(1031).x = W - 52;
  row(kIdOk).x = W - 221;
  row(kIdCancel).x = W - 98;
  row(1033).cx = W - 144;
  row(1030).cx = W - 190;
  row(1180).cx = W - 20;
  int bottom;
  if (!expanded) {
    row(1032).cy = row(1033).cy = H - 181;
    row(1034).y = row(1035).y = row(1036).y = H - 120;
    row(1123).y = H - 78;
    row(1030).y = row(1031).y = H - 80;
    bottom = H - 35;
  } else {
    row(1032).cy = row(1033).cy = H - 276;
    row(1034).y = row(1035).y = row(1036).y = H - 215;
    row(1123).y = H - 173;
    row(1030).y = row(1031).y = H - 175;
    row(1240).y = H - 137;
    row(1239).y = H - 141;
    row(1124).y = H - 137;
    row(1037).y = row(1038).y = H - 141;
    row(1126).y = H - 111;
    row(1053).y = H - 115;
    row(1127).y = H - 111;
    row(1041).y = H - 115;
    row(1128).y = H - 111;
    row(1125).y = H - 85;
    row(1039).y = H - 89;
    row(1241).y = H - 86;
    // The pairs that take turns share a place.
    for (const auto& [copy, from] : {std::pair{1184, 1037}, std::pair{1054, 1053}}) {
      const LayoutRow source = row(from);
      LayoutRow& target = row(copy);
      target.x = source.x;
      target.y = source.y;
      target.cx = source.cx;
      target.cy = source.cy;
    }
    bottom = H - 34;
  }
  row(1180).y = bottom - 11;
  for (int id : {1028, 1029, 1238, kIdOk, kIdCancel}) row(id).y = bottom;
}

void CCompressDlg::OnResizeLayout(int width, int height) {
  RewriteTable(Table(), expanded_, width, height);
  // ApplyLayout follows in the base; the enabled state (which of a pair shows) after it.
  QMetaObject::invokeMethod(this, [this] { UpdateEnabledState(); }, Qt::QueuedConnection);
}

void CCompressDlg::OnChooseArchivePath() {
  ReadControls();
  const QString extension = Q(ArchiveExtension(Is7z(), sfx_));
  const QString title = Q(FileTitleOf(archivePath_.toStdWString()));
  const QStringList filters = NameFiltersOf(GetArchiveFileFilter());
  QFileDialog dialog(this, KeyQText(L"FILE_ARCH_TXT01"), archivePath_.section(QLatin1Char('/'), 0, -2),
                     filters.join(QStringLiteral(";;")));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(extension.mid(1));
  dialog.selectFile(title + extension);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  archivePath_ = dialog.selectedFiles().front();
  NormalizePath();
  ControlAs<QLineEdit>(1030)->setText(archivePath_);
  RefreshRootName();
}

void CCompressDlg::OnEncrypt() {
  CEncryptDlg dialog(Is7z(), encryption_, this);
  for (int id : {1000, 1050})
    if (auto* edit = dialog.ControlAs<QLineEdit>(id)) edit->setText(Q(std::wstring(password_.Wide(), password_.WideLength())));
  if (auto* headers = dialog.ControlAs<QCheckBox>(1228)) headers->setChecked(encryptHeaders_ && Is7z());
  if (dialog.DoModal() != kIdOk) return;
  QString password = dialog.Password();
  password_.Assign(password.toStdWString());
  winplat::WipeMemory(password.data(), static_cast<size_t>(password.size()) * sizeof(QChar));
  encryption_ = dialog.Encryption();
  encryptHeaders_ = dialog.EncryptHeaders();
}

void CCompressDlg::OnSfxOptions() {
  CSfxOptionDlg dialog(sfx_, sfxTitle_, sfxSilent_, sfxFolder_, this);
  if (dialog.DoModal() != kIdOk) return;
  sfx_ = dialog.Sfx();
  sfxTitle_ = dialog.Title();
  sfxSilent_ = dialog.Silent();
  sfxFolder_ = dialog.Folder();
  ReadControls();
  UpdateEnabledState();
  NormalizePath();
  ControlAs<QLineEdit>(1030)->setText(archivePath_);
  RefreshRootName();
}

const wchar_t* CCompressDlg::FollowTypedExtension() {
  if (addMode_) return nullptr;
  const TypedFormat typed = FormatOfTypedName(archivePath_.toStdWString());
  // A program's name is the user's to choose: only the format inside follows it.
  if (typed == TypedFormat::kNotMade) return sfx_ ? nullptr : L"ALRT_WIND_DES11";
  if (typed == TypedFormat::kNone) return nullptr;
  auto* format = ControlAs<QComboBox>(1239);
  const int row = format ? format->findData(typed == TypedFormat::k7z ? kFormat7z : kFormatZip) : -1;
  if (row >= 0 && row != format->currentIndex()) {
    const QSignalBlocker quiet(format);
    format->setCurrentIndex(row);
    UpdateEnabledState();
  }
  return nullptr;
}

const wchar_t* CCompressDlg::Validate() {
  ReadControls();
  // The name typed is the archive made: its extension chooses the format.
  if (const wchar_t* refused = FollowTypedExtension()) return refused;
  if (!NormalizePath() || !archivePath_.startsWith(QLatin1Char('/'))) return L"ALRT_WIND_DES10";
  ControlAs<QLineEdit>(1030)->setText(archivePath_);
  if (!IsValidFileName(FileNameOf(archivePath_.toStdWString()))) return L"ALRT_WIND_DES10";
  if (!CollectFileItems()) return L"ALRT_WIND_DES02";
  int volumeCode = ItemData(ControlAs<QComboBox>(1037));
  const int unitCode = ItemData(ControlAs<QComboBox>(1038));
  if (sfx_) volumeCode = 0;
  auto* custom = ControlAs<QComboBox>(1184);
  const std::wstring customText = custom ? custom->currentText().toStdWString() : std::wstring();
  uint64_t size = 0;
  if (!ComputeVolumeSize(volumeCode, customText, unitCode, size)) return L"ALRT_WIND_DES04";
  volumeSize_ = size;
  unitMultiplier_ = UnitMultiplier(unitCode);
  return nullptr;
}

void CCompressDlg::accept() {
  const wchar_t* refused = Validate();
  if (refused) {
    ShowMessage(refused, 64);
    const int focus = refused == std::wstring_view(L"ALRT_WIND_DES04") ? 1184 : 1030;
    if (QWidget* control = Control(focus == 1184 && !expanded_ ? 1037 : focus)) control->setFocus();
    return;
  }
  // Outside add mode an existing file is replaced only when the user says so.
  if (!addMode_ && GetFileAttributesW(archivePath_.toStdWString().c_str()) != INVALID_FILE_ATTRIBUTES) {
    QString text = KeyQText(L"ALRT_WIND_DES08");
    text.replace(QStringLiteral("%s"), archivePath_.section(QLatin1Char('/'), -1));
    if (ShowMessageBox(this, text.toStdWString(), 36) != 6) return;
  }
  auto* format = ControlAs<QComboBox>(1239);
  auto* zipMethod = ControlAs<QComboBox>(1053);
  auto* sevenZipMethod = ControlAs<QComboBox>(1054);
  auto* level = ControlAs<QComboBox>(1039);
  auto* threads = ControlAs<QComboBox>(1041);
  if (!addMode_) {
    CompressOptions stored;
    stored.format = static_cast<DWORD>(format->currentIndex());
    stored.method = static_cast<DWORD>(zipMethod->currentIndex());
    stored.method2 = static_cast<DWORD>(sevenZipMethod->currentIndex());
    stored.level = static_cast<DWORD>(level->currentIndex());
    stored.thread = static_cast<DWORD>(threads->currentIndex());
    stored.solid = solid_ ? 1 : 0;
    settings_.SaveCompressOptions(stored);
  }
  format_ = ItemData(format);
  method_ = format_ == kFormat7z ? ItemData(sevenZipMethod) : ItemData(zipMethod);
  level_ = ItemData(level);
  threads_ = ItemData(threads);
  if (format_ != kFormat7z) encryptHeaders_ = false;
  // A failed job leaves the dialog open with the user's list and choices.
  if (makeArchive && !makeArchive()) return;
  EndDialog(kIdOk);
}

// ---- Contents ----

namespace {

// The add-scan's questions: the dialog's own hooks when set, else the dialogs.
class ScanQuestions : public JobQuestions {
 public:
  explicit ScanQuestions(CCompressDlg& dialog) : dialog_(dialog) {}
  int AskAddDuplicate(QWidget* owner, const OverwriteQuestion& question, bool& forAll) override {
    return dialog_.askDuplicate ? dialog_.askDuplicate(question, forAll)
                                : JobQuestions::AskAddDuplicate(owner, question, forAll);
  }
  int AskAddError(QWidget* owner, const QString& path) override {
    return dialog_.askUnreadable ? dialog_.askUnreadable(path) : JobQuestions::AskAddError(owner, path);
  }

 private:
  CCompressDlg& dialog_;
};

}  // namespace

bool CCompressDlg::AddPaths(const QStringList& paths) {
  ScanQuestions questions(*this);
  AddScan scan(contents_, questions, this);
  scan.SetCurrentFolder(current_);
  return scan.AddPaths(ToPathList(paths), nullptr);
}

bool CCompressDlg::AddPathsWithProgress(const QStringList& paths) {
  ScanQuestions questions(*this);
  AddScan scan(contents_, questions, this);
  scan.SetCurrentFolder(current_);
  return ::AddPathsWithProgress(scan, ToPathList(paths), this);
}

bool CCompressDlg::CollectFileItems() {
  entries_ = ::CollectFileItems(contents_);
  return !entries_.empty();
}

void CCompressDlg::ShowTotalSize() {
  uint64_t total = 0;
  WalkFolderTree(contents_.Root(), SumSizes, &total);
  totalSize_ = total;
  if (auto* label = ControlAs<QLabel>(1057)) {
    label->setIndent(4);  // apart from "Total size:" just before it
    label->setText(ShortByteSizeText(total));
  }
}

QTreeWidgetItem* CCompressDlg::TreeItemOf(ArchiveFolderNode* node) const {
  auto found = treeItems_.find(node);
  return found == treeItems_.end() ? nullptr : found->second;
}

void CCompressDlg::FillTreeChildren(QTreeWidgetItem* item, ArchiveFolderNode* folder) {
  // Forget the items that go.
  std::function<void(QTreeWidgetItem*)> forget = [&](QTreeWidgetItem* gone) {
    for (int i = 0; i < gone->childCount(); ++i) forget(gone->child(i));
    for (auto it = treeItems_.begin(); it != treeItems_.end(); ++it)
      if (it->second == gone) {
        treeItems_.erase(it);
        break;
      }
  };
  for (int i = 0; i < item->childCount(); ++i) forget(item->child(i));
  qDeleteAll(item->takeChildren());
  for (ArchiveFolderNode* child : folder->Folders()) {
    if (IsParentLink(child)) continue;
    const QString name = Q(child->GetFileName());
    auto* childItem = new QTreeWidgetItem(item, QStringList(name));
    childItem->setIcon(0, types_->Icon(name, true));
    SetNode(childItem, child);
    treeItems_[child] = childItem;
    if (child->HasChildren()) FillTreeChildren(childItem, child);
  }
  item->sortChildren(0, Qt::AscendingOrder);
}

void CCompressDlg::RefreshView() {
  QTreeWidgetItem* item = TreeItemOf(current_);
  if (!item) {
    current_ = contents_.Root();
    item = TreeItemOf(current_);
  }
  if (!item) return;
  folderTree_->setUpdatesEnabled(false);
  list_->setUpdatesEnabled(false);
  {
    const QSignalBlocker block(folderTree_);
    FillTreeChildren(item, current_);
    item->setExpanded(true);
    folderTree_->setCurrentItem(item);
  }
  const QSignalBlocker blockList(list_);
  list_->clear();
  PtrArray<ArchiveFolderNode> children;
  current_->ListChildren(children);
  for (ArchiveFolderNode* child : children) {
    const bool link = IsParentLink(child);
    const QString name = link ? QStringLiteral("..") : Q(child->GetFileName());
    auto* row = new QTreeWidgetItem(list_);
    row->setText(0, name);
    row->setIcon(0, types_->Icon(name, child->IsFolder()));
    SetNode(row, child);
    if (!child->IsFolder()) row->setText(1, Q(child->GetSizeText()));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    if (!link) {
      row->setText(3, types_->TypeName(name, child->IsFolder()));
      row->setText(2, Q(child->GetName()));
    }
  }
  // A size is never cut: its column takes the widest of the folder's, never narrower than at first.
  list_->resizeColumnToContents(1);
  list_->setColumnWidth(1, std::max(list_->columnWidth(1), kSizeColumnWidth));
  list_->setUpdatesEnabled(true);
  folderTree_->setUpdatesEnabled(true);
  UpdateRemoveButton();
}

void CCompressDlg::SetCurrentFolder(ArchiveFolderNode* folder) {
  if (!folder || !folder->IsFolder() || IsParentLink(folder)) return;
  current_ = folder;
  RefreshView();
}

void CCompressDlg::OnTreeSelection() {
  ArchiveFolderNode* node = NodeOf(folderTree_->currentItem());
  if (!node || IsParentLink(node) || node == current_) return;
  QMetaObject::invokeMethod(this, [this, node] { SetCurrentFolder(node); }, Qt::QueuedConnection);
}

void CCompressDlg::OnListActivated() {
  const auto selected = list_->selectedItems();
  QTreeWidgetItem* first = selected.isEmpty() ? list_->currentItem() : selected.front();
  ArchiveFolderNode* node = NodeOf(first);
  if (!node || !node->IsFolder()) return;
  SetCurrentFolder(IsParentLink(node) ? current_->GetParent() : node);
}

void CCompressDlg::OnFolderUp() {
  if (current_ && current_->GetParent()) SetCurrentFolder(current_->GetParent());
}

std::vector<ArchiveFolderNode*> CCompressDlg::ListNodes(bool selectedOnly) const {
  std::vector<ArchiveFolderNode*> nodes;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    ArchiveFolderNode* node = NodeOf(item);
    if (!node || IsParentLink(node) || (selectedOnly && !item->isSelected())) continue;
    nodes.push_back(node);
  }
  return nodes;
}

void CCompressDlg::UpdateRemoveButton() {
  if (QWidget* remove = Control(1036)) remove->setEnabled(!ListNodes(true).empty());
}

void CCompressDlg::RemoveEntries(const std::vector<ArchiveFolderNode*>& nodes) {
  for (ArchiveFolderNode* node : nodes)
    if (node && !IsParentLink(node) && node != contents_.Root()) contents_.RemoveItem(node);
  ShowTotalSize();
  RefreshView();
}

void CCompressDlg::OnRemove() {
  const auto nodes = ListNodes(true);
  if (nodes.empty()) return;
  const bool yes = confirmRemove ? confirmRemove() : ShowMessage(L"ALRT_WIND_DES01", 36) == 6;
  if (yes) RemoveEntries(nodes);
}

ArchiveFolderNode* CCompressDlg::NewFolder(bool startEditing) {
  const std::wstring temp = CreateTempFolder();
  if (temp.empty()) return nullptr;
  settings_.AddTempFolder(temp);
  std::vector<std::wstring> taken;
  for (ArchiveFolderNode* node : ListNodes(false)) taken.push_back(node->GetFileName());
  const std::wstring name = FirstFreeName(KeyText(L"FILE_ARCH_TXT04"), taken);
  const std::wstring path = JoinPathOf(temp, name);
  if (!CreateDirectoryW(path.c_str(), nullptr)) return nullptr;
  ArchiveFolderNode* const root = contents_.Root();
  const std::wstring rootName = root->GetName();
  AddPaths({Q(path)});
  // The root keeps standing for the user's own folder.
  if (current_ == root && !rootName.empty()) root->SetDiskPath(rootName.c_str());
  ShowTotalSize();
  RefreshView();
  ArchiveFolderNode* made = nullptr;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (QString::compare(item->text(2), Q(path), Qt::CaseInsensitive) != 0) continue;
    made = NodeOf(item);
    if (startEditing) {
      list_->setCurrentItem(item);
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      editingName_ = true;
      list_->setFocus();
      list_->editItem(item, 0);
    }
  }
  return made;
}

namespace {

struct RenameWalk {
  std::wstring oldPath;
  std::wstring newPath;
};

int RenamePaths(ArchiveFolderNode* node, void* user) {
  auto* walk = static_cast<RenameWalk*>(user);
  const std::wstring path = node->TreePath();
  if (SameTreePath(path, walk->oldPath)) {
    node->SetArchiveName(walk->newPath.c_str());
  } else if (path.size() > walk->oldPath.size() && StartsWithNoCase(path, walk->oldPath + L"\\")) {
    node->SetArchiveName((walk->newPath + path.substr(walk->oldPath.size())).c_str());
  }
  return 1;
}

}  // namespace

bool CCompressDlg::RenameEntry(ArchiveFolderNode* node, const QString& text) {
  const std::wstring name = text.trimmed().toStdWString();
  if (!node || IsParentLink(node) || node->IsRoot() || !IsValidFileName(name)) return false;
  const std::wstring oldPath = node->TreePath();
  const std::wstring folder = TreeFolderPart(oldPath);
  const std::wstring part = winplat::ItemPartOf(name);  // a typed backslash is part of the name
  const std::wstring newPath = folder.empty() ? part : folder + L"\\" + part;
  // Two entries of one name would both go into the archive.
  ArchiveFolderNode* other = node->GetParent() ? node->GetParent()->FindChild(newPath) : nullptr;
  if (other && other != node) return false;
  RenameWalk walk{oldPath, newPath};
  WalkFolderTree(node, RenamePaths, &walk);
  RefreshView();
  return true;
}

namespace {
// Where the user last took files from, for the next add in this run.
QString g_lastAddFolder;
}  // namespace

QString CCompressDlg::AddFilesStartFolder() const {
  if (!g_lastAddFolder.isEmpty() && QFileInfo(g_lastAddFolder).isDir()) return g_lastAddFolder;
  const QFileInfo archive(archivePath_);
  if (!archivePath_.isEmpty() && archive.absoluteDir().exists()) return archive.absolutePath();
  return QString();
}

void CCompressDlg::OnAddFiles() {
  CFileDialogEx dialog(this, AddFilesStartFolder());
  dialog.SetFilter(KeyQText(L"FILE_ARCH_ADDD_CMB01"));
  if (addFilesShown_) addFilesShown_(dialog);
  const int answer = dialog.exec();
  g_lastAddFolder = dialog.Directory();
  if (answer != QDialog::Accepted) return;
  AddPathsWithProgress(dialog.SelectedPaths());
  ShowTotalSize();
  RefreshView();
}

void CCompressDlg::InvertListSelection() {
  list_->setUpdatesEnabled(false);
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    list_->topLevelItem(i)->setSelected(!list_->topLevelItem(i)->isSelected());
  list_->setUpdatesEnabled(true);
}

void CCompressDlg::OnListContextMenu(const QPoint& at) {
  const auto selected = ListNodes(true);
  QMenu menu(this);
  menu.addAction(KeyQText(L"EDIT_MNU05"), this, [this] { OnAddFiles(); });
  menu.addSeparator();
  menu.addAction(KeyQText(L"EDIT_MNU06"), this, [this] { OnRemove(); })->setEnabled(!selected.empty());
  menu.addAction(KeyQText(L"EDIT_MNU07"), this, [this] { emit list_->messageRequested(kMsgRenameEntry); })
      ->setEnabled(selected.size() == 1);
  menu.addSeparator();
  menu.addAction(KeyQText(L"FILE_ARCH_SHLL_MNU01"), this, [this] { NewFolder(); });
  menu.addSeparator();
  menu.addAction(KeyQText(L"EDIT_MNU08"), this, [this] {
    list_->setFocus();
    list_->selectAll();
  })->setEnabled(list_->topLevelItemCount() > 0);
  menu.addAction(KeyQText(L"EDIT_MNU09"), this, [this] { InvertListSelection(); })
      ->setEnabled(!list_->selectedItems().isEmpty());
  menu.exec(list_->viewport()->mapToGlobal(at));
}

void CCompressDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CCompressDlg::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  AddPathsWithProgress(paths);
  ShowTotalSize();
  RefreshView();
}
