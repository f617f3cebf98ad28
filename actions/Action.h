#pragma once
// A configuration action of a stage list: created from its type name and parameters,
// then committed by the engine.
#include <memory>
#include <string>
#include <vector>

class vmsi;

class Action {
 public:
  explicit Action(std::wstring text) : text_(std::move(text)) {}
  virtual ~Action();

  virtual void Commit(vmsi& session) = 0;
  virtual void Rollback(vmsi& session) = 0;
  virtual void setCritical(bool critical) { critical_ = critical; }
  virtual bool isCritical() const { return critical_; }
  virtual std::wstring getText() const { return text_; }

  // The action of `type` built from its parameters; throws for unknown types and bad parameters.
  static std::unique_ptr<Action> CreateAction(const std::wstring& type, const std::wstring& parameters,
                                              const std::wstring& text, bool critical);

 private:
  std::wstring text_;
  bool critical_ = true;
};

// The shared body of the types whose work cannot be undone: rollback only reports progress.
class NoRollbackAction : public Action {
 public:
  using Action::Action;
  void Rollback(vmsi& session) override;
};

using ActionList = std::vector<std::unique_ptr<Action>>;

// Commits the actions in order; 0, or 1603 after the first critical failure and rollback.
unsigned executeList(vmsi& session, const ActionList& list);
