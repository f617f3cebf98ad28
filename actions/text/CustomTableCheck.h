#pragma once
// Reading the custom table TevraCustomActions from its .idt export (as msiinfo writes it, or
// written by hand in the same form) and finding the rows that would fail or surprise.
#include <stdexcept>
#include <string>
#include <vector>

// The text is no .idt export of the table: the checker cannot judge it.
class CustomTableFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row as the generator reads it; an empty field is a null one.
struct CustomTableRow {
  std::wstring key;  // the primary key fields joined by "/", or "line N" without a key column
  std::wstring stage, condition, actionType, parameters, progressText, order, critical;
};

struct CustomTable {
  std::vector<std::wstring> missingColumns;  // read columns the table lacks
  std::wstring orderType;                    // the column type line 2 gives Order ("I4", "S8", ...)
  std::wstring criticalType;                 // and Critical ("I2", ...)
  std::vector<CustomTableRow> rows;
};

struct TableFinding {
  std::wstring rowKey;
  std::wstring column;
  std::wstring problem;
  std::wstring fix;  // what to write instead
  bool warning = false;  // works as written, but not in every run the row allows
};

// Lines cut at "\r\n" or "\n", fields at tabs; the text is UTF-8 (invalid bytes read as U+FFFD).
CustomTable parseCustomTable(const std::string& idt);

std::vector<TableFinding> checkCustomTableRow(const CustomTableRow& row);
std::vector<TableFinding> checkCustomTable(const CustomTable& table);

// "row 'Row3', column Parameters: <problem>. Write instead: <fix>"; "warning: " first for a
// warning, "table, column Order: ..." for a finding about the table itself.
std::wstring describeFinding(const TableFinding& finding);
