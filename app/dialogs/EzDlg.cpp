#include "EzDlg.h"

#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QStyle>
#include <QTreeWidget>

#include "util/AppText.h"
#include "util/AppUtil.h"
#include "FileListCtrl.h"
#include "FileNameEdit.h"
#include "HyperlinkStatic.h"
#include "Localize.h"
#include "MessageBox.h"

namespace {

// Statics taller than one line wrap, as the descriptions of the questions need.
constexpr int kOneLineHeight = 24;

QLabel* MakeLabel(QWidget* parent, Qt::Alignment horizontal, int height) {
  auto* label = new QLabel(parent);
  label->setAlignment(horizontal | Qt::AlignTop);
  label->setWordWrap(height > kOneLineHeight);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The tables were drawn for a narrower font than most desktops use: a text that does not fit its
// control gets a narrower face of the same font, then a smaller size, down to this one.
constexpr double kSmallestPoints = 7.0;

// The width the control's text needs in the given font; -1 for a control that is not fitted
// (a wrapping label takes more lines instead).
int NeededWidth(QWidget* control, const QFont& font) {
  QString text;
  int extra = 0;
  QStyle* style = control->style();
  if (auto* label = qobject_cast<QLabel*>(control)) {
    if (label->wordWrap()) return -1;
    text = label->text();
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    text = check->text();
    extra = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, control) +
            style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, control) + 2;
  } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
    text = radio->text();
    extra = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, control) +
            style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, control) + 2;
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    text = button->text();
    extra = 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, control);
  } else {
    return -1;
  }
  text.remove(QLatin1Char('&'));
  if (text.isEmpty()) return -1;
  return QFontMetrics(font).horizontalAdvance(text) + extra;
}

void FitText(QWidget* control) {
  if (NeededWidth(control, control->font()) < 0) return;
  auto fits = [&](const QFont& font) { return NeededWidth(control, font) <= control->width(); };
  QFont font = control->font();
  for (int stretch : {int(QFont::Unstretched), int(QFont::SemiCondensed), int(QFont::Condensed)}) {
    font.setStretch(stretch);
    if (fits(font)) {
      if (stretch != QFont::Unstretched) control->setFont(font);
      return;
    }
  }
  for (double points = font.pointSizeF() - 0.5; points >= kSmallestPoints; points -= 0.5) {
    font.setPointSizeF(points);
    if (fits(font)) break;
  }
  control->setFont(font);
}

QTreeWidget* MakeTree(QWidget* parent, bool report) {
  auto* tree = new QTreeWidget(parent);
  if (report) {
    tree->setRootIsDecorated(false);
    tree->setAllColumnsShowFocus(true);
  } else {
    tree->setHeaderHidden(true);
  }
  return tree;
}

}  // namespace

LayoutRow& TableRow(LayoutTable& table, int id) {
  for (LayoutRow& row : table)
    if (row.id == id) return row;
  thread_local LayoutRow none{};
  none = LayoutRow{};
  return none;
}

CEzDlg::CEzDlg(int dialogId, const wchar_t* captionKey, LayoutTable& table, QWidget* parent)
    : QDialog(parent), dialogId_(dialogId), table_(&table) {
  setObjectName(QStringLiteral("dialog%1").arg(dialogId));
  // Dialogs carry no minimise, maximise or help buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(captionKey ? ToQString(captionKey) : QString());
  if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    setWindowIcon(app->windowIcon());

  for (const LayoutRow& row : *table_) {
    if (row.id == kClientAreaId || controls_.count(row.id)) continue;
    QWidget* control = MakeControl(row);
    control->setObjectName(QString::number(row.id));
    control->adjustSize();  // a row that keeps the size keeps this one
    controls_[row.id] = control;
  }

  // The message font, and the same in bold for the rows that ask for it.
  normalFont_ = QApplication::font("QMessageBox");
  boldFont_ = normalFont_;
  boldFont_.setWeight(QFont::Bold);
  ApplyLayout();

  helpLink_ = ControlAs<HyperlinkStatic>(kHelpLinkId);
  if (helpLink_) {
    // Read before localising: the caption is still its key ("FILE_ARCH_TTL01" → "FILE_ARCH").
    std::wstring page = captionKey ? captionKey : L"";
    const size_t title = page.find(L"_TTL");
    if (title != std::wstring::npos) page.resize(title);
    helpUrl_ = ToQString(GetWebHelpPageUrl(page.c_str()));
  }
  LocalizeWindow(AppStringTable(), this);
  if (helpLink_) {
    helpLink_->Attach(helpUrl_);
    // No help is shipped: a link with nowhere to go is not shown.
    helpLink_->setVisible(!helpUrl_.isEmpty());
  }
  // A text that does not fit first takes free room beside it, so that it keeps the dialog's face.
  bool widened = false;
  for (const auto& control : controls_) widened |= WidenToFit(control.first);
  if (widened) ApplyLayout();
  for (const auto& control : controls_) FitText(control.second);
}

