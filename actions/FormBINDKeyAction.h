#pragma once
// "FormBINDKey": writes the control-channel configuration of the name server's rndc
// utility: a fixed header naming the local server and "rndc-key", then the key file.
#include <memory>
#include <string>

#include "actions/Action.h"

class FormBINDKeyAction : public NoRollbackAction {
 public:
  FormBINDKeyAction(std::wstring configurationPath, std::wstring keyFilePath, std::wstring text);

  // Parameters: configuration path, key file path.
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  void Commit(vmsi& session) override;

 private:
  std::wstring configurationPath_;
  std::wstring keyFilePath_;
};
