// The questions a job asks while it runs: overwrite, password, blocked file, and whether to stop.
// Each runs on the user-interface thread (the worker hands it over and waits); the dialogs come
// from their layout tables. A frame or a test may answer them its own way.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "EzDlg.h"

class QWidget;

struct OverwriteQuestion {
  QString fileName;      // the existing file
  QString existingSize;  // short byte-size texts and times
  QString existingTime;
  QString entrySize;
  QString entryTime;
  QString newName;  // file name that "keep both" gives
};

// Answers of the overwrite question; 0 is cancel.
inline constexpr int kOverwriteAnswerSkip = 1;
inline constexpr int kOverwriteAnswerReplace = 2;
inline constexpr int kOverwriteAnswerRename = 3;

// What the conversion into a self-extractor asks for.
struct ConvertSfxChoice {
  QString output;
  QString title;
  QString folder;
  bool silent = false;
};

// Answers of the add-error question (dialog 157).
inline constexpr int kAddErrorSkip = 6;
inline constexpr int kAddErrorSkipAll = 33;
inline constexpr int kAddErrorStop = 7;

class JobQuestions {
 public:
  virtual ~JobQuestions() = default;
  // 0 (cancel), or skip, replace, rename; forAll: the check box.
  virtual int AskOverwrite(QWidget* owner, const OverwriteQuestion& question, bool& forAll);
  // False when the user gave up.
  virtual bool AskPassword(QWidget* owner, const QString& name, QString& password);
  // True: extract it anyway.
  virtual bool ConfirmBlockedFile(QWidget* owner, const QString& path, bool& forAll);
  // The archive about to be written exists already: true replaces it.
  virtual bool ConfirmReplace(QWidget* owner, const QString& path);
  // A password the engine cannot take whole (longer than `limit` characters) was refused.
  virtual void PasswordRefused(QWidget* owner, unsigned limit);
  // The password given for this item (or archive) was wrong; it is asked again next.
  virtual void PasswordWrong(QWidget* owner, const QString& name);
  // "Stop the job now?", No as the default.
  virtual bool ConfirmCancel(QWidget* owner);
  // A file whose name is already taken among the files to add: 0 (cancel), 1 keep the one
  // there, 2 replace it, 3 keep both under the new name.
  virtual int AskAddDuplicate(QWidget* owner, const OverwriteQuestion& question, bool& forAll);
  // A file to add that cannot be read: kAddErrorSkip, kAddErrorSkipAll or kAddErrorStop.
  virtual int AskAddError(QWidget* owner, const QString& path);
  // The output, title and silent folder of a conversion; false when the user gave up.
  virtual bool AskConvertSfx(QWidget* owner, const QString& archivePath, ConvertSfxChoice& choice);
};

// Answers with the dialogs.
JobQuestions& DialogQuestions();

// The name-clash question of the add (158) and of the extract (133): one layout, three radios
// (1 keep / skip, 2 replace, 3 keep both under the new name) and a check box for all.
class CDuplicateDlg : public CEzDlg {
  Q_OBJECT
 public:
  int Answer() const;
  bool ForAll() const;

 protected:
  // `renameFormat`: the third radio's text, a format with one "%s".
  CDuplicateDlg(int dialogId, const OverwriteQuestion& question, const QString* renameFormat, QWidget* parent);
};

// Dialog 133: the overwrite question, with its own texts.
class COverwriteDlg : public CDuplicateDlg {
  Q_OBJECT
 public:
  COverwriteDlg(const OverwriteQuestion& question, QWidget* parent = nullptr);
};

// Dialog 158: a file whose name is already an entry of the archive.
class CAddDuplicateDlg : public CDuplicateDlg {
  Q_OBJECT
 public:
  CAddDuplicateDlg(const OverwriteQuestion& question, QWidget* parent = nullptr);
};

// Dialog 132: the password of an encrypted archive or entry; no length limit of its own.
class CPasswordDlg : public CEzDlg {
  Q_OBJECT
 public:
  CPasswordDlg(const QString& name, QWidget* parent = nullptr);
  // Wipes the edit's text (the caller took it).
  void WipePassword();
  QString Password() const;
};

// Dialog 159: a file of a blocked type or folder. Yes extracts it, No (also Esc) skips it.
class CBlockedFileDlg : public CEzDlg {
  Q_OBJECT
 public:
  CBlockedFileDlg(const QString& path, QWidget* parent = nullptr);
  bool ForAll() const;
};

// Copies a typed password into the engine's buffer only when it fits whole (a password is never
// cut behind the user's back); the typed text is wiped either way.
bool CopyWholePassword(QString& password, wchar_t* buffer, uint32_t size);
// Asks for the password of `name` on the user-interface thread until one fits the engine's
// buffer whole (a longer one is refused with its limit) or the user gives up (false). Callable
// from any thread.
bool AskWholePassword(JobQuestions& questions, QWidget* owner, const QString& name, wchar_t* buffer, uint32_t size);
// The text shortened with "..." in the middle to fit the control's width less the margin.
void SetCompactPathText(CEzDlg& dialog, int id, const QString& path, int margin);
// The size as every window writes it (FormatByteSize: "12.4 KB").
QString ShortByteSizeText(uint64_t bytes);
