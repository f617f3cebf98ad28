// The pipe classes on real named pipes of the prefix: transfers, the end of the peer, exact
// transfers, overlapped requests, the pipe pair, clones and server ends.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "pipe/Pipe.h"
#include "pipe/PipePairMaking.h"
#include "runtime/Sync.h"
#include "support/PipeTestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

using Con::OverlappedPipe;
using Con::Pipe;

struct PipePair {
  std::unique_ptr<Pipe> readEnd, writeEnd;
  // createPipePair takes the two flags in the opposite order to this constructor. Both are bool,
  // so the compiler would not notice if they were swapped.
  explicit PipePair(bool overlapped, bool inheritable = false) {
    Con::createPipePair(readEnd, writeEnd, inheritable, overlapped);
  }
  // Works only on an overlapped pair; with a plain one the cast throws std::bad_cast.
  OverlappedPipe& overlappedReader() const { return dynamic_cast<OverlappedPipe&>(*readEnd); }
};

const bool kKinds[] = {false, true};
const char* kindName(bool overlapped) { return overlapped ? "overlapped" : "plain"; }

// Does not insist on the full size, so the text is cut to the bytes that really came. At the end
// of the pipe it is empty.
std::string readText(Pipe& pipe, DWORD size) {
  std::string text(size, '\0');
  text.resize(pipe.read(&text[0], size, false));
  return text;
}

bool inheritable(HANDLE handle) {
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(handle, &flags)) << GetLastError();
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

// A time-out of 0 makes this a poll that never blocks.
bool signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Until a writer's bytes wait in the pipe for a reader.
void waitUntilAvailable(HANDLE pipe, DWORD bytes) {
  // Gives up after 1000 rounds of 10 ms, about ten seconds. The check that follows wants the exact
  // number, so more bytes than expected fail as well. A fatal assertion here ends only this
  // helper, not the test that called it.
  for (int i = 0; i < 1000 && available(pipe) < bytes; ++i) Sleep(10);
  ASSERT_EQ(available(pipe), bytes);
}

