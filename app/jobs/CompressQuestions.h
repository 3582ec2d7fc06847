// The compress side's questions: a file that cannot be read (157), the self-extractor options
// (163), the archive password (135) and the conversion into a self-extractor (143).
#pragma once

#include <QString>

#include "EzDlg.h"
#include "JobQuestions.h"

// Dialog 157: 6 skip this file, 33 skip every unreadable file, 7 stop (also when closed).
class CAddErrorDlg : public CEzDlg {
  Q_OBJECT
 public:
  static constexpr int kYes = kAddErrorSkip;
  static constexpr int kYesAll = kAddErrorSkipAll;
  static constexpr int kNo = kAddErrorStop;
  CAddErrorDlg(const QString& path, QWidget* parent = nullptr);
  int Answer() const { return answer_; }

 private:
  int answer_ = kNo;
};

// Dialog 163: whether to make a self-extractor, its title, and silent extraction to a folder.
class CSfxOptionDlg : public CEzDlg {
  Q_OBJECT
 public:
  CSfxOptionDlg(bool sfx, const QString& title, bool silent, const QString& folder, QWidget* parent = nullptr);
  bool Sfx() const;
  QString Title() const;
  bool Silent() const;
  QString Folder() const;
  void UpdateEnabling();
};

// Dialog 135: the password, typed twice, and the encryption (ZipCrypto or AES-256; AES-256 and
// optional header encryption for 7z).
class CEncryptDlg : public CEzDlg {
  Q_OBJECT
 public:
  CEncryptDlg(bool sevenZip, int encryption, QWidget* parent = nullptr);
  // The password after OK; the edits are wiped with the dialog.
  QString Password() const;
  int Encryption() const { return encryption_; }
  bool EncryptHeaders() const;
  // The checks of OK: a message key when refused (the edits are emptied), else null.
  const wchar_t* Validate();
  void accept() override;
  ~CEncryptDlg() override;

 private:
  bool sevenZip_;
  int encryption_ = -1;
};

// Dialog 143: the output of the conversion, its title, and silent extraction to a folder.
class CConvertSfxDlg : public CEzDlg {
  Q_OBJECT
 public:
  CConvertSfxDlg(const QString& archivePath, QWidget* parent = nullptr);
  QString Output() const;
  QString Title() const;
  bool Silent() const;
  QString Folder() const;
  // The output made valid: trimmed, "~" the home folder, ".exe" at its end; empty when it cannot
  // be (relative, or a bad file name).
  static QString NormalizeOutput(const QString& output);
  void accept() override;
};
