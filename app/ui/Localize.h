// Menus, toolbars and windows whose texts are string keys get the texts of the language
// table. A key the table lacks stays as it is, so the window still shows something.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <string>

class CStringTable;
class QComboBox;
class QMenu;
class QToolBar;
class QWidget;

inline QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }
inline std::wstring ToWide(const QString& text) { return text.toStdWString(); }
// The text of a key through the program's table.
QString KeyQText(const wchar_t* key);

// Every item of one menu level (a menu or a menu bar) whose text is a key; separators keep
// their place, submenus are localised by their owners when they open. 1 when every looked-up
// key was found; 0 for no menu, no table, or a missing key (the found ones are still set).
int LocalizeMenu(CStringTable& table, QWidget* menu);
// Every button of the toolbar: 1 when every key was found.
int LocalizeToolBar(CStringTable& table, QToolBar* toolBar);
// The caption becomes "<text of its key> - <product name>" (the product name alone for an empty
// caption), and every child's text the text of its key. 0 only for no window.
int LocalizeWindow(CStringTable& table, QWidget* window);

// A choice list from a table of {key, item data}; the row of the index is selected (row 0 for an
// index out of range).
struct LocalizedRow {
  const wchar_t* key;
  int data;
};
void FillLocalizedCombo(QComboBox* combo, const LocalizedRow* rows, size_t count, int selected);
template <size_t N>
void FillLocalizedCombo(QComboBox* combo, const LocalizedRow (&rows)[N], int selected) {
  FillLocalizedCombo(combo, rows, N, selected);
}

// A file-dialog filter of text and pattern pairs separated by '|' ("ZIP|*.zip;*.jar|") as the
// name filters of a Qt file dialog ("ZIP (*.zip *.jar)"). A text that shows its patterns keeps
// them once, and "*.*" becomes "*", every file here.
QStringList NameFiltersOf(const std::wstring& filter);
// One filter row's text with its patterns in the form above ("All Files (*.*)" → "All Files (*)").
QString FilterRowText(const QString& text);
