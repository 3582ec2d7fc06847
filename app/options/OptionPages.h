// The five pages of the options dialog. Each copies settings into its controls (OnInitDialog),
// back (OnOK) and puts the defaults into the controls (SetDefaults); a change marks it modified.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "OptionSheet.h"

class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class Settings;

// Rows of a check list: the text of the key, the bit as item data.
struct CheckListRow {
  const wchar_t* key;
  uint32_t bit;
};
void FillCheckList(QTreeWidget* list, const CheckListRow* rows, size_t count);
void LoadCheckList(QTreeWidget* list, uint32_t mask);
uint32_t ReadCheckList(const QTreeWidget* list);

class CPageView : public CEzDlgPage {
  Q_OBJECT
 public:
  CPageView(Settings& settings, QWidget* parent = nullptr);
  void OnInitDialog() override;
  void OnOK() override;
  void SetDefaults() override;

 private:
  Settings& settings_;
};

class CPageExplorer : public CEzDlgPage {
  Q_OBJECT
 public:
  // `elevation`: the system can run programs as administrator (never here; tests say so).
  CPageExplorer(Settings& settings, QWidget* parent = nullptr, bool elevation = false);
  void OnInitDialog() override;
  void OnOK() override;
  void SetDefaults() override;
  QTabBar* Tabs() const { return tabs_; }

 private:
  void EnableMenuRows();
  void ShowTab(int index);

  Settings& settings_;
  QTabBar* tabs_ = nullptr;
};

class CPageFileExt : public CEzDlgPage {
  Q_OBJECT
 public:
  CPageFileExt(Settings& settings, QWidget* parent = nullptr);
  void OnInitDialog() override;
  void OnOK() override;
  bool OnApply() override;
  void SetDefaults() override;
  uint32_t CheckedMask() const;
  // The last association run failed (the sheet then stays open with Apply on).
  bool AssociationFailed() const { return failed_; }

 protected:
  // The masks linked now, through the context-menu library; false when it cannot be bound.
  virtual bool ReadLinkedMasks(uint32_t& mask1, uint32_t& mask2);
  // Applies both masks; false when the user refused.
  virtual bool ApplyAssociations(uint32_t mask1, uint32_t mask2);
  // The type whose default will open files of the type, whatever Tazlo's entry names (the
  // desktop's rule: .jar files follow the zip default where no program names them).
  virtual std::string AnsweringType(const std::string& mimeType);

 private:
  void OnCheckChanged(QTreeWidgetItem* item);
  // The kinds that open as the kind of the bit does: its type's, and those following one type.
  uint32_t KindsOpenedAlike(uint32_t bit) const;

  Settings& settings_;
  bool following_ = false;  // rows of one type are being set to the row the user changed
  std::vector<std::string> answering_;  // AnsweringType of each kind, read when the page opens
  uint32_t initial1_ = 0;
  uint32_t initial2_ = 0;
  bool loaded_ = false;
  bool failed_ = false;
};

class CPageCompress : public CEzDlgPage {
  Q_OBJECT
 public:
  CPageCompress(Settings& settings, QWidget* parent = nullptr);
  void OnInitDialog() override;
  void OnOK() override;
  void SetDefaults() override;

 protected:
  // The folder the user chose starting from `start`; empty when cancelled.
  virtual QString BrowseFolder(const QString& start);

 private:
  Settings& settings_;
};

class CPageSecurity : public CEzDlgPage {
  Q_OBJECT
 public:
  CPageSecurity(Settings& settings, QWidget* parent = nullptr);
  void OnInitDialog() override;
  void OnOK() override;
  void SetDefaults() override;

 private:
  void EnableExtensionList();
  void EnableUpdateChoices();

  Settings& settings_;
};

// Control ids of the pages that the tests and the settings dialog reach.
inline constexpr int kIdExplorerTabs = 1094;
inline constexpr int kIdUpdateServer = 1244;
inline constexpr int kIdUsagePing = 1245;
