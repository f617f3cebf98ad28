#include "process/CommandResolution.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "fs/RunTimeFile.h"
#include "fs/RunTimePath.h"
#include "fs/VFile.h"
#include "fs/VFileName.h"
#include "fs/text/PathText.h"
#include "runtime/NtDll.h"
#include "runtime/RunTimeError.h"
#include "runtime/Strings.h"
#include "srvclient/TevraSrvClient.h"

using scripttext::ScriptKind;

namespace {

std::wstring ansiText(const std::string& bytes) { return wstr(bytes, CP_ACP); }

const scripttext::TextRules kRules = {ntdll::upcaseUnicodeChar, ansiText};

// On success both queries return the length without the NUL, but the size needed with it when the
// buffer is too small, so only a result below the buffer size is a success. A first answer of 300
// for the 261 characters leads to a second call with 301; if that does not fit either, it is
// raised like a zero.
std::wstring systemFolder(UINT (WINAPI* query)(LPWSTR, UINT), const wchar_t* failure) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  UINT length = query(buffer.data(), UINT(buffer.size()));
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = query(buffer.data(), UINT(buffer.size()));
  }
  if (length == 0 || length >= buffer.size()) RunTime::throwError(failure, GetLastError());
  return std::wstring(buffer.data(), length);
}

std::wstring systemDirectory() { return systemFolder(GetSystemDirectoryW, L"Unable to get system directory"); }
std::wstring windowsDirectory() { return systemFolder(GetWindowsDirectoryW, L"Unable to get windows directory"); }

std::wstring currentDirectory() {
  std::wstring directory = RunTime::displayPath(RunTime::currentDirectory());
  for (wchar_t& c : directory)
    if (c == L'/') c = L'\\';
  return directory;
}

// The installation directory of a component, with its trailing "\".
std::wstring componentDirectory(const wchar_t* package, const wchar_t* notInstalled, const std::wstring& file) {
  const std::wstring directory = TevraSrvClient::getInstance().componentInfo(package, 2);
  if (directory.empty()) RunTime::throwError(notInstalled, 0, file);
  return RunTime::addBackslash(directory);
}

std::wstring perlCommand(const std::wstring& file, const std::wstring& arguments) {
  const std::wstring directory = componentDirectory(L"perl", L"Unable to start (%s): Perl is not installed", file);
  return scripttext::interpreterCommand(directory + L"bin\\perl.exe", L" ", file, arguments);
}

std::wstring pythonCommand(const std::wstring& file, const std::wstring& arguments) {
  const std::wstring directory = componentDirectory(L"python", L"Unable to start (%s): Python is not installed", file);
  return scripttext::interpreterCommand(directory + L"python.exe", L" ", file, arguments);
}

std::wstring phpCommand(const std::wstring& file, const std::wstring& arguments, bool panelPhp) {
  if (panelPhp)
    return scripttext::interpreterCommand(VFileName::combine(panelRoot(), L"admin\\engine\\php.exe"), L" -q ", file,
                                          arguments);
  const std::wstring directory = componentDirectory(L"php", L"Unable to start (%s): PHP is not installed", file);
  return scripttext::interpreterCommand(directory + L"php.exe", L" ", file, arguments);
}

std::wstring scriptHostCommand(const std::wstring& file, const std::wstring& arguments) {
  // cscript writes to the console streams where wscript would open windows, and /nologo keeps its
  // banner out of the script's output.
  return scripttext::interpreterCommand(RunTime::addBackslash(systemDirectory()) + L"cscript.exe", L" /nologo ", file,
                                        arguments);
}

std::wstring commandOfKind(ScriptKind kind, const std::wstring& file, const std::wstring& arguments, bool panelPhp) {
  switch (kind) {
    case ScriptKind::Batch: return scripttext::batchCommand(file, arguments);
    case ScriptKind::ScriptHost: return scriptHostCommand(file, arguments);
    case ScriptKind::Perl: return perlCommand(file, arguments);
    case ScriptKind::Python: return pythonCommand(file, arguments);
    case ScriptKind::Php: return phpCommand(file, arguments, panelPhp);
    case ScriptKind::Unknown: break;
  }
  RunTime::throwError(L"Unable to start (%s): Is not a known application", 0, file);
}

// The lines of the file from its start, as RunTime::readLine gives them; empty at the end.
class FileLines {
 public:
  explicit FileLines(const std::wstring& file) { RunTime::openForRead(file_, file); }
  // The returned function holds `this`, so the FileLines object must outlive it. Its calls move
  // one file position, so a second scan from the top needs a new FileLines.
  scripttext::NextLine next() {
    return [this] {
      std::string line;
      RunTime::readLine(file_.get(), line);
      return line;
    };
  }

 private:
  VHandle file_;
};

// The program as given, made full when it starts with one "\" and no drive: it names a
// place under the root of the current drive, which the joining of paths would lose.
std::wstring programAsGiven(const std::wstring& program) {
  if (program.empty() || (program[0] != L'\\' && program[0] != L'/') || pathtext::isAbsolutePath(program))
    return program;
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = GetFullPathNameW(program.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFullPathNameW(program.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
  }
  return length && length < buffer.size() ? std::wstring(buffer.data(), length) : program;
}

bool isDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES && !isDirectory(attributes); }