// The pipe's name as the pipe file system knows it.
std::wstring pipeName(HANDLE pipe) {
  // The structure is read straight out of this byte array, which therefore needs the structure's
  // alignment.
  alignas(FILE_NAME_INFO) char info[1024];
  if (!GetFileInformationByHandleEx(pipe, FileNameInfo, info, sizeof info)) return L"?";
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(info);
  // FileNameLength counts bytes and the name has no terminating null, so the length is converted
  // to characters and passed explicitly.
  return std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

TEST(PipeTransfer, BytesArriveAndTheWritersEndFinishesTheReader) {
  for (bool overlapped : kKinds) {
    PipePair pair(overlapped);
    // The write runs in the background, which leaves this thread free to read even if the write
    // has to wait for its reader.
    BackgroundWrite<Pipe> hello(*pair.writeEnd, "hello");
    EXPECT_EQ(readText(*pair.readEnd, 5), "hello") << kindName(overlapped);
    EXPECT_EQ(hello.written(), 5u) << kindName(overlapped);
    EXPECT_FALSE(pair.readEnd->finished()) << kindName(overlapped);
    pair.writeEnd.reset();
    char byte;
    // One byte is demanded exactly, yet the end of the peer gives 0 and no exception. The finished
    // state lasts, so the repeated read below gives 0 again.
    EXPECT_EQ(pair.readEnd->read(&byte, 1, true), 0u) << kindName(overlapped);
    EXPECT_TRUE(pair.readEnd->finished()) << kindName(overlapped);
    EXPECT_NE(pair.readEnd->handle(), INVALID_HANDLE_VALUE) << "only closing gives up the handle";
    EXPECT_EQ(pair.readEnd->read(&byte, 1, true), 0u) << kindName(overlapped);
  }
}

// The writer's going is no error even for a request that asked for every byte.
TEST(PipeTransfer, APendingExactRequestEndsWithoutAnErrorWhenThePeerGoes) {
  struct Case {
    const char* name;
    bool read;
  } cases[] = {{"read", true}, {"write", false}};
  for (const Case& c : cases) {
    PipePair pair(true);
    auto& pipe = dynamic_cast<OverlappedPipe&>(c.read ? *pair.readEnd : *pair.writeEnd);
    char buffer[16] = {};
    // A result of 0 together with pending means that the request was started but not completed.
    // The read has no data to take, and the write has nobody to take its 16 bytes.
    ASSERT_EQ(c.read ? pipe.beginRead(buffer, sizeof buffer, true) : pipe.beginWrite(buffer, sizeof buffer, true), 0u)
        << c.name;
    ASSERT_TRUE(pipe.pending()) << c.name;
    (c.read ? pair.writeEnd : pair.readEnd)->close(true);
    // Starts at 1 so that the 0 checked below must have come from complete.
    DWORD done = 1;
    const Failure failure = failureOf([&] { done = pipe.complete(nullptr, INFINITE, true); });
    EXPECT_FALSE(failure.thrown) << c.name << ": " << std::string(failure.message.begin(), failure.message.end());
    EXPECT_EQ(done, 0u) << c.name;
    EXPECT_TRUE(pipe.finished()) << c.name;
    EXPECT_FALSE(pipe.pending()) << c.name;
  }
}

// Lets a test swap the handle of a finished pipe for a live one.
template <class Base>
struct Exposed : Base {
  using Base::Base;
  // Changes the handle alone. The finished state reached through the old handle stays, and that is
  // what the test relies on.
  void replace(HANDLE handle) { this->handle_.reset(handle); }
};

// Finishes a pipe first and then puts a working connection underneath it. If read or write still
// used the handle, they would now succeed and move bytes, so the 0 results show that the finished
// state is checked before the handle is touched.
template <class Base>
void finishedPipeLeavesItsHandleAlone(DWORD flags) {
  const std::wstring gone = uniquePipeName(L"gone"), live = uniquePipeName(L"live");
  VHandle goneServer = rawServer(gone, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE);
  Exposed<Base> pipe(rawClient(gone, GENERIC_READ | GENERIC_WRITE, flags).release());
  // With the server gone, the next read finds the end of the peer and marks the pipe as finished.
  goneServer.reset();
  char buffer[8];
  ASSERT_EQ(pipe.read(buffer, sizeof buffer, false), 0u);
  ASSERT_TRUE(pipe.finished());

  VHandle liveServer = rawServer(live, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE);
  pipe.replace(rawClient(live, GENERIC_READ | GENERIC_WRITE, flags).release());
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(liveServer.get(), "data", 4, &written, nullptr));
  // Four bytes are ready on the new connection. A read that reached it would return 4 and leave
  // nothing for the check below.
  EXPECT_EQ(pipe.read(buffer, sizeof buffer, false), 0u);
  EXPECT_EQ(available(pipe.handle()), 4u) << "the data is still in the pipe";
  EXPECT_EQ(pipe.write("x", 1, true), 0u);
  EXPECT_EQ(available(liveServer.get()), 0u) << "nothing was written";
}

TEST(PipeTransfer, AFinishedPipeMovesNothingWithoutTouchingItsHandle) {
  // The flag must suit the class: OverlappedPipe needs a handle opened for overlapped use, Pipe
  // one without it.
  finishedPipeLeavesItsHandleAlone<Pipe>(0);
  finishedPipeLeavesItsHandleAlone<OverlappedPipe>(FILE_FLAG_OVERLAPPED);
}

// A byte pipe completes a read with whatever has arrived, so 60 bytes satisfy a request for 100 as
// far as the system is concerned. The exact mode turns that into an exception. The plain form
// raises it in read, the overlapped one in internalComplete, whether the data or the request came
// first.
TEST(PipeTransfer, AnExactTransferThatFallsShortRaises) {
  struct Case {
    const char* name;
    bool overlapped;
    bool requestFirst;  // the read waits for the data
    const char* function;
  } cases[] = {
      {"plain", false, false, "Con::Pipe::read"},
      {"overlapped, data first", true, false, "Con::OverlappedPipe::internalComplete"},
      {"overlapped, request first", true, true, "Con::OverlappedPipe::internalComplete"},
  };
  for (const Case& c : cases) {
    PipePair pair(c.overlapped);
    const std::string sixty(60, 'z');
    char buffer[100];
    Failure failure;
    if (c.requestFirst) {
      OverlappedPipe& reader = pair.overlappedReader();
      ASSERT_EQ(reader.beginRead(buffer, 100, true), 0u) << c.name;
      ASSERT_TRUE(reader.pending()) << c.name;
      BackgroundWrite<Pipe> write(*pair.writeEnd, sixty);
      failure = failureOf([&] { reader.complete(nullptr, INFINITE, true); });
      EXPECT_FALSE(reader.pending()) << c.name;
      EXPECT_EQ(write.written(), 60u) << c.name;
    } else {
      BackgroundWrite<Pipe> write(*pair.writeEnd, sixty);
      // The data must be in the pipe before the read starts. Without this wait the read might come
      // first, and the case would no longer test what its name says.
      waitUntilAvailable(pair.readEnd->handle(), 60);
      failure = failureOf([&] { pair.readEnd->read(buffer, 100, true); });
      EXPECT_EQ(write.written(), 60u) << c.name;
    }
    EXPECT_EQ(failure.message, L"Completed only 60 of 100 bytes") << c.name;
    EXPECT_FALSE(failure.os) << c.name;
    EXPECT_EQ(failure.function, c.function) << c.name;
    // The exception does not undo the transfer: the 60 bytes that came are in the caller's buffer.
    EXPECT_EQ(std::string(buffer, 60), sixty) << c.name;
  }
}