bool CEzDlg::WidenToFit(int id) {
  QWidget* control = Control(id);
  LayoutRow& row = TableRow(*table_, id);
  if (!control || row.id != id || row.x < 0 || row.cx <= 0 || row.kind == ControlKind::StaticRight) return false;
  const int needed = NeededWidth(control, control->font());
  if (needed <= row.cx) return false;
  // The controls on the same band to the right move over as far as they must, each keeping a
  // gap to the one before it, as long as the last stays inside the client area.
  constexpr int kGap = 4;
  const int rowHeight = row.cy > 0 ? row.cy : control->height();
  std::vector<LayoutRow*> band;
  for (LayoutRow& other : *table_) {
    if (other.id == id || other.id == kClientAreaId || other.x < 0 || !Control(other.id)) continue;
    const int otherHeight = other.cy > 0 ? other.cy : Control(other.id)->height();
    if (other.y >= row.y + rowHeight || other.y + otherHeight <= row.y || other.x < row.x + row.cx) continue;
    band.push_back(&other);
  }
  std::sort(band.begin(), band.end(), [](const LayoutRow* a, const LayoutRow* b) { return a->x < b->x; });
  std::vector<int> moved;
  int end = row.x + needed;
  for (LayoutRow* other : band) {
    const int x = std::max(other->x, end + kGap);
    moved.push_back(x);
    end = x + (other->cx > 0 ? other->cx : Control(other->id)->width());
  }
  if (end > TableRow(*table_, kClientAreaId).cx - kGap) return false;
  for (size_t i = 0; i < band.size(); ++i) band[i]->x = moved[i];
  row.cx = needed;
  return true;
}

void CEzDlg::FitControlText(int id) {
  if (QWidget* control = Control(id)) FitText(control);
}

CEzDlg::~CEzDlg() = default;

QWidget* CEzDlg::MakeControl(const LayoutRow& row) {
  const QString text = row.key ? ToQString(row.key) : QString();
  switch (row.kind) {
    case ControlKind::Static:
    case ControlKind::StaticRight:
    case ControlKind::StaticCenter: {
      const Qt::Alignment horizontal = row.kind == ControlKind::StaticRight    ? Qt::AlignRight
                                       : row.kind == ControlKind::StaticCenter ? Qt::AlignHCenter
                                                                               : Qt::AlignLeft;
      QLabel* label = MakeLabel(this, horizontal, row.cy);
      label->setText(text);
      return label;
    }
    case ControlKind::Link: {
      auto* link = new HyperlinkStatic(this);
      link->setAlignment(Qt::AlignRight | Qt::AlignTop);
      link->setText(text);
      return link;
    }
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
      auto* button = new QPushButton(text, this);
      button->setAutoDefault(false);
      button->setDefault(row.kind == ControlKind::DefaultButton);
      if (row.id == kIdOk) connect(button, &QPushButton::clicked, this, &CEzDlg::accept);
      if (row.id == kIdCancel) connect(button, &QPushButton::clicked, this, &CEzDlg::reject);
      return button;
    }
    case ControlKind::Check: return new QCheckBox(text, this);
    case ControlKind::Radio: return new QRadioButton(text, this);
    case ControlKind::Group: return new QGroupBox(text, this);
    case ControlKind::Edit: return new QLineEdit(this);
    case ControlKind::ReadOnlyEdit: {
      auto* edit = new QLineEdit(this);
      edit->setReadOnly(true);
      return edit;
    }
    case ControlKind::PasswordEdit: {
      auto* edit = new QLineEdit(this);
      edit->setEchoMode(QLineEdit::Password);
      return edit;
    }
    case ControlKind::MultiLineEdit: {
      auto* edit = new QPlainTextEdit(this);
      edit->setReadOnly(true);
      return edit;
    }
    case ControlKind::FileNameEdit: return new FileNameEdit(this);
    case ControlKind::DropList: return new QComboBox(this);
    case ControlKind::DropCombo: {
      auto* combo = new QComboBox(this);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      return combo;
    }
    case ControlKind::Tree: return MakeTree(this, false);
    case ControlKind::List: return MakeTree(this, true);
    case ControlKind::FileList: return new FileListCtrl(this);
    case ControlKind::Progress: {
      auto* bar = new QProgressBar(this);
      bar->setTextVisible(false);
      return bar;
    }
    case ControlKind::Separator: {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Plain);
      line->setForegroundRole(QPalette::Mid);
      return line;
    }
  }
  return new QWidget(this);
}

