// The archiver's remaining small dialogs: what to do with dropped files (161), the archive and
// entry properties (137, 155), the end of an extraction (162) and the offer of a newer
// version (152).
#pragma once

#include <QString>
#include <map>

#include "EzDlg.h"

class CErrorList;
class Settings;

LayoutTable& DropActionTable();
LayoutTable& ArchivePropertiesTable();
LayoutTable& EntryPropertiesTable();
LayoutTable& ExtractResultTable();

// The choices of the drop dialog.
enum DropChoice { kDropOpen = 0, kDropNewArchive = 1, kDropAddToOpen = 2 };

class CDropActionDlg : public CEzDlg {
  Q_OBJECT
 public:
  // The inputs: the open archive is 7z, it cannot take new files, the dropped item is no archive.
  CDropActionDlg(bool sevenZip, bool cannotAdd, bool notAnArchive, int choice, QWidget* parent = nullptr);
  ~CDropActionDlg() override;
  int Choice() const { return choice_; }
  const QString& Password() const { return password_; }
  int Encryption() const { return encryption_; }
  void accept() override;

 protected:
  // The password dialog; false when cancelled.
  virtual bool AskPassword(QString& password, int& encryption);

 private:
  void UpdateEncrypt();
  int SelectedChoice() const;

  bool sevenZip_;
  bool cannotAdd_;
  int choice_;
  int encryption_;
  QString password_;
};

// Both properties dialogs hold texts by value control id, written before they are shown.
class CPropertiesDlg : public CEzDlg {
  Q_OBJECT
 public:
  // `entry`: the entry's dialog (155), else the archive's (137).
  explicit CPropertiesDlg(bool entry, QWidget* parent = nullptr);
  void SetValue(int id, const QString& text);
  QString Value(int id) const;
  // The bold heading (the path) and the location (1016) shortened to fit.
  void Fit();
};

// Value control ids of the properties dialogs.
enum PropertyValue {
  kPropHeading = 1019,
  kPropLocation = 1016,
  kPropSize = 1057,
  kPropType = 1060,
  kPropPacked = 1061,
  kPropRatio = 1062,
  kPropModified = 1063,
  kPropComment = 1185,
  kPropFormat = 1188,
  kPropFiles = 1190,
  kPropAttributes = 1196,
  kPropCrc = 1197,
  kPropMethod = 1198,
  kPropEncrypted = 1199,
};

class CExtractResultDlg : public CEzDlg {
  Q_OBJECT
 public:
  // `handled`: the number of entries the job went through.
  CExtractResultDlg(unsigned handled, const QString& folder, Settings& settings, QWidget* parent = nullptr);

 protected:
  // The link: the options at the compression page.
  virtual void OpenSettings();

 private:
  Settings& settings_;
};

class CUpdateOfferDlg : public CEzDlg {
  Q_OBJECT
 public:
  explicit CUpdateOfferDlg(QWidget* parent = nullptr);
};