// The entries of one directory search, tried one after another: the command line of the
// first that can run, else every reason together; none when the search found folders only.
std::optional<std::wstring> firstRunnable(RunTime::FindHandle& search, WIN32_FIND_DATAW& entry,
                                          const std::wstring& directory, const std::wstring& arguments, bool panelPhp) {
  std::wstring errors;
  bool files = false;
  do {
    // A folder named like the program runs nothing.
    if (isDirectory(entry.dwFileAttributes)) continue;
    files = true;
    try {
      return commandForFile(RunTime::addBackslash(directory) + entry.cFileName, arguments, false, panelPhp);
    } catch (const std::exception& e) {
      if (!errors.empty()) errors += L"\n";
      errors += ansiText(e.what());
    }
  } while (FindNextFileW(search.get(), &entry));
  if (!files) return std::nullopt;
  RunTime::throwError(L"%s", 0, errors);
}

}  // namespace

std::wstring panelRoot() {
  const std::wstring root = TevraSrvClient::getInstance().getString(L"PRODUCT_ROOT_D");
  if (!pathtext::isAbsolutePath(root))
    RunTime::throwError(L"The panel root PRODUCT_ROOT_D (%s) is not an absolute path", 0, root);
  return root;
}

bool isPhpScript(const std::wstring& file) {
  FileLines lines(file);
  return scripttext::isPhpScript(lines.next(), scripttext::extensionOf(file, kRules), kRules);
}

bool readInterpreterLine(const std::wstring& file, std::wstring& text) {
  FileLines lines(file);
  const std::optional<std::wstring> found = scripttext::interpreterText(lines.next(), kRules);
  if (found) text = *found;
  return found.has_value();
}

std::wstring commandForFile(const std::wstring& file, const std::wstring& arguments, bool treatAsExecutable,
                            bool panelPhp) {
  DWORD binaryType = 0;
  if (treatAsExecutable || GetBinaryTypeW(file.c_str(), &binaryType)) return scripttext::quoted(file) + L" " + arguments;
  // Comes before the "#!" test because isPhpScript skips such lines: a file with "#!/usr/bin/php"
  // above "<?php" is already settled here by its markup.
  if (isPhpScript(file)) return phpCommand(file, arguments, panelPhp);
  std::wstring interpreter;
  if (readInterpreterLine(file, interpreter)) {
    const ScriptKind kind = scripttext::kindOfInterpreter(interpreter);
    // An interpreter line outranks the extension even when it names nothing known: a .pl file that
    // starts with "#!/bin/sh" fails here and is not handed to Perl.
    if (kind == ScriptKind::Unknown)
      RunTime::throwError(L"Unable to start (%s): Is not a known application (%s)", 0, file, interpreter);
    return commandOfKind(kind, file, arguments, panelPhp);
  }
  return commandOfKind(scripttext::kindOfExtension(scripttext::extensionOf(file, kRules)), file, arguments, panelPhp);
}

std::wstring resolveCommand(const std::wstring& program, const std::wstring& arguments,
                            const std::wstring& environmentBlock, bool acceptPlainFile, bool panelPhp) {
  std::vector<std::wstring> directories = {std::wstring(), currentDirectory(), systemDirectory(), windowsDirectory()};
  for (const std::wstring& directory : scripttext::pathDirectories(environmentBlock, kRules))
    directories.push_back(directory);
  for (const std::wstring& directory : directories) {
    const std::wstring joined = directory.empty() ? programAsGiven(program) : VFileName::combine(directory, program);
    const DWORD attributes = RunTime::fileAttributes(std::wstring(), joined);
    const bool exists = isFile(attributes);
    // The search runs on the full path, so the entries' folder is known also for a relative program.
    const std::wstring pattern = RunTime::fullPath(std::wstring(), exists ? joined : joined + L".*");
    WIN32_FIND_DATAW entry;
    RunTime::FindHandle search = RunTime::findFirstFile(std::wstring(), pattern, entry, false);
    if (!search.valid()) continue;
    const std::optional<std::wstring> command =
        firstRunnable(search, entry, RunTime::displayPath(VFileName::directory(pattern)), arguments, panelPhp);
    if (command) return *command;
  }
  // A folder is no plain file either.
  if (acceptPlainFile && isFile(RunTime::fileAttributes(std::wstring(), program)))
    return scripttext::quoted(program) + L" " + arguments;
  RunTime::throwError(L"'%s' is not recognized as an internal or external command, operable program or batch file.", 0,
                      program);
}

void setEnvironmentVariable(scripttext::EnvironmentVariables& variables, const std::wstring& name,
                            const std::wstring& value) {
  scripttext::setEnvironmentVariable(variables, name, value, kRules);
}

std::wstring environmentBlock(const scripttext::EnvironmentVariables& variables) {
  return scripttext::environmentBlock(variables);
}
