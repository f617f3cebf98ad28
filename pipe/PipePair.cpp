#include "fs/RunTimePath.h"
#include "pipe/Pipe.h"

namespace Con {

namespace {

template <class Server>
std::unique_ptr<Server> newServer(const std::wstring& name, bool inheritable) {
  VHandle handle = Server::create(name, inheritable);
  auto server = std::make_unique<Server>(handle.get());
  handle.release();
  return server;
}

// The client connects to the fresh instance at once, so the server's connect only confirms it.
template <class Server, class Client>
void makePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool inheritable) {
  const std::wstring name = L"\\\\.\\pipe\\TevraWin32.Pipes." + RunTime::newGuidString(false);
  std::unique_ptr<Server> server = newServer<Server>(name, inheritable);
  auto client = std::make_unique<Client>(name, GENERIC_WRITE, PIPE_READMODE_BYTE, 1);
  server->connect();
  readEnd = std::move(server);
  writeEnd = std::move(client);
}

}  // namespace

void createPipePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool inheritable,
                    bool overlapped) {
  if (overlapped)
    makePair<ServerOverlappedPipe, ClientOverlappedPipe>(readEnd, writeEnd, inheritable);
  else
    makePair<ServerPipe, ClientPipe>(readEnd, writeEnd, inheritable);
}

void createChildPipePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool childReads) {
  if (childReads)
    makePair<ServerPipe, ClientOverlappedPipe>(readEnd, writeEnd, false);
  else
    makePair<ServerOverlappedPipe, ClientPipe>(readEnd, writeEnd, false);
}

}  // namespace Con
