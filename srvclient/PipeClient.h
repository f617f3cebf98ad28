#pragma once
// The base of the module's clients of the panel's process-starting services.

namespace RunTime {

class PipeClient {
 public:
  PipeClient() = default;
  virtual ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;
};

}  // namespace RunTime
