// The one place where a job's result code and error list become what the user sees: nothing for
// a success, a message for a single failure, the error result dialog (153) for a list.
#pragma once

class QFontMetrics;

#include <QString>

#include "ErrorList.h"
#include "EzDlg.h"

class QWidget;

// How the outcome is shown; tests look without windows.
class ResultDisplay {
 public:
  virtual ~ResultDisplay() = default;
  virtual void ShowError(QWidget* owner, const QString& text);
  virtual void ShowErrorList(QWidget* owner, CErrorListImpl& errors);
  // A finished extraction of `handled` entries or archives into one folder; true when the user
  // wants the folder opened.
  virtual bool ShowExtractResult(QWidget* owner, const QString& target, unsigned handled);
  // Opens the folder in the file manager.
  virtual void OpenFolder(const QString& folder);
};
ResultDisplay& DialogResultDisplay();

// 1 when the operation succeeded (code 0 and no entries), else 0; shows nothing unless `show`.
// A code shown alone names `subject` (the archive or file the job was about) under its text.
int ShowOperationResult(EngineResult code, CErrorListImpl& errors, bool show, QWidget* owner = nullptr,
                        ResultDisplay& display = DialogResultDisplay(), const QString& subject = QString());
// The text broken into lines at blanks, each at most `width` pixels wide where its words allow.
QString WrappedText(const QString& text, const QFontMetrics& metrics, int width);
// The text of a code: its message key's text, or the system's message.
QString ResultCodeText(EngineResult code);

// Whether a problem is an entry's own failure, never one of the archive itself.
bool IsEntryFailure(EngineResult code);

// Dialog 153: context, name and message of every entry, and a summary line.
class CErrorResultDlg : public CEzDlg {
  Q_OBJECT
 public:
  CErrorResultDlg(CErrorListImpl& errors, QWidget* parent = nullptr);
};
