// The stage's list line over lists of 1,000 and 10,000 rows, half of them command rows with
// password arguments, against the marker pairs alone on the same list (the line as it was
// before command rows were shown in their display form). Prints the best of several runs and
// the ratio.
#include <cstdio>
#include <string>

#include "bench/text/BestTime.h"
#include "entry/text/Masking.h"
#include "entry/text/StageListLine.h"

namespace {

constexpr int kRuns = 5;

std::wstring list(size_t rows) {
  std::wstring text = L"<actionslist uilevel=\"5\">";
  for (size_t n = 0; n < rows; ++n) {
    const std::wstring order = std::to_wstring(n);
    if (n % 2)
      text += L"<action type=\"Cmd\" parameters=\"&quot;C:\\Program Files\\Tevra\\tool.exe&quot; --db-password=x" +
              order + L" -passwd &quot;y&quot; --user admin -v,C:\\work\" text=\"Row " + order + L"\" critical=\"1\"/>";
    else
      text += L"<action type=\"FixIniFile\" parameters=\"C:\\a.ini,Main,key" + order + L",value\" text=\"Row " + order +
              L"\" critical=\"0\"/>";
  }
  return text + L"</actionslist>";
}

}  // namespace

int main() {
  volatile size_t sink = 0;
  for (size_t rows : {1000u, 10000u}) {
    const std::wstring text = list(rows);
    const double line = bestSeconds(kRuns, [&] { sink = sink + maskedStageList(text).size(); });
    const double pairs = bestSeconds(kRuns, [&] { sink = sink + maskPasswords(text).size(); });
    std::printf("%zu rows, %.1f million characters:\n", rows, double(text.size()) / 1e6);
    std::printf("  maskedStageList: %.1f ms\n", line * 1e3);
    std::printf("  maskPasswords:   %.1f ms\n", pairs * 1e3);
    std::printf("  ratio: %.2f\n", line / pairs);
  }
  return 0;
}
