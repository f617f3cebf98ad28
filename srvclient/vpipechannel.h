#pragma once
// The request channel of the panel's management service: one message-mode pipe connection,
// one exchange at a time, one reconnect when the connection turns out broken. The pipe's
// name is "\\.\pipe\" followed by a value of the configuration, or by the value's name when
// it is missing.
#include <windows.h>

#include <memory>
#include <string>

#include "pipe/Pipe.h"
#include "runtime/Sync.h"
#include "srvclient/text/vserializer.h"

namespace vpipechannel {

class client {
 public:
  // `key`: a key of HKEY_LOCAL_MACHINE (32-bit view) holding the string value `valueName`.
  client(std::wstring key, std::wstring valueName);
  virtual ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // One exchange: the command's GUID blob and the arguments out, the reply back, owned by
  // the caller. A broken connection costs one reconnect and a second attempt; a service
  // that does not answer within the time limit ("PipeAnswerTimeout" of the key, else 60 s)
  // fails the call at once with Con::AnswerTimeout. A reply length over 16 MiB, or a reply
  // followed by more than its length, fails the attempt.
  vserializer query(const GUID& command, const vserializer& arguments);
  // Opens a connection (with `tryCount` attempts while the pipe is busy) unless one is open,
  // and makes sure the server's account may be trusted before anything is sent.
  void connect(DWORD tryCount);
  void reconnect();
  // Deletes the connection.
  void close() noexcept;

  std::wstring pipeName() const;

 private:
  vserializer exchange(const GUID& command, const vserializer& arguments);
  vserializer attempt(const GUID& command, const vserializer& arguments);
  // The service closed its end: a warning, and the attempt fails.
  void requireConnected();

  std::wstring key_;
  std::wstring valueName_;
  std::unique_ptr<Con::ClientOverlappedPipe> pipe_;
  std::wstring name_;  // of the connected pipe
  CriticalSection lock_;
};

}  // namespace vpipechannel
