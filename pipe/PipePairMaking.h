#pragma once
// How the pipe pair is made from its server and client classes, apart so that tests can
// stand in a server class of their own.
#include <memory>
#include <string>

#include "fs/RunTimePath.h"
#include "pipe/Pipe.h"

namespace Con {

// The server end takes its handle over as soon as it exists: a constructor that fails after
// that has closed it, and nothing here closes it again. The client connects to the fresh
// instance at once, so the server's connect only confirms it.
template <class Server, class Client>
void makePipePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool inheritable) {
  const std::wstring name = L"\\\\.\\pipe\\TevraWin32.Pipes." + RunTime::newGuidString(false);
  auto server = std::make_unique<Server>(Server::create(name, inheritable));
  auto client = std::make_unique<Client>(name, GENERIC_WRITE, PIPE_READMODE_BYTE, 1);
  server->connect();
  readEnd = std::move(server);
  writeEnd = std::move(client);
}

}  // namespace Con
