// tevra-check TABLE.idt: the rows of an exported TevraCustomActions table that would fail or
// surprise. Exit 0 without finding (warnings alone included), 1 with findings, 2 when the file
// cannot be read. tevra-check --types: the names of the action types, one per line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "actions/text/ActionTypes.h"
#include "actions/text/CustomTableCheck.h"

namespace {

// Command-line check of an exported table: main either lists the action types or hands the path to
// check, which reads the whole file, parses it, and prints each finding followed by a summary.
// Findings go to standard output and failures to standard error, so the two can be separated. Wide
// text passes through utf8 before printing.
std::string utf8(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned long code = static_cast<unsigned long>(text[i]);
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
      // Joins a surrogate pair and skips its second half: D83D DE00 becomes 0x10000 + 0xF400 +
      // 0x200 = 0x1F600, written below as F0 9F 98 80.
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(text[++i]) - 0xDC00);
    }
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // For example, 0x20AC gives E2 82 AC.
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

int cannotRead(const char* path, const char* reason) {
  std::cerr << "tevra-check: cannot read " << path << reason << "\n";
  return 2;
}

int check(const char* path) {
  std::error_code error;
  // Some systems open a folder as a file without a byte in it.
  if (std::filesystem::is_directory(path, error)) return cannotRead(path, ": it is a folder");
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  if (!file) return cannotRead(path, "");
  try {
    const CustomTable table = parseCustomTable(content.str());
    const std::vector<TableFinding> findings = checkCustomTable(table);
    size_t warnings = 0;
    for (const TableFinding& finding : findings) {
      warnings += finding.warning ? 1 : 0;
      std::cout << utf8(describeFinding(finding)) << "\n";
    }
    std::cout << path << ": " << table.rows.size() << " rows, " << findings.size() - warnings << " findings, "
              << warnings << " warnings\n";
    return findings.size() == warnings ? 0 : 1;
  } catch (const CustomTableFormatError& e) {
    std::cerr << "tevra-check: " << path << " is not an export of TevraCustomActions: " << e.what() << "\n";
    return 2;
  }
}

const char kUsage[] =
    "usage: tevra-check TABLE.idt   (msiinfo export PACKAGE TevraCustomActions > TABLE.idt)\n"
    "       tevra-check --types     (the names of the action types, one per line)\n"
    "       tevra-check --help\n"
    "Exit 0: no finding (warnings only), 1: findings, 2: the file cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string argument = argc == 2 ? argv[1] : "";
  if (argument == "--help" || argument == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 2) {
    std::cerr << kUsage;
    return 2;
  }
  if (argument != "--types") return check(argv[1]);
  for (const ActionTypeRule& rule : kActionTypeRules) std::cout << utf8(rule.name) << "\n";
  std::cout << utf8(kGroupActionName) << "\n";
  return 0;
}
