#include "entry/ExportFrame.h"

#include <objbase.h>

#include "installer/vmsi.h"
#include "runtime/Boundary.h"
#include "runtime/ThreadCancelation.h"

namespace {

// The Windows host initialises COM on the action thread, Wine's does not: the frame
// initialises it when needed and undoes exactly that, leaving a thread that already had
// COM (in any apartment) as it was.
class ComForCall {
 public:
  ComForCall() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComForCall() {
    if (initialised_) CoUninitialize();
  }
  ComForCall(const ComForCall&) = delete;
  ComForCall& operator=(const ComForCall&) = delete;

 private:
  bool initialised_;
};

UINT runFrame(MSIHANDLE handle, const ThrowLocation& failureLocation, const std::function<UINT(vmsi&)>& body) {
  ComForCall com;
  vmsi session(handle, true);
  UINT result = ERROR_SUCCESS;
  const std::wstring error =
      failureText(failureLocation.function.c_str(), failureLocation.line, failureLocation.context, [&] {
        ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
        result = body(session);
        point.leave();
      });
  if (!error.empty()) {
    session.error(error);
    return ERROR_INSTALL_FAILURE;
  }
  return result;
}

}  // namespace

UINT runExport(MSIHANDLE handle, const ThrowLocation& failureLocation, const std::function<UINT(vmsi&)>& body) {
  UINT result = ERROR_INSTALL_FAILURE;
  try {
    result = runFrame(handle, failureLocation, body);
  } catch (const ThreadCancelation::Unwinding&) {
  }
  // A cancelled thread ends here, after every object of the frame was destroyed, with the
  // result the installer must see for a cancelled action.
  ThreadCancelation::endThreadIfCancelled(ERROR_INSTALL_FAILURE);
  return result;
}
