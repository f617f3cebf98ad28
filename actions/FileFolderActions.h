#pragma once
// "CopyFile", "BackupFolder" and "RestoreFolder": copying one file, and backing a folder up
// to the sibling "<folder>_upgrade.bak" around a risky upgrade step and putting it back.
#include <memory>
#include <string>

#include "actions/Action.h"

class CopyFileAction : public NoRollbackAction {
 public:
  CopyFileAction(std::wstring source, std::wstring destination, std::wstring text);

  // Parameters: source path, destination path.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  // An existing destination is overwritten; any failure fails the action.
  void Commit(vmsi& session) override;

 private:
  std::wstring source_;
  std::wstring destination_;
};

class BackupFolderAction : public NoRollbackAction {
 public:
  BackupFolderAction(std::wstring folder, std::wstring text);

  // Parameters: the folder.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  // Replaces an older backup with a copy of the tree; files that cannot be copied are logged.
  void Commit(vmsi& session) override;

 private:
  std::wstring folder_;
};

class RestoreFolderAction : public NoRollbackAction {
 public:
  RestoreFolderAction(std::wstring folder, std::wstring text);

  // Parameters: the folder.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  // Replaces the folder with its backup. Files of the folder that cannot be removed stay,
  // and so do their backup copies; without a backup the action fails and changes nothing.
  void Commit(vmsi& session) override;

 private:
  std::wstring folder_;
};