TEST(OverlappedRequests, OneRequestAtATime) {
  PipePair pair(true);
  OverlappedPipe& reader = pair.overlappedReader();
  char buffer[16];
  // Completing without a request is treated as a misuse and raises, even with a time-out of 0. It
  // does not simply return 0 bytes.
  const Failure idle = failureOf([&] { reader.complete(nullptr, 0, false); });
  EXPECT_EQ(idle.message, L"Previous request has completed!");
  EXPECT_EQ(idle.function, "Con::OverlappedPipe::complete");

  // Set by hand so that the reset can be observed. A stale signal from an earlier request would
  // make the wait in complete end before the new read has finished.
  ASSERT_TRUE(SetEvent(reader.event()));
  ASSERT_EQ(reader.beginRead(buffer, sizeof buffer, false), 0u);
  ASSERT_TRUE(reader.pending());
  EXPECT_FALSE(signalled(reader.event())) << "the read reset the event when it started";
  // Only one request may be outstanding, whether for reading or writing. A refused one leaves the
  // first untouched, which is why "abc" still arrives through it below.
  const Failure second = failureOf([&] { reader.beginRead(buffer, sizeof buffer, false); });
  EXPECT_EQ(second.message, L"Previous request has not completed!");
  EXPECT_EQ(second.function, "Con::OverlappedPipe::beginRead");
  const Failure write = failureOf([&] { reader.beginWrite("x", 1, false); });
  EXPECT_EQ(write.message, L"Previous request has not completed!");
  EXPECT_EQ(write.function, "Con::OverlappedPipe::beginWrite");

  BackgroundWrite<Pipe> abc(*pair.writeEnd, "abc");
  EXPECT_EQ(reader.complete(nullptr, INFINITE, false), 3u);
  EXPECT_EQ(abc.written(), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_FALSE(reader.pending());
  EXPECT_EQ(failureOf([&] { reader.complete(nullptr, INFINITE, false); }).message, L"Previous request has completed!");
}

// Giving up on a request is an ordinary result: complete returns 0 and raises nothing, even though
// every byte was asked for. The pipe is then neither pending nor finished, so a new read can
// follow.
TEST(OverlappedRequests, AStoppedOrTimedOutRequestIsCancelledAndThePipeStaysUsable) {
  VEvent stop(true, true);
  struct Case {
    const char* name;
    HANDLE stopEvent;
    DWORD timeout;
  } cases[] = {
      {"stop event already signalled", stop.handle(), INFINITE},
      {"time-out of 0 ms", nullptr, 0},
      {"time-out of 50 ms", nullptr, 50},
  };
  for (const Case& c : cases) {
    PipePair pair(true);
    OverlappedPipe& reader = pair.overlappedReader();
    char buffer[16];
    ASSERT_EQ(reader.beginRead(buffer, sizeof buffer, false), 0u) << c.name;
    EXPECT_EQ(reader.complete(c.stopEvent, c.timeout, true), 0u) << c.name;
    EXPECT_FALSE(reader.pending()) << c.name;
    EXPECT_FALSE(reader.finished()) << c.name;
    BackgroundWrite<Pipe> abc(*pair.writeEnd, "abc");
    // The cancelled request named a different buffer. If it were still active, it could take "abc"
    // and leave this read without data.
    EXPECT_EQ(readText(reader, 3), "abc") << c.name << ": the cancelled read took nothing";
    EXPECT_EQ(abc.written(), 3u) << c.name;
  }
}

// The test's own server in message mode: a read shorter than the message (ERROR_MORE_DATA
// from the system) takes what fits, and the rest of the message is the next read's, whether
// the message came before the read started or while it was pending, plain or overlapped.
TEST(MessageReads, AMessageLongerThanTheReadFillsItAndLeavesTheRest) {
  struct Case {
    const char* name;
    bool overlapped;
    bool writtenFirst;
  } cases[] = {{"plain", false, true}, {"overlapped, written first", true, true}, {"overlapped, pending", true, false}};
  for (const Case& c : cases) {
    const std::wstring name = uniquePipeName(L"message");
    VHandle server = rawServer(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE);
    std::unique_ptr<Pipe> client;
    if (c.overlapped)
      client = std::make_unique<Con::ClientOverlappedPipe>(name, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_MESSAGE, 1);
    else
      client = std::make_unique<Con::ClientPipe>(name, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_MESSAGE, 1);
    const auto writeMessage = [&] {
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(server.get(), "0123456789", 10, &written, nullptr));
    };
    char buffer[16] = {};
    Failure failure;
    DWORD first = 0;
    if (c.writtenFirst) {
      writeMessage();
      failure = failureOf([&] { first = client->read(buffer, 4, true); });
    } else {
      auto& overlapped = dynamic_cast<OverlappedPipe&>(*client);
      ASSERT_EQ(overlapped.beginRead(buffer, 4, true), 0u) << c.name;
      writeMessage();
      failure = failureOf([&] { first = overlapped.complete(nullptr, INFINITE, true); });
      EXPECT_FALSE(overlapped.pending()) << c.name;
    }
    EXPECT_EQ(failure.message, L"") << c.name;
    EXPECT_EQ(first, 4u) << c.name;
    EXPECT_EQ(std::string(buffer, 4), "0123") << c.name;
    EXPECT_EQ(client->read(buffer, 6, true), 6u) << c.name << ": the rest of the message";
    EXPECT_EQ(std::string(buffer, 6), "456789") << c.name;
    EXPECT_FALSE(client->finished()) << c.name;
  }
}

