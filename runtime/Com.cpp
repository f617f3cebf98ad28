/*
 * Raises a failed HRESULT as _com_error, attaching the thread's error object only when the called
 * object vouches for that interface.
 */
#include "runtime/Com.h"

#include <comdef.h>

void throwComError(HRESULT hr, IUnknown* object, REFIID iid) {
  IErrorInfo* info = nullptr;
  ComRef<ISupportErrorInfo> support;
  if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, support.putVoid())) &&
      support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) != S_OK)
    info = nullptr;
  // _com_error takes over the reference to `info`, so it is not released here.
  throw _com_error(hr, info);
}
