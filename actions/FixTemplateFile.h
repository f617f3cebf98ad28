#pragma once
// "FixTemplateFile": writes a file from a template by plain text substitution, keeping the
// previous file as ".bak" beside it.
#include <memory>
#include <string>

#include "actions/Action.h"
#include "actions/text/TemplateEdit.h"

class FixTemplateFile : public NoRollbackAction {
 public:
  FixTemplateFile(TemplateParameters parameters, std::wstring text);

  // Parameters: "template" or "template>target", then "placeholder=value" pieces (see TemplateEdit.h).
  static std::unique_ptr<Action> CreateAction(const std::wstring& parameters, const std::wstring& text);
  // Generates target + ".new", moves the target onto ".bak" and the new file into its place;
  // a failure leaves target and ".bak" as they were. A template that is the target's ".new"
  // or ".bak" is refused.
  void Commit(vmsi& session) override;

 private:
  void generate(const std::wstring& fresh, const std::wstring& backup) const;

  TemplateParameters parameters_;
};