int CEzDlg::ApplyLayout() {
  // From the last row to the first, as the rows were written for.
  for (auto row = table_->rbegin(); row != table_->rend(); ++row) {
    if (row->id == kClientAreaId) {
      if (sizeGrip_)
        resize(row->cx, row->cy);
      else
        setFixedSize(row->cx, row->cy);
      continue;
    }
    QWidget* control = Control(row->id);
    if (!control) continue;
    if (row->x == -1) {
      control->hide();
    } else {
      if (row->cx == 0)
        control->move(row->x, row->y);
      else
        control->setGeometry(row->x, row->y, row->cx, row->cy);
      control->setVisible(row->id != kHelpLinkId || !helpUrl_.isEmpty());
    }
    if (!fontsApplied_) control->setFont((row->bold & 1) ? boldFont_ : normalFont_);
  }
  fontsApplied_ = true;
  if (sizeGrip_) PlaceSizeGrip();
  return 1;
}

void CEzDlg::ReplaceControl(int id, QWidget* control) {
  QWidget* old = Control(id);
  control->setParent(this);
  control->setObjectName(QString::number(id));
  if (old) {
    control->setGeometry(old->geometry());
    control->setFont(old->font());
    control->setVisible(!old->isHidden());
    delete old;
  }
  controls_[id] = control;
}

QWidget* CEzDlg::Control(int id) const {
  auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

int CEzDlg::ShowMessage(const wchar_t* key, unsigned type) { return ShowMessageBox(this, KeyText(key), type); }

int CEzDlg::DoModal() {
  CentreOverOwner();
  return exec();
}

void CEzDlg::CentreOverOwner() {
  // Over the window that asks, wherever the window manager put it; a hidden owner (a window
  // not mapped yet, a program without one) leaves the placement to the window manager.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!owner || !owner->isVisible()) return;
  const QRect frame = owner->frameGeometry();
  move(frame.center() - QPoint(width() / 2, height() / 2));
}

void CEzDlg::EnableResizing() {
  if (sizeGrip_) return;
  sizeGrip_ = new QSizeGrip(this);
  sizeGrip_->setObjectName(QString::number(kSizeGripId));
  // Never smaller than the first layout.
  const QSize first = size();
  setMinimumSize(first);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  PlaceSizeGrip();
  sizeGrip_->show();
}

void CEzDlg::PlaceSizeGrip() {
  const QSize grip = sizeGrip_->sizeHint();
  sizeGrip_->setGeometry(width() - grip.width(), height() - grip.height(), grip.width(), grip.height());
  sizeGrip_->setVisible(!isMaximized());
  sizeGrip_->raise();
}

void CEzDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (!sizeGrip_ || !initialised_) return;
  const int width = event->size().width();
  const int height = event->size().height();
  for (LayoutRow& row : *table_) {
    if (row.id != kClientAreaId) continue;
    row.cx = width;
    row.cy = height;
  }
  OnResizeLayout(width, height);
  ApplyLayout();
}