// A server end whose construction fails once it has taken its handle, as when its event
// cannot be created: it keeps the handle from its own destructor, so that the test can see
// whether anyone else closes it.
HANDLE handedOver = nullptr;
template <class Base>
class FailingServer : public Base {
 public:
  template <class Handle>
  explicit FailingServer(Handle handle) : Base(std::move(handle)) {
    handedOver = this->handle_.release();
    throw vexception(L"Unable to create event", VLOC("FailingServer"));
  }
};

TEST(PipePair, AServerEndThatFailsToConstructIsNotClosedAgain) {
  for (bool overlapped : kKinds) {
    handedOver = nullptr;
    std::unique_ptr<Pipe> readEnd, writeEnd;
    const Failure failure = failureOf([&] {
      if (overlapped)
        Con::makePipePair<FailingServer<Con::ServerOverlappedPipe>, Con::ClientOverlappedPipe>(readEnd, writeEnd, false);
      else
        Con::makePipePair<FailingServer<Con::ServerPipe>, Con::ClientPipe>(readEnd, writeEnd, false);
    });
    EXPECT_EQ(failure.message, L"Unable to create event") << kindName(overlapped);
    EXPECT_FALSE(readEnd || writeEnd) << kindName(overlapped);
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(handedOver, &flags)) << kindName(overlapped) << ": closed by the pair's maker";
    CloseHandle(handedOver);
  }
}

TEST(PipePair, EndsOfTheAskedKindAndInheritance) {
  // One name for each combination of the two kinds and the two inheritance settings.
  std::wstring names[4];
  int made = 0;
  for (bool overlapped : kKinds) {
    for (bool inherit : {false, true}) {
      const std::string what = std::string(kindName(overlapped)) + (inherit ? ", inheritable" : "");
      PipePair pair(overlapped, inherit);
      const Pipe& reader = *pair.readEnd;
      const Pipe& writer = *pair.writeEnd;
      // typeid compares the exact class, so the bare Pipe or OverlappedPipe would not pass. The
      // reading end is the server of the pair and the writing end its client.
      EXPECT_TRUE(overlapped ? typeid(reader) == typeid(Con::ServerOverlappedPipe)
                             : typeid(reader) == typeid(Con::ServerPipe))
          << what;
      EXPECT_TRUE(overlapped ? typeid(writer) == typeid(Con::ClientOverlappedPipe)
                             : typeid(writer) == typeid(Con::ClientPipe))
          << what;
      EXPECT_EQ(inheritable(reader.handle()), inherit) << what;
      // The inheritance flag reaches only the reading end. The writing end stays private to this
      // process in both settings.
      EXPECT_FALSE(inheritable(writer.handle())) << what;

      DWORD flags = 0, outSize = 1, inSize = 1, instances = 0;
      ASSERT_TRUE(GetNamedPipeInfo(reader.handle(), &flags, &outSize, &inSize, &instances)) << what;
      EXPECT_EQ(flags, DWORD(PIPE_SERVER_END | PIPE_TYPE_BYTE)) << what;
      // The pipe allows a single instance, so nobody else can add a second server end under the
      // same name.
      EXPECT_EQ(instances, 1u) << what;

      const std::wstring name = pipeName(reader.handle());
      const std::wstring prefix = L"\\TevraWin32.Pipes.";
      EXPECT_EQ(name.substr(0, prefix.size()), prefix) << what;
      // The part after the prefix has the 36 characters of a GUID in text form. It differs from
      // pair to pair, which keeps pairs that exist at the same time apart.
      EXPECT_EQ(name.size(), prefix.size() + 36) << what;
      EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef-", prefix.size()), std::wstring::npos) << what;
      for (int i = 0; i < made; ++i) EXPECT_NE(names[i], name) << what;
      names[made++] = name;

      BackgroundWrite<Pipe> write(*pair.writeEnd, "pair");
      EXPECT_EQ(readText(*pair.readEnd, 4), "pair") << what;
      EXPECT_EQ(write.written(), 4u) << what;
    }
  }
}

