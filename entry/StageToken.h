#pragma once
// The token of the immediate stages: "preinstall" and "postinstall" run with the installing
// user's token, which UAC filters for an administrator who did not start the package
// elevated. The system's answer is in use unless a replacement is installed (Wine has no UAC).
class vmsi;

class StageTokenCheck {
 public:
  virtual ~StageTokenCheck();
  // True when the caller's token may use the Administrators group.
  virtual bool elevated();
};

StageTokenCheck& stageTokenCheck();
// Install a replacement (null: the system's again) and return the previous one, null for the system's.
StageTokenCheck* setStageTokenCheck(StageTokenCheck* replacement);

// Logs a warning for each immediate stage whose stored list holds actions while the token
// is not elevated.
void warnOfUnelevatedStages(vmsi& session);
