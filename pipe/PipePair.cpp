#include "pipe/PipePairMaking.h"

namespace Con {

void createPipePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool inheritable,
                    bool overlapped) {
  if (overlapped)
    makePipePair<ServerOverlappedPipe, ClientOverlappedPipe>(readEnd, writeEnd, inheritable);
  else
    makePipePair<ServerPipe, ClientPipe>(readEnd, writeEnd, inheritable);
}

void createChildPipePair(std::unique_ptr<Pipe>& readEnd, std::unique_ptr<Pipe>& writeEnd, bool childReads) {
  if (childReads)
    makePipePair<ServerPipe, ClientOverlappedPipe>(readEnd, writeEnd, false);
  else
    makePipePair<ServerOverlappedPipe, ClientPipe>(readEnd, writeEnd, false);
}

}  // namespace Con