TEST(PipeClone, GivesThePlainOrOverlappedKindOwningAnInheritableDuplicate) {
  for (bool overlapped : kKinds) {
    PipePair pair(overlapped);
    std::unique_ptr<Pipe> reader = pair.readEnd->clone(), writer = pair.writeEnd->clone();
    for (const Pipe* clone : {reader.get(), writer.get()}) {
      // A clone has the basic class of its kind, not the server or client class it was copied
      // from. It therefore lacks the server's habit of disconnecting the client when it goes.
      EXPECT_TRUE(typeid(*clone) == (overlapped ? typeid(OverlappedPipe) : typeid(Pipe))) << kindName(overlapped);
      // The duplicate is inheritable even though the pair was made without inheritance.
      EXPECT_TRUE(inheritable(clone->handle())) << kindName(overlapped);
      EXPECT_FALSE(clone->finished()) << kindName(overlapped);
    }
    EXPECT_NE(reader->handle(), pair.readEnd->handle());
    BackgroundWrite<Pipe> one(*writer, "one");
    EXPECT_EQ(readText(*reader, 3), "one") << kindName(overlapped);
    EXPECT_EQ(one.written(), 3u) << kindName(overlapped);
    // A clone of a server end is a plain end: letting it go leaves the client connected.
    reader.reset();
    writer.reset();
    BackgroundWrite<Pipe> two(*pair.writeEnd, "two");
    EXPECT_EQ(readText(*pair.readEnd, 3), "two") << kindName(overlapped);
    EXPECT_EQ(two.written(), 3u) << kindName(overlapped);
  }
}

// A clone shares the pipe but not the request. The copy has nothing to complete, while the
// original's read goes on and receives both bytes.
TEST(PipeClone, ACloneOfAPipeWithARequestInProgressStartsIdle) {
  PipePair pair(true);
  OverlappedPipe& reader = pair.overlappedReader();
  char buffer[8];
  ASSERT_EQ(reader.beginRead(buffer, sizeof buffer, false), 0u);
  std::unique_ptr<Pipe> clone = reader.clone();
  auto& copy = dynamic_cast<OverlappedPipe&>(*clone);
  EXPECT_FALSE(copy.pending());
  EXPECT_EQ(failureOf([&] { copy.complete(nullptr, 0, false); }).message, L"Previous request has completed!");
  EXPECT_TRUE(reader.pending());
  BackgroundWrite<Pipe> ab(*pair.writeEnd, "ab");
  EXPECT_EQ(reader.complete(nullptr, INFINITE, false), 2u);
  EXPECT_EQ(ab.written(), 2u);
}

TEST(ServerPipes, ClosingDisconnectsTheClientUnlessKeptConnected) {
  enum Ending { closeDisconnecting, closeKeepingConnected, destroy };
  for (bool overlapped : kKinds) {
    for (Ending ending : {closeDisconnecting, closeKeepingConnected, destroy}) {
      const std::string what = std::string(kindName(overlapped)) + ", ending " + std::to_string(ending);
      PipePair pair(overlapped);
      if (ending == destroy) {
        pair.readEnd.reset();
      } else {
        pair.readEnd->close(ending == closeKeepingConnected);
        EXPECT_TRUE(pair.readEnd->finished()) << what;
        EXPECT_EQ(pair.readEnd->handle(), INVALID_HANDLE_VALUE) << what;
      }
      // Closed, or disconnected first (the client's handle then belongs to no pipe any more,
      // ERROR_PIPE_NOT_CONNECTED): either way the client finds its peer gone.
      const Failure failure = failureOf([&] { EXPECT_EQ(pair.writeEnd->write("x", 1, false), 0u) << what; });
      EXPECT_EQ(failure.message, L"") << what;
      EXPECT_TRUE(pair.writeEnd->finished()) << what;
    }
  }
}

