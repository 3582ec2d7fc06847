#include "FileDialogEx.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QCoreApplication>

#include "FileTypes.h"
#include "Localize.h"
#include "MessageBox.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

CFileDialogEx::CFileDialogEx(QWidget* parent, const QString& folder) : QDialog(parent) {
  EnsureIconTheme();
  setWindowTitle(KeyQText(L"EDIT_ADDD_TTL01"));
  setObjectName(QStringLiteral("fileDialogEx"));
  resize(640, 420);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  model_->setRootPath(QDir::rootPath());
  model_->setReadOnly(true);

  folderBox_ = new QComboBox(this);
  folderBox_->setEditable(true);
  auto* up = new QToolButton(this);
  up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  up->setAutoRaise(true);

  view_ = new QTreeView(this);
  view_->setModel(model_);
  view_->setRootIsDecorated(false);
  view_->setItemsExpandable(false);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSortingEnabled(true);
  view_->sortByColumn(0, Qt::AscendingOrder);
  UseOwnFileTexts(view_);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  nameBox_ = new QLineEdit(this);
  nameBox_->setObjectName(QStringLiteral("fileName"));
  filterBox_ = new QComboBox(this);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(KeyQText(L"COMMON_BTN_OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(KeyQText(L"COMMON_BTN_CANCEL"), QDialogButtonBox::RejectRole);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(KeyQText(L"FILE_DLGX_TXT01"), this), 0, 0);
  grid->addWidget(folderBox_, 0, 1);
  grid->addWidget(up, 0, 2);
  grid->addWidget(view_, 1, 0, 1, 3);
  grid->addWidget(new QLabel(KeyQText(L"FILE_DLGX_TXT02"), this), 2, 0);
  grid->addWidget(nameBox_, 2, 1, 1, 2);
  grid->addWidget(new QLabel(KeyQText(L"FILE_DLGX_TXT03"), this), 3, 0);
  grid->addWidget(filterBox_, 3, 1, 1, 2);
  grid->addWidget(buttons, 4, 0, 1, 3);
  grid->setColumnStretch(1, 1);

  connect(buttons, &QDialogButtonBox::accepted, this, &CFileDialogEx::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CFileDialogEx::reject);
  connect(up, &QToolButton::clicked, this, [this] { GoUp(); });
  connect(view_, &QTreeView::activated, this, &CFileDialogEx::OnActivated);
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChanged(); });
  connect(folderBox_->lineEdit(), &QLineEdit::returnPressed, this, [this] { SetDirectory(folderBox_->currentText()); });
  // Enter in the name box reaches the dialog, whose default button is OK.

  SetFilter(KeyQText(L"FILE_ARCH_ADDD_CMB01"));
  SetDirectory(folder.isEmpty() ? QDir::homePath() : folder);
}

void CFileDialogEx::SetFilter(const QString& text) {
  filterBox_->clear();
  filterBox_->addItem(FilterRowText(text));
}

void CFileDialogEx::SetDirectory(const QString& folder) {
  const QFileInfo info(QString::fromStdWString(ExpandHomeFolder(folder.toStdWString())));
  if (!info.isDir()) return;
  const QString path = info.absoluteFilePath();
  view_->setRootIndex(model_->index(path));
  folderBox_->setEditText(QDir::toNativeSeparators(path));
  view_->clearSelection();
  selected_.clear();
  nameBox_->clear();
}

QString CFileDialogEx::Directory() const { return model_->filePath(view_->rootIndex()); }

