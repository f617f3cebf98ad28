// The table checker over any bytes: it either reads a table and judges every row, or says
// the text is no export of the table; it never fails otherwise.
#include <string>

#include "FuzzInput.h"
#include "actions/text/CustomTableCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  // Mostly well-formed headers, so that rows are reached and checked.
  std::string text;
  if (data.ConsumeBool())
    text = "Id\tStage\tCondition\tActionType\tParameters\tProgressText\tOrder\tCritical\r\n"
           "s72\tS32\tS0\tS72\tS0\tS0\tI4\tI2\r\nTevraCustomActions\tId\r\n";
  text += fuzzBody<std::string>(data, {"\t", "\r\n", "\n", "Cmd", "FixIniFile", "GroupAction", "normal", ",", "1", "-",
                                       "-password=\"", "\"", " ", "@@DATABASE_PASSWORD@@=", "\xc3", "\xa9", "\xff", "x",
                                       "&", "&quot;", "BackupFolder", "WriteRegistryDWORD", "LM", "\\", "\xef\xbb\xbf"});
  try {
    const CustomTable table = parseCustomTable(text);
    for (const TableFinding& finding : checkCustomTable(table)) {
      FUZZ_CHECK(!finding.column.empty() && !finding.fix.empty());
      describeFinding(finding);
    }
  } catch (const CustomTableFormatError&) {
  }
  return 0;
}
