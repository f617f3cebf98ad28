#pragma once
// A directory search: the entries of a pattern one after another, with what the listing
// already tells about each (name, attributes, sizes) so that callers need no second query.
#include <windows.h>

#include <string>
#include <vector>

class VFileFinder {
 public:
  struct Entry {
    std::wstring name;
    bool directory;
    // A junction or symbolic link: a leaf that a tree walk never enters.
    bool link;
  };
  // The entries of the folder without dot entries, in the listing's order, all read before
  // the caller changes anything in the folder; none for a missing folder.
  static std::vector<Entry> list(const std::wstring& folder);

  VFileFinder() = default;
  ~VFileFinder();
  VFileFinder(const VFileFinder&) = delete;
  VFileFinder& operator=(const VFileFinder&) = delete;

  // Closes any open search and starts one on the pattern; false when nothing matches
  // (errors 2 and 3), other failures raise.
  bool first(const std::wstring& pattern);
  // False at the end, or when no search is open.
  bool next();
  void close() noexcept;

  const wchar_t* name() const { return data_.cFileName; }
  bool isDirectory() const { return (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool isLink() const { return (data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  // "." or ".." or no entry at all.
  bool isDot() const;
  const WIN32_FIND_DATAW& data() const { return data_; }

 private:
  HANDLE search_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data_{};
};
