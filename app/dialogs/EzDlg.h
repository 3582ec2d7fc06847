// The base of every dialog of the archiver: its controls are made from its layout table (id,
// kind, text key, place and size in client pixels, bold), named by id, given the message font
// (bold where the row says), localised by key, and the help link (1100) points at the
// dialog's web help page. The two resizable dialogs rewrite their table and lay out again.
#pragma once

#include <QDialog>
#include <QFont>
#include <map>
#include <string>
#include <vector>

class HyperlinkStatic;
class QSizeGrip;

enum class ControlKind {
  Static,         // text label
  StaticRight,    // right-aligned
  StaticCenter,   // centred
  Link,           // HyperlinkStatic
  Button,
  DefaultButton,  // the button Enter presses
  Check,
  Radio,
  Group,          // group box frame
  Edit,
  ReadOnlyEdit,
  PasswordEdit,
  MultiLineEdit,  // read-only text of several lines
  FileNameEdit,
  DropList,       // drop-down list
  DropCombo,      // drop-down list with an editable field
  Tree,
  List,           // report view
  FileList,       // FileListCtrl
  Progress,
  Separator,      // horizontal line
};

// One row of a layout table.
struct LayoutRow {
  int id;
  ControlKind kind;
  const wchar_t* key;  // null: no text
  int x;               // -1: hidden
  int y;
  int cx;              // 0: keep the size
  int cy;
  int bold;            // bit 0: bold font
};
using LayoutTable = std::vector<LayoutRow>;

// The row of a control in a table; a row of its own that nothing reads when the table has none.
LayoutRow& TableRow(LayoutTable& table, int id);

// Pseudo id of the row that gives the client size; the help link; the size grip.
inline constexpr int kClientAreaId = 222;
inline constexpr int kHelpLinkId = 1100;
inline constexpr int kSizeGripId = 0xE801;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Made and run on the user-interface thread only: a worker's question builds and runs its
// dialog inside CallOnUiThread (UiThread.h).
class CEzDlg : public QDialog {
  Q_OBJECT
 public:
  // `table` is the class's own and outlives the dialog: resizing writes into it, and the next
  // dialog of the class starts from what the last one left. `captionKey` may be null (the
  // caption is then the product name alone).
  CEzDlg(int dialogId, const wchar_t* captionKey, LayoutTable& table, QWidget* parent = nullptr);
  ~CEzDlg() override;

  int DialogId() const { return dialogId_; }
  // Places every control by the table; fonts are set on the first call only. 1.
  int ApplyLayout();
  // Switches to another table with the same rows (a dialog with two layouts).
  void SetLayoutTable(LayoutTable& table) { table_ = &table; }
  LayoutTable& Table() { return *table_; }

  QWidget* Control(int id) const;
  template <typename T>
  T* ControlAs(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  // After a control's text changed: a narrower or smaller font when the text does not fit.
  void FitControlText(int id);
  QString HelpUrl() const { return helpUrl_; }
  const QFont& NormalFont() const { return normalFont_; }
  const QFont& BoldFont() const { return boldFont_; }

  // The key's text in a message box (types 64, 36, 292); the button id.
  int ShowMessage(const wchar_t* key, unsigned type);
  // Runs the dialog modally: kIdOk, kIdCancel or the id passed to EndDialog.
  int DoModal();
  // Places the dialog over the centre of its owner window (DoModal does it).
  void CentreOverOwner();
  void EndDialog(int result) { done(result); }
  void accept() override { done(kIdOk); }
  void reject() override { done(kIdCancel); }

 protected:
  // The resizable pattern: a size grip in the bottom-right corner, the first size as the
  // smallest, and OnResizeLayout on every change of size once initialised.
  void EnableResizing();
  // Rewrites the table's rows for the new client size (row 222 is already W x H).
  virtual void OnResizeLayout(int width, int height) {}
  void SetInitialised() { initialised_ = true; }
  // Puts a control of the dialog's own class in the place of the table's control of that id
  // (the plain one is destroyed).
  void ReplaceControl(int id, QWidget* control);
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Widens the control's row into the free room beside it so that its text fits; false when it
  // already fits or the room is too small.
  bool WidenToFit(int id);
  QWidget* MakeControl(const LayoutRow& row);
  void PlaceSizeGrip();

  int dialogId_;
  LayoutTable* table_;
  std::map<int, QWidget*> controls_;
  HyperlinkStatic* helpLink_ = nullptr;
  QString helpUrl_;
  QFont normalFont_;
  QFont boldFont_;
  bool fontsApplied_ = false;
  bool initialised_ = false;
  QSizeGrip* sizeGrip_ = nullptr;
};
