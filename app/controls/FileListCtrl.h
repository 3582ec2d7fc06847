// The compress dialog's file list: report view whose keys become commands of its dialog
// before the list itself sees them.
#pragma once

#include <QTreeWidget>

class QKeyEvent;

// Commands and private messages that keys of the list ask its dialog for.
inline constexpr int kCmdSelectAll = 33024;       // Ctrl+A
inline constexpr int kCmdInvertEntries = 33025;   // Ctrl+I
inline constexpr int kCmdAddEntries = 33021;      // Ctrl+R: the dialog's add files
inline constexpr int kCmdRemoveEntries = 1036;    // Delete: the dialog's remove button
inline constexpr int kMsgFolderUp = 0x6B0;        // Backspace
inline constexpr int kMsgOpenEntry = 0x6AF;       // Enter
inline constexpr int kMsgRenameEntry = 0x6AA;     // F2

struct ListKeyCommand {
  bool command;  // a command id (true) or a private message (false)
  int code;      // 0: the key is the list's own
};
ListKeyCommand FileListKeyCommand(const QKeyEvent& event);

class FileListCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  explicit FileListCtrl(QWidget* parent = nullptr);

 signals:
  void commandRequested(int id);
  void messageRequested(int message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool Forward(QKeyEvent* event);
};
