#include "fs/RunTimePath.h"

#include <windows.h>
#include <rpc.h>

#include <cstdint>
#include <vector>

#include "fs/VFile.h"
#include "fs/text/PathText.h"
#include "runtime/RunTimeError.h"

namespace RunTime {
namespace {

// Turns a random GUID into a time-based one (version 1) whose clock sequence and node stay
// random, the form UuidCreateSequential gives on a machine without a network card. The
// platform call itself is not used: 32-bit code under Wine dies in its adapter query.
void stampTime(UUID& guid) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // 100-ns intervals since 1582-10-15, the epoch of time-based GUIDs.
  const uint64_t time = ((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) + 0x00146BF33E42C000ull;
  guid.Data1 = uint32_t(time);
  guid.Data2 = uint16_t(time >> 32);
  guid.Data3 = uint16_t(((time >> 48) & 0x0FFF) | 0x1000);
  guid.Data4[0] = uint8_t((guid.Data4[0] & 0x3F) | 0x80);
  guid.Data4[2] |= 0x01;  // a random node is marked as multicast, so it never equals a card's address
}

}  // namespace

std::wstring fullPath(const std::wstring& base, const std::wstring& relative) {
  if (base.empty() && (equalNoCase(relative, L"CONOUT$") || equalNoCase(relative, L"CONIN$"))) return relative;
  if (base.empty() && relative.empty()) throwError(L"Empty input path", ERROR_INVALID_PARAMETER);
  const std::optional<std::wstring> result = pathtext::fullPath(base, relative, currentDirectory);
  if (!result) throwError(L"Invalid input path (%s) + (%s)", 0, displayPath(base), displayPath(relative));
  return *result;
}

std::wstring addBackslash(const std::wstring& path) { return pathtext::addBackslash(path); }

size_t trimmedLength(const std::wstring& path) { return pathtext::trimmedLength(path); }

std::wstring currentDirectory() {
  std::vector<wchar_t> buffer(256);
  DWORD count = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
  while (count > buffer.size()) {
    buffer.resize(buffer.size() * 2 + 2);
    count = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
  }
  if (count == 0) throwError(L"Unable to get current directory", GetLastError());
  std::wstring directory(buffer.data(), count);
  for (wchar_t& c : directory)
    if (c == L'/') c = L'\\';
  return L"\\\\?\\" + directory;
}

bool equalNoCase(const std::wstring& a, const std::wstring& b) {
  // The locale identifier form: Wine does not know the name form of the system default locale.
  const int result =
      CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(), int(b.size()));
  if (result == 0) throwError(L"Unable to compare strings (%s) with (%s)", GetLastError(), a, b);
  return result == CSTR_EQUAL;
}

std::wstring tempName(const std::wstring& base, const std::wstring& relative, const std::wstring& tag, int attempts) {
  const std::wstring directory = addBackslash(fullPath(base, relative));
  const int tries = attempts == 0 ? 1 : attempts;
  for (int attempt = 0; attempt < tries; ++attempt) {
    const std::wstring candidate = pathtext::tempCandidate(directory, tag, newGuidString(false));
    if (!fileExists(candidate)) return candidate;
  }
  throwError(L"Unable to create temporary name in (%s)", 0, displayPath(directory));
}

std::wstring newGuidString(bool random) {
  UUID guid;
  const RPC_STATUS status = UuidCreate(&guid);
  // A GUID unique only on this machine (no network card) serves temporary and pipe names.
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) throwError(L"Unable to create GUID", uint32_t(status));
  if (!random) stampTime(guid);
  return formatString(L"%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(guid.Data1),
                      unsigned(guid.Data2), unsigned(guid.Data3), unsigned(guid.Data4[0]), unsigned(guid.Data4[1]),
                      unsigned(guid.Data4[2]), unsigned(guid.Data4[3]), unsigned(guid.Data4[4]),
                      unsigned(guid.Data4[5]), unsigned(guid.Data4[6]), unsigned(guid.Data4[7]));
}

}  // namespace RunTime
