// Menus, toolbars and windows whose texts are string keys get the texts of the language
// table. A key the table lacks stays as it is, so the window still shows something.
#pragma once

#include <QString>
#include <string>

class CStringTable;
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
