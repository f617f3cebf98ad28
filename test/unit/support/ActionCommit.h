#pragma once
// One action committed through an in-process installer session of a fresh test package:
// the failure it raised, the information lines it logged and the installer actions it ran.
#include <windows.h>
#include <msi.h>

#include <string>
#include <vector>

#include "installer/vmsi.h"

using Lines = std::vector<std::wstring>;

// A session that also records the installer actions it is asked to run.
class RecordingSession : public vmsi {
 public:
  explicit RecordingSession(MSIHANDLE session) : vmsi(session, false) {}
  void DoAction(const std::wstring& name) override {
    actions.push_back(name);
    vmsi::DoAction(name);
  }
  Lines actions;
};

struct Committed {
  bool failed = false;    // the commit threw
  std::wstring failure;   // the message of the failure, empty on success
  std::wstring fullText;  // the failure with its trace
  std::string thrower;    // where it was thrown
  Lines info;             // the information lines
  Lines actions;          // the installer actions run
};

// Commits a critical action of `type` made of `parameters` and `text`.
Committed commitInPackage(const std::wstring& type, const std::wstring& parameters, const std::wstring& text);
