#include "OperationResult.h"

#include <algorithm>

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QMessageBox>

#include "PathUtil.h"
#include <QTreeWidget>

#include "LayoutTables.h"
#include "Localize.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {
constexpr uint32_t kTextRoom = 1024;
}

QString WrappedText(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  QString line;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
      lines << line;
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines.join(QLatin1Char('\n'));
}

QString ResultCodeText(EngineResult code) {
  wchar_t buffer[kTextRoom] = {};
  int isKey = 0;
  FormatSystemError(code, buffer, kTextRoom, &isKey);
  return isKey ? KeyQText(buffer) : QString::fromWCharArray(buffer);
}

void ResultDisplay::ShowError(QWidget* owner, const QString& text) {
  QMessageBox::critical(owner, KeyQText(L"COMMON_PRODUCT_NAME"), text);
}

void ResultDisplay::ShowErrorList(QWidget* owner, CErrorListImpl& errors) {
  CErrorResultDlg dialog(errors, owner);
  dialog.DoModal();
}

bool ResultDisplay::ShowExtractResult(QWidget* owner, const QString& target, unsigned) {
  // The plain form of the extract result: the message and the folder.
  QMessageBox::information(owner, KeyQText(L"WORK_RSLT_EXTR_TTL01"),
                           KeyQText(L"WORK_RSLT_EXTR_DES01") + QStringLiteral("\n\n") + target);
  return false;
}

void ResultDisplay::OpenFolder(const QString& folder) {
  if (!OpenFolderWindow(folder.toStdWString()))
    ShowError(nullptr, KeyQText(L"ALRT_WIND_OPEN_DES01").replace(QStringLiteral("%s"), folder));
}

ResultDisplay& DialogResultDisplay() {
  static ResultDisplay display;
  return display;
}

int ShowOperationResult(EngineResult code, CErrorListImpl& errors, bool show, QWidget* owner,
                        ResultDisplay& display, const QString& subject) {
  if (errors.GetCount() == 0) {
    if (code == 0) return 1;
    if (show) {
      QString text = ResultCodeText(code);
      if (!subject.isEmpty()) text += QStringLiteral("\n\n") + QString::fromStdWString(DisplayPathOf(subject.toStdWString()));
      display.ShowError(owner, text);
    }
    return 0;
  }
  if (show) display.ShowErrorList(owner, errors);
  // Warnings stay in the list the user sees; alone they do not make the job a failure.
  for (uint32_t i = 0; i < errors.GetCount(); ++i) {
    EngineResult entry = 0;
    if (errors.GetCode(i, &entry) != 0 || !IsEngineWarning(entry)) return 0;
  }
  return code == 0 ? 1 : 0;
}

bool IsEntryFailure(EngineResult code) {
  // The filter's refusal, and a file that could not be written where the entry goes (a system
  // code: the archive being read stands there, no room, no right); the archive's own problems
  // carry the engine's codes (a failed check too, where a compressed stream fails between two
  // entries).
  // The 7-Zip library's side hands a system code on as its HRESULT (0x8007xxxx).
  const EngineResult system = (code & 0xFFFF0000u) == 0x80070000u ? code & 0xFFFFu : code;
  return code == ENGINE_E_SKIPPED_FOR_SECURITY || (system != 0 && system < 0x10000);
}

CErrorResultDlg::CErrorResultDlg(CErrorListImpl& errors, QWidget* parent)
    : CEzDlg(153, L"WORK_RSLT_ERRO_TTL01", ErrorResultTable(), parent) {
  auto* list = ControlAs<QTreeWidget>(1033);
  if (list) {
    list->setHeaderLabels({KeyQText(L"WORK_RSLT_ERRO_CTR01"), KeyQText(L"WORK_RSLT_ERRO_CTR02"),
                           KeyQText(L"WORK_RSLT_ERRO_CTR03")});
    list->setColumnWidth(0, 100);
    list->setColumnWidth(1, 100);
    list->setColumnWidth(2, 360);
  }
  uint32_t state = 0;
  errors.GetState(&state);
  // Each kind counted as what it is: a warning leaves the entry whole, and a file skipped by
  // the security filter (the user's own No among them) is no failure of the job.
  uint32_t failures = 0, warnings = 0, skipped = 0;
  for (uint32_t i = 0; i < errors.GetCount(); ++i) {
    EngineResult code = 0;
    errors.GetCode(i, &code);
    if (IsEngineWarning(code)) ++warnings;
    else if (code == ENGINE_E_SKIPPED_FOR_SECURITY) ++skipped;
    else ++failures;
  }
  QString text = QStringLiteral("%1 %2     %3 %4")
                     .arg(KeyQText(L"WORK_RSLT_ERRO_TXT01"))
                     .arg(state)
                     .arg(KeyQText(L"WORK_RSLT_ERRO_TXT02"))
                     .arg(failures);
  if (warnings) text += QStringLiteral("     %1 %2").arg(KeyQText(L"WORK_RSLT_ERRO_TXT03")).arg(warnings);
  if (skipped) text += QStringLiteral("     %1 %2").arg(KeyQText(L"WORK_RSLT_ERRO_TXT04")).arg(skipped);
  if (auto* summary = ControlAs<QLabel>(1177)) summary->setText(text);
  if (!list) return;
  for (uint32_t i = 0; i < errors.GetCount(); ++i) {
    wchar_t context[kTextRoom] = {}, text[kTextRoom] = {}, message[kTextRoom] = {};
    errors.GetContext(i, context, kTextRoom);
    errors.GetText(i, text, kTextRoom);
    int isKey = 0;
    errors.GetMessage(i, message, kTextRoom, &isKey);
    QString shown = isKey ? KeyQText(message) : QString::fromWCharArray(message);
    if (shown.isEmpty()) {
      EngineResult code = 0;
      errors.GetCode(i, &code);
      shown = KeyQText(L"ERROR_MSG_UNKNOWN") + QStringLiteral(" (0x%1)").arg(code, 8, 16, QLatin1Char('0'));
    }
    // A problem of the archive itself, named by the archive, names no entry. An entry's own
    // failure names the entry even when it is called as its archive is (self.zip in self.zip).
    const std::wstring entry = text;
    EngineResult code = 0;
    errors.GetCode(i, &code);
    const bool aboutArchive =
        !entry.empty() && (entry == context || entry == FileNameOf(context)) && !IsEntryFailure(code);
    auto* row = new QTreeWidgetItem(
        list, {QString::fromWCharArray(context), aboutArchive ? QString() : QString::fromStdWString(DisplayPathOf(entry)), shown});
    row->setToolTip(2, shown);
  }
  // No text is cut: the archive and the entry take their widest texts, and a problem's text
  // wraps within the room that is left.
  for (const auto& [column, least] : {std::pair{0, 100}, {1, 100}}) {
    list->resizeColumnToContents(column);
    list->setColumnWidth(column, std::max(list->columnWidth(column), least));
  }
  list->header()->setStretchLastSection(true);
  const int room = std::max(200, list->width() - 2 * list->frameWidth() - list->columnWidth(0) -
                                     list->columnWidth(1) - list->verticalScrollBar()->sizeHint().width() - 12);
  // The text stays as it is; the row takes the height of its lines and the view wraps it.
  list->setWordWrap(true);
  list->setTextElideMode(Qt::ElideNone);
  const QFontMetrics metrics(list->font());
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    const int lines = static_cast<int>(WrappedText(row->text(2), metrics, room).count(QLatin1Char('\n'))) + 1;
    row->setSizeHint(2, QSize(room, lines * metrics.lineSpacing() + 4));
  }
}
