// The zero-separated name lists of the service control manager's configurations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/text/NameList.h"

namespace {

TEST(ZeroSeparatedNames, namesAreAppendedUnchangedInOrder) {
  struct Case {
    const wchar_t* list;  // null, or the list with its closing empty name
    size_t length;
    std::vector<std::wstring> names;
  } cases[] = {
      {nullptr, 0, {}},
      {L"", 1, {}},
      {L"Tcpip\0Afd\0", 11, {L"Tcpip", L"Afd"}},
      // Load-order groups keep their marker.
      {L"+NetworkProvider\0RpcSs\0", 24, {L"+NetworkProvider", L"RpcSs"}},
      // The list ends at the first empty name.
      {L"A\0\0B\0", 6, {L"A"}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> names{L"before"};
    const std::wstring list = c.list ? std::wstring(c.list, c.length) + L'\0' : std::wstring();
    appendZeroSeparatedNames(c.list ? list.c_str() : nullptr, names);
    std::vector<std::wstring> expected{L"before"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(names, expected);
  }
}

TEST(ZeroSeparatedNames, loadOrderGroupsAreToldByTheirMarker) {
  struct Case {
    const wchar_t* entry;
    bool group;
  } cases[] = {{L"+TDI", true}, {L"+", true}, {L"TDI", false}, {L"", false}, {L"Net+Work", false}};
  for (const Case& c : cases) EXPECT_EQ(isLoadOrderGroup(c.entry), c.group) << std::wstring(c.entry).size();
}

}  // namespace