bool CFileDialogEx::WaitForListing(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  const QModelIndex root = view_->rootIndex();
  QDir folder(Directory());
  const int expected = static_cast<int>(folder.entryList(model_->filter()).size());
  while (clock.elapsed() < milliseconds) {
    if (model_->canFetchMore(root)) model_->fetchMore(root);
    if (model_->rowCount(root) >= expected) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return false;
}

void CFileDialogEx::SelectNames(const QStringList& names) {
  const QModelIndex root = view_->rootIndex();
  QItemSelection selection;
  for (int row = 0; row < model_->rowCount(root); ++row) {
    const QModelIndex index = model_->index(row, 0, root);
    if (names.contains(model_->fileName(index))) selection.select(index, index);
  }
  view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int CFileDialogEx::CollectSelection() {
  selected_.clear();
  for (const QModelIndex& index : view_->selectionModel()->selectedRows(0)) {
    const QString path = model_->filePath(index);
    if (!path.isEmpty()) selected_ << path;
  }
  return static_cast<int>(selected_.size());
}

QString CFileDialogEx::FileNameText() const { return nameBox_->text(); }

void CFileDialogEx::SetFileNameText(const QString& text) { nameBox_->setText(text); }

void CFileDialogEx::OnSelectionChanged() {
  CollectSelection();
  QString text;
  for (const QString& path : selected_) text += QStringLiteral("\"%1\" ").arg(QFileInfo(path).fileName());
  selectionText_ = text.trimmed();
  nameBox_->setText(selectionText_);
}

void CFileDialogEx::OnActivated(const QModelIndex& index) {
  if (model_->isDir(index)) SetDirectory(model_->filePath(index));
  else accept();
}

void CFileDialogEx::GoUp() {
  QDir folder(Directory());
  if (folder.cdUp()) SetDirectory(folder.absolutePath());
}

QString CFileDialogEx::TypedFolder() const {
  QString text = nameBox_->text().trimmed();
  if (text.isEmpty() || text.startsWith(QLatin1Char('"'))) return QString();
  text = QString::fromStdWString(ExpandHomeFolder(text.toStdWString()));
  const QFileInfo info(QDir(Directory()), text);
  return info.isDir() ? info.absoluteFilePath() : QString();
}

QStringList TypedNames(const QString& text) {
  // "a" "b c" as the selection writes them, else the whole text is one name (spaces and all).
  const QString trimmed = text.trimmed();
  if (!trimmed.startsWith(QLatin1Char('"'))) return trimmed.isEmpty() ? QStringList() : QStringList{trimmed};
  QStringList names;
  for (int at = 0;;) {
    const int open = trimmed.indexOf(QLatin1Char('"'), at);
    if (open < 0) break;
    const int close = trimmed.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0) {
      names << trimmed.mid(open + 1);
      break;
    }
    if (close > open + 1) names << trimmed.mid(open + 1, close - open - 1);
    at = close + 1;
  }
  return names;
}

QStringList ResolveTypedNames(const QStringList& names, const QString& folder, QStringList& missing) {
  QStringList paths;
  missing.clear();
  for (QString name : names) {
    name = QString::fromStdWString(ExpandHomeFolder(name.toStdWString()));
    const QFileInfo info(QDir(folder), name);
    // A pattern names what matches it in its folder, hidden files only when it asks for them.
    if (info.fileName().contains(QRegularExpression(QStringLiteral("[*?\\[]")))) {
      QDir where(info.absolutePath());
      const QStringList found =
          where.entryList({info.fileName()}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
      for (const QString& match : found) paths << where.absoluteFilePath(match);
      if (found.isEmpty()) missing << name;
      continue;
    }
    if (info.exists() || info.isSymLink())
      paths << QDir::cleanPath(info.absoluteFilePath());
    else
      missing << name;
  }
  paths.removeDuplicates();
  return paths;
}

void CFileDialogEx::accept() {
  // A folder typed into the name box is where the user wants to go.
  const QString folder = TypedFolder();
  if (!folder.isEmpty()) {
    SetDirectory(folder);
    return;
  }
  // The name box as the selection wrote it: the rows chosen.
  const QString typed = nameBox_->text().trimmed();
  if (CollectSelection() > 0 && typed == selectionText_) {
    QDialog::accept();
    return;
  }
  // Typed by the user: a name, a path or a pattern stands for what it names, as in any file
  // dialog; a name that names nothing is said and the dialog stays.
  QStringList missing;
  const QStringList paths = ResolveTypedNames(TypedNames(typed), Directory(), missing);
  if (!missing.isEmpty()) {
    ShowMessageBox(this, KeyQText(L"FILE_DLGX_DES01").replace(QStringLiteral("%s"), missing.join(QStringLiteral(", "))).toStdWString(),
                   kMessageInformation);
    return;
  }
  if (paths.isEmpty()) return;
  selected_ = paths;
  QDialog::accept();
}