TEST(ServerPipes, ServerPipeFlushesWhatItWroteBeforeDisconnecting) {
  const std::wstring name = uniquePipeName(L"flush");
  Con::ServerPipe server(rawServer(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE).release());
  Con::ClientPipe client(name, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_BYTE, 1);
  server.connect();
  ASSERT_EQ(server.write("bye", 3, true), 3u);
  std::string received;
  // The delay lets close begin while "bye" is still unread. Disconnecting a pipe discards unread
  // data, so close has to flush first and wait for this thread to take the bytes.
  FunctionThread reader([&] {
    Sleep(100);
    received = readText(client, 3);
    return DWORD(0);
  });
  server.close();
  ASSERT_TRUE(reader.ended(10000));
  EXPECT_EQ(received, "bye");
}

TEST(ServerPipes, ConnectWaitsForAClientOrFindsItConnected) {
  struct Case {
    const char* name;
    bool overlapped;
    bool clientFirst;
  } cases[] = {{"plain, client first", false, true},
               {"plain, client later", false, false},
               {"overlapped, client first", true, true},
               {"overlapped, client later", true, false}};
  for (const Case& c : cases) {
    const std::wstring name = uniquePipeName(L"connect");
    std::unique_ptr<Pipe> server;
    if (c.overlapped)
      server = std::make_unique<Con::ServerOverlappedPipe>(Con::ServerOverlappedPipe::create(name, false).release());
    else
      server = std::make_unique<Con::ServerPipe>(Con::ServerPipe::create(name, false).release());
    VEvent connected(true, false), done(true, false);
    FunctionThread clientThread([&] {
      // Gives the server time to enter connect first, so that it really has to wait. In the other
      // order the test waits for the connected event before it calls connect.
      if (!c.clientFirst) Sleep(100);
      std::unique_ptr<Pipe> client;
      if (c.overlapped)
        client = std::make_unique<Con::ClientOverlappedPipe>(name, GENERIC_WRITE, PIPE_READMODE_BYTE, 1);
      else
        client = std::make_unique<Con::ClientPipe>(name, GENERIC_WRITE, PIPE_READMODE_BYTE, 1);
      connected.set();
      client->write("ok", 2, true);
      // Keeps the client's end open until the server has read the two bytes. The time-out stops
      // the thread from hanging if the test fails before it sets the event.
      done.lock(10000);
      return DWORD(0);
    });
    if (c.clientFirst) {
      ASSERT_TRUE(connected.lock(10000)) << c.name;
    }
    if (c.overlapped)
      dynamic_cast<Con::ServerOverlappedPipe&>(*server).connect();
    else
      dynamic_cast<Con::ServerPipe&>(*server).connect();
    char buffer[2];
    EXPECT_EQ(server->read(buffer, 2, true), 2u) << c.name;
    EXPECT_EQ(std::string(buffer, 2), "ok") << c.name;
    done.set();
    EXPECT_TRUE(clientThread.ended(10000)) << c.name;
  }
}

TEST(ServerPipes, CreationFailureNamesThePipe) {
  const std::wstring name = uniquePipeName(L"taken");
  // Holds the name for the whole test. A second creation is refused in either form, because the
  // first pipe does not admit another instance.
  VHandle taken = Con::ServerPipe::create(name, false);
  struct Case {
    const char* function;
    std::function<void()> create;
  } cases[] = {
      {"Con::ServerPipe::create", [&] { Con::ServerPipe::create(name, false); }},
      {"Con::ServerOverlappedPipe::create", [&] { Con::ServerOverlappedPipe::create(name, false); }},
  };
  for (const Case& c : cases) {
    const Failure failure = failureOf(c.create);
    EXPECT_TRUE(failure.os) << c.function;
    EXPECT_NE(failure.message.find(L"Unable to create pipe " + name), std::wstring::npos) << failure.message.c_str();
    EXPECT_EQ(failure.function, c.function);
  }
}

}  // namespace
