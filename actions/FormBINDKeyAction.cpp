#include "actions/FormBINDKeyAction.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

#include "actions/text/ActionTypes.h"
#include "fs/VFile.h"
#include "runtime/Boundary.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"

namespace {

// The header refers to the key by the name "rndc-key", so the key file copied after it has to
// define a key of that name for rndc to find it.
const char kHeader[] =
    "options {\n"
    "\tdefault-server\tlocalhost;\n"
    "\tdefault-key\trndc-key;\n"
    "};\n"
    "server localhost {\n"
    "\tkey\trndc-key;\n"
    "};\n";

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using TextFile = std::unique_ptr<FILE, FileCloser>;

// The C runtime's text mode: line feeds become CR LF on writing, and Ctrl-Z ends a read.
TextFile openText(const std::wstring& path, const wchar_t* mode, const wchar_t* purpose) {
  TextFile file(_wfopen(path.c_str(), mode));
  if (!file) throwOsError(L"Unable to open file '" + path + L"' for " + purpose, GetLastError(), VLOC("FormBINDKeyAction::Commit"));
  return file;
}

// A stream's error flag stays set once an operation fails, so one check after the loop covers
// every earlier read or write whose result was ignored.
void raiseIfFailed(FILE* file, const std::wstring& path, const wchar_t* what) {
  if (ferror(file)) throw vexception(L"Unable to " + std::wstring(what) + L" file '" + path + L"'", VLOC("FormBINDKeyAction::Commit"));
}

// Truncating the configuration would destroy the key before it is read.
void refuseKeyAsConfiguration(FILE* key, const std::wstring& keyPath, const std::wstring& configurationPath) {
  if (namesOpenFile(configurationPath, HANDLE(_get_osfhandle(_fileno(key)))))
    throw vexception(L"The configuration file '" + configurationPath + L"' is the key file '" + keyPath + L"'",
                     VLOC("FormBINDKeyAction::Commit"));
}

}  // namespace

FormBINDKeyAction::FormBINDKeyAction(std::wstring configurationPath, std::wstring keyFilePath, std::wstring text)
    : NoRollbackAction(std::move(text)),
      configurationPath_(std::move(configurationPath)),
      keyFilePath_(std::move(keyFilePath)) {}

std::unique_ptr<Action> FormBINDKeyAction::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::formBINDKey).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call FormBINDKeyAction", VLOC("FormBINDKeyAction::CreateAction"));
  return std::make_unique<FormBINDKeyAction>(pieces[0], pieces[1], text);
}

void FormBINDKeyAction::Commit(vmsi&) {
  VBOUNDARY("FormBINDKeyAction::Commit",
            [&] { return L"Form BIND key file " + configurationPath_ + L" from " + keyFilePath_; }, [&] {
              // The key file is opened first: a missing key must not cost the existing configuration.
              const TextFile key = openText(keyFilePath_, L"rt", L"reading");
              refuseKeyAsConfiguration(key.get(), keyFilePath_, configurationPath_);
              const TextFile configuration = openText(configurationPath_, L"wt", L"writing");
              fputs(kHeader, configuration.get());
              for (int c = fgetc(key.get()); c != EOF; c = fgetc(key.get())) fputc(c, configuration.get());
              raiseIfFailed(key.get(), keyFilePath_, L"read");
              fflush(configuration.get());
              raiseIfFailed(configuration.get(), configurationPath_, L"write");
            });
}
