/*
 * Replaces the texts shown by menus, toolbars, windows and choice lists with the texts their keys
 * have in a CStringTable, and turns file-dialog filters of the form "text|patterns|" into Qt name
 * filters. Each Localize function loads the table first, then walks one level of actions or every
 * child of a window. Lookup is the only way texts are read; results report whether every key was
 * found. The filter helpers share LinuxPatterns, which turns ';' into spaces and "*.*" into "*".
 */
#include "Localize.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QToolBar>

#include "util/AppText.h"
#include "StringTable.h"

namespace {

// Looks the text up as a key: the found text, or the key itself.
bool Lookup(CStringTable& table, const QString& key, QString& text) {
  // GetKeyText returns 1 for a found key; `text` is set from `found` either way, so callers that
  // ignore the result take whatever GetKeyText left there.
  std::wstring found;
  const std::wstring wideKey = ToWide(key);
  const bool ok = table.GetKeyText(wideKey.c_str(), found) == 1;
  text = ToQString(found);
  return ok;
}

// Every action of the level that carries a text key (separators carry none).
int LocalizeActions(CStringTable& table, const QList<QAction*>& actions) {
  // One miss makes the result 0, but the loop goes on so the other actions still get their texts;
  // separators neither count nor change.
  int all = 1;
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    QString text;
    if (Lookup(table, action->text(), text))
      action->setText(text);
    else
      all = 0;
  }
  return all;
}

}  // namespace

QString KeyQText(const wchar_t* key) { return ToQString(KeyText(key)); }

int LocalizeMenu(CStringTable& table, QWidget* menu) {
  // Only the menu also fails when the table is absent; the toolbar and window versions go on with
  // whatever Lookup yields.
  table.LoadStringTable();
  if (!menu || !table.HasTable()) return 0;
  return LocalizeActions(table, menu->actions());
}

int LocalizeToolBar(CStringTable& table, QToolBar* toolBar) {
  table.LoadStringTable();
  if (!toolBar) return 0;
  return LocalizeActions(table, toolBar->actions());
}

int LocalizeWindow(CStringTable& table, QWidget* window) {
  table.LoadStringTable();
  if (!window) return 0;
  QString caption;
  // The caption "COMP_EXTR_PSWD_TTL01" becomes its text + " - " + the product name; an empty
  // lookup leaves the product name alone.
  Lookup(table, window->windowTitle(), caption);
  if (!caption.isEmpty()) caption += QStringLiteral(" - ");
  caption += ToQString(table.GetKeyText(L"COMMON_PRODUCT_NAME"));
  window->setWindowTitle(caption);
  // Only controls that show a fixed text: an edit's text is the user's, never a key.
  for (QWidget* child : window->findChildren<QWidget*>()) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(child)) {
      Lookup(table, label->text(), text);
      label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
      Lookup(table, button->text(), text);
      button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
      Lookup(table, group->title(), text);
      group->setTitle(text);
    }
  }
  return 1;
}

void FillLocalizedCombo(QComboBox* combo, const LocalizedRow* rows, size_t count, int selected) {
  if (!combo) return;
  combo->clear();
  for (size_t i = 0; i < count; ++i) combo->addItem(KeyQText(rows[i].key), rows[i].data);
  // With 3 rows, a selected value of 5 or -1 picks row 0.
  combo->setCurrentIndex(selected >= 0 && static_cast<size_t>(selected) < count ? selected : 0);
}

QString LinuxPatterns(QString patterns) {
  // "*.*" means every file on Windows; here it would miss names without a dot.
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  QStringList list = patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (QString& one : list)
    if (one == QLatin1String("*.*")) one = QStringLiteral("*");
  return list.join(QLatin1Char(' '));
}

QStringList NameFiltersOf(const std::wstring& filter) {
  const QStringList parts = ToQString(filter).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList filters;
  // Parts are taken in pairs of text and patterns; a final text without patterns is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = LinuxPatterns(parts[i + 1]);
    QString text = parts[i];
    // A text that already shows its patterns ("ZIP Archive (*.zip)", "Split Archive (.001)") is
    // not given them twice.
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    if (open >= 0 && text.endsWith(QLatin1Char(')'))) {
      QString shown = text.mid(open + 1, text.size() - open - 2);
      QString given = patterns;
      // "ZIP Archive (*.zip)" shows a '*', so its bracket is cut and the given patterns are added
      // back. For "Split Archive (.001)" with "*.001", removing '*' gives ".001" on both sides, so
      // it is cut too. `||` skips the removal when a '*' is shown.
      if (shown.contains(QLatin1Char('*')) || shown.remove(QLatin1Char('*')) == given.remove(QLatin1Char('*')))
        text = text.left(open).trimmed();
    }
    filters << text + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters;
}

QString FilterRowText(const QString& text) {
  const qsizetype open = text.lastIndexOf(QLatin1Char('('));
  if (open < 0 || !text.endsWith(QLatin1Char(')'))) return text;
  // "All Files (*.*)" gives "All Files (*)"; a text not ending in a bracket is returned unchanged.
  return text.left(open) + QLatin1Char('(') + LinuxPatterns(text.mid(open + 1, text.size() - open - 2)) +
         QLatin1Char(')');
}
