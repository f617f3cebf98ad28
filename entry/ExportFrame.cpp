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

}  // namespace

UINT runExport(MSIHANDLE handle, const ThrowLocation& failureLocation, const std::function<UINT(vmsi&)>& body) {
  ComForCall com;
  vmsi session(handle, true);
  UINT result = ERROR_SUCCESS;
  const std::wstring error =
      failureText(failureLocation.function.c_str(), failureLocation.line, failureLocation.context, [&] {
        ThreadCancelation::CancelationPoint point(1);
        result = body(session);
      });
  if (!error.empty()) {
    session.error(error);
    return ERROR_INSTALL_FAILURE;
  }
  return result;
}
