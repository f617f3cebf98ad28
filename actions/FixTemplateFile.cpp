#include "actions/FixTemplateFile.h"

#include <share.h>
#include <io.h>

#include <cstdio>

#include "actions/text/ActionTypes.h"
#include "fs/Removal.h"
#include "fs/VFile.h"
#include "fs/VFileName.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<FILE, FileCloser>;

// Shared as the runtime's plain fopen shares; the text-mode translation is TemplateSubstitution's.
CFile openFile(const std::wstring& path, const wchar_t* mode, const wchar_t* purpose) {
  FILE* file = _wfsopen(path.c_str(), mode, _SH_DENYNO);
  if (!file) throw vexception(L"Unable open file " + path + L" for " + purpose, VLOC("FixTemplateFile::Commit"));
  return CFile(file);
}

std::string readAll(FILE* file, const std::wstring& path) {
  std::string bytes;
  const long long length = _filelengthi64(_fileno(file));
  // One chunk of slack so that the last short read does not reallocate the whole buffer.
  if (length > 0) bytes.reserve(size_t(length) + kReadChunk);
  for (size_t done = 0;;) {
    bytes.resize(done + kReadChunk);
    const size_t got = std::fread(&bytes[done], 1, kReadChunk, file);
    done += got;
    if (got < kReadChunk) {
      bytes.resize(done);
      break;
    }
  }
  if (std::ferror(file)) throw vexception(L"Unable read file " + path, VLOC("FixTemplateFile::Commit"));
  return bytes;
}

void writeBytes(FILE* file, std::string_view bytes, const std::wstring& path) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw vexception(L"Unable write file " + path, VLOC("FixTemplateFile::Commit"));
}

void closeWritten(CFile file, const std::wstring& path) {
  if (std::fclose(file.release()) != 0) throw vexception(L"Unable write file " + path, VLOC("FixTemplateFile::Commit"));
}

// Through the holding folder of the volume: a file deleted while another process holds it
// with delete sharing would keep its name, and the rename onto it would fail.
void deleteIfPresent(const std::wstring& path) { removeFile(path, false, true, 0, 0); }

// Puts the previous target back; the failure that got here is the one to report.
void restoreBackup(const std::wstring& backup, const std::wstring& target) noexcept {
  try {
    if (fileExist(backup)) renameFile(backup, target, 1);
  } catch (...) {
  }
}

}  // namespace

FixTemplateFile::FixTemplateFile(TemplateParameters parameters, std::wstring text)
    : NoRollbackAction(std::move(text)), parameters_(std::move(parameters)) {}

std::unique_ptr<Action> FixTemplateFile::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::fixTemplateFile).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call FixTemplateFile", VLOC("FixTemplateFile::CreateAction"));
  return std::make_unique<FixTemplateFile>(parseTemplateParameters(pieces), text);
}

void FixTemplateFile::generate(const std::wstring& fresh) const {
  CFile source = openFile(parameters_.templatePath, L"rb", L"reading");
  CFile output = openFile(fresh, L"wb", L"writing");
  try {
    const std::string bytes = readAll(source.get(), parameters_.templatePath);
    source.reset();
    TemplateSubstitution(parameters_.substitutions)
        .apply(bytes, [&](std::string_view chunk) { writeBytes(output.get(), chunk, fresh); });
    closeWritten(std::move(output), fresh);
  } catch (...) {
    source.reset();
    output.reset();
    DeleteFileW(VFileName::toExtendedPath(fresh).c_str());
    throw;
  }
}

void FixTemplateFile::Commit(vmsi&) {
  const std::wstring& target = parameters_.targetPath;
  const std::wstring fresh = target + L".new";
  const std::wstring backup = target + L".bak";
  generate(fresh);
  deleteIfPresent(backup);
  if (fileExist(target)) renameFile(target, backup, 1);
  try {
    renameFile(fresh, target, 1);
  } catch (...) {
    restoreBackup(backup, target);
    throw;
  }
}
