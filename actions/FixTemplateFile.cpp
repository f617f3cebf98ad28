#include "actions/FixTemplateFile.h"

#include <share.h>
#include <io.h>

#include <cstdio>

#include "actions/text/ActionTypes.h"
#include "fs/Removal.h"
#include "fs/RunTimePath.h"
#include "fs/VFile.h"
#include "fs/VFileName.h"
#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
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

// Reads in chunks until a short read, so the length serves just to reserve memory and a failed
// length query does no harm. A 2.5 MiB file takes reads of 1, 1 and 0.5 MiB, and the buffer is
// then cut to 2.5 MiB; a file of exactly 1 MiB needs a second read that returns 0.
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
  // A short read means either end of file or an error; the stream's error flag tells them apart.
  if (std::ferror(file)) throw vexception(L"Unable read file " + path, VLOC("FixTemplateFile::Commit"));
  return bytes;
}

void writeBytes(FILE* file, std::string_view bytes, const std::wstring& path) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw vexception(L"Unable write file " + path, VLOC("FixTemplateFile::Commit"));
}

// Buffered bytes may reach the disk only in fclose, so its result must be checked before the file
// counts as written. release() comes first so that the deleter does not close the stream again.
void closeWritten(CFile file, const std::wstring& path) {
  if (std::fclose(file.release()) != 0) throw vexception(L"Unable write file " + path, VLOC("FixTemplateFile::Commit"));
}

// Opening ".new" for writing would truncate such a template, and replacing ".bak" delete it.
void refuseTemplateAsOutput(FILE* source, const std::wstring& templatePath, const std::wstring& fresh,
                            const std::wstring& backup) {
  const HANDLE handle = HANDLE(_get_osfhandle(_fileno(source)));
  for (const std::wstring* output : {&fresh, &backup})
    if (namesOpenFile(*output, handle))
      throw vexception(L"The template " + templatePath + L" is the file " + *output +
                           L" that the action writes beside its target",
                       VLOC("FixTemplateFile::Commit"));
}

// Moves the target onto ".bak" and the new file into its place. The older backup steps aside
// under a name of its own until the new file stands, so that a failure at any step can put
// the target and the older backup back under their names; only then is the older one removed.
class TargetReplacement {
 public:
  TargetReplacement(const std::wstring& target, const std::wstring& backup)
      : target_(target), backup_(backup), parkedName_(backup + L"." + RunTime::newGuidString(false)) {}

  void run(const std::wstring& fresh) {
    try {
      // Without a target the older backup stays, and is no previous target to put back.
      if (fileExist(target_)) {
        // A folder of that name is no older backup: moving the target onto it fails below.
        bool folder = false;
        if (fileExist(backup_, &folder) && !folder) {
          renameFile(backup_, parkedName_, 1);
          parked_ = true;
        }
        renameFile(target_, backup_, 1);
        moved_ = true;
      }
      renameFile(fresh, target_, 1);
    } catch (...) {
      undo();
      throw;
    }
    if (parked_) removeParked();
  }

 private:
  // The failure that got here is the one to report.
  void undo() noexcept {
    try {
      if (moved_) renameFile(backup_, target_, 1);
      if (parked_) renameFile(parkedName_, backup_, 1);
    } catch (...) {
    }
  }

  // The new target stands: an older backup that cannot go stays under its parked name.
  void removeParked() {
    logAndSwallow(LogWarning, "FixTemplateFile::Commit", __LINE__, L"Remove the older backup " + parkedName_, [&] {
      // The backup of a read-only target is read-only.
      setFileAttributes(parkedName_, FILE_ATTRIBUTE_READONLY);
      removeFile(parkedName_, false, false, 0, 0);
    });
  }

  const std::wstring& target_;
  const std::wstring& backup_;
  const std::wstring parkedName_;
  bool parked_ = false;
  bool moved_ = false;
};

bool ansiBytes(const std::wstring& text, std::string& bytes) { return exactBytes(text, CP_ACP, bytes); }

[[noreturn]] void raiseTextError(const TemplateTextError& e, const std::wstring& templatePath, const std::wstring& fresh) {
  if (e.kind() == TemplateTextError::Kind::nulRead)
    throw vexception(formatString(L"The template %s holds a NUL character in line %u: it is no text in the ANSI code "
                                  L"page",
                                  templatePath, unsigned(e.line())),
                     VLOC("FixTemplateFile::Commit"));
  throw vexception(formatString(L"The value of %s in line %u of the template %s cannot be written to %s: the ANSI "
                                L"code page %u has no character for part of it",
                                e.placeholder(), unsigned(e.line()), templatePath, fresh, unsigned(GetACP())),
                   VLOC("FixTemplateFile::Commit"));
}

void deleteQuietly(const std::wstring& path) noexcept { DeleteFileW(VFileName::toExtendedPath(path).c_str()); }

}  // namespace

FixTemplateFile::FixTemplateFile(TemplateParameters parameters, std::wstring text)
    : NoRollbackAction(std::move(text)), parameters_(std::move(parameters)) {}

std::unique_ptr<Action> FixTemplateFile::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::fixTemplateFile).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call FixTemplateFile", VLOC("FixTemplateFile::CreateAction"));
  return std::make_unique<FixTemplateFile>(parseTemplateParameters(pieces), text);
}

void FixTemplateFile::generate(const std::wstring& fresh, const std::wstring& backup) const {
  CFile source = openFile(parameters_.templatePath, L"rb", L"reading");
  refuseTemplateAsOutput(source.get(), parameters_.templatePath, fresh, backup);
  // A ".new" left behind may be a link to a file that writing through it would overwrite.
  deleteQuietly(fresh);
  CFile output = openFile(fresh, L"wb", L"writing");
  try {
    const std::string bytes = readAll(source.get(), parameters_.templatePath);
    source.reset();
    try {
      TemplateSubstitution(parameters_.substitutions, ansiBytes)
          .apply(bytes, [&](std::string_view chunk) { writeBytes(output.get(), chunk, fresh); });
    } catch (const TemplateTextError& e) {
      raiseTextError(e, parameters_.templatePath, fresh);
    }
    closeWritten(std::move(output), fresh);
  } catch (...) {
    source.reset();
    output.reset();
    deleteQuietly(fresh);
    throw;
  }
}

void FixTemplateFile::Commit(vmsi&) {
  const std::wstring& target = parameters_.targetPath;
  const std::wstring fresh = target + L".new";
  const std::wstring backup = target + L".bak";
  generate(fresh, backup);
  try {
    TargetReplacement(target, backup).run(fresh);
  } catch (...) {
    deleteQuietly(fresh);
    throw;
  }
}
