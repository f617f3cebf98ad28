/*
 * Turns the exception in flight into a vexception carrying a location, or logs it.
 * currentAsVexception() rethrows the exception to sort it by type: a vexception keeps its trace
 * and gains one entry, COM errors and structured exceptions become text, and a thread cancellation
 * leaves the function as an exception. Both functions work only inside a catch handler, since a
 * bare throw elsewhere ends the process.
 */
#include "runtime/Boundary.h"

#include <windows.h>
#include <comdef.h>

#include "runtime/CancelUnwind.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"

namespace {

// The .NET exception interface that interop error objects expose; only its string form is used.
const IID IID_DotNetException = {0xB36B5C63, 0x42EF, 0x38BC, {0xA0, 0x7E, 0x0B, 0x34, 0xC9, 0x8F, 0x16, 0x4A}};
struct DotNetException : IDispatch {
  // The slot directly after IDispatch's methods is the one called, so nothing may be declared
  // before it.
  virtual HRESULT STDMETHODCALLTYPE get_ToString(BSTR* text) = 0;
};

std::wstring takeBstr(BSTR text) {
  std::wstring result = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return result;
}

vexception comVexception(const _com_error& error, ThrowLocation location) {
  IErrorInfo* info = error.ErrorInfo();
  DotNetException* interop = nullptr;
  if (info) info->QueryInterface(IID_DotNetException, reinterpret_cast<void**>(&interop));
  std::wstring message = error.ErrorMessage() ? error.ErrorMessage() : L"";
  message += formatString(interop ? L" (COM Interop Error %08X" : L" (COM Error %08X", static_cast<unsigned>(error.Error()));
  BSTR description = nullptr;
  if (info) info->GetDescription(&description);
  // The description decides whether there is a detail text; an interop object's own string then
  // replaces it.
  if (SysStringLen(description) != 0) {
    BSTR interopText = nullptr;
    if (interop) interop->get_ToString(&interopText);
    message += L", Description: " + (interop ? takeBstr(interopText) : std::wstring(description));
  }
  SysFreeString(description);
  if (interop) interop->Release();
  if (info) info->Release();
  message += L")\n   at " + location.context;
  // The context already stands in the message, so it is cleared to keep the trace from repeating
  // it.
  location.context.clear();
  return vexception(std::move(message), std::move(location));
}

std::wstring widenWhat(const char* what) {
  try {
    return wstr(what ? what : "", CP_ACP);
  } catch (const vexception&) {
    return L"Unexpected error";
  }
}

}  // namespace

vexception currentAsVexception(ThrowLocation location) {
  try {
    throw;
  } catch (const ThreadCancelation::Unwinding&) {
    throw;
  } catch (const std::exception& e) {
    return vexception(widenWhat(e.what()), std::move(location));
  } catch (const vexception& e) {
    vexception plain(e);
    plain.addLocation(std::move(location));
    return plain;
  } catch (const _com_error& e) {
    return comVexception(e, std::move(location));
  } catch (const cwrpexception& e) {
    return vexception(formatString(L"C structured exception: 0x%x", e.code), std::move(location));
  } catch (...) {
    return vexception(L"Unexpected error", std::move(location));
  }
}

void logCurrentException(int level, ThrowLocation location) {
  vexception failure = currentAsVexception(std::move(location));
  LogManager::instance().logException(level, failure);
}
