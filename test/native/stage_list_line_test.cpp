#include <gtest/gtest.h>

#include "entry/text/StageListLine.h"

namespace {

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring list(const std::wstring& type, const std::wstring& parameters, const std::wstring& text = L"t") {
  return L"<actionslist uilevel=\"5\"><action type=\"" + type + L"\" parameters=\"" + parameters + L"\" text=\"" +
         text + L"\" critical=\"1\"/></actionslist>";
}

// The spellings the marker pairs do not know, in the rows that take a command or arguments.
TEST(StageListLine, HidesCommandRowSecretsTheMarkerPairsMiss) {
  const struct {
    std::wstring type, parameters, shown;
  } cases[] = {
      {L"Cmd", L"tool.exe -passwd s3cret -v", L"tool.exe -passwd * -v"},
      {L"Cmd", L"tool.exe pwd=s3cret,C:\\work", L"tool.exe &quot;pwd=*&quot;,C:\\work"},
      {L"CmdSystem", L"tool.exe /password:s3cret -v", L"tool.exe /password:* -v"},
      {L"CmdSystem", L"tool.exe -passwd &quot;s3cret words&quot; -v", L"tool.exe -passwd * -v"},
      {L"ExecPHPScript", L"admin\\setup.php,--db-pwd,s3cret,-v", L"admin\\setup.php --db-pwd * -v"},
      {L"ExecPHPScript", L"admin\\setup.php,-Passwd s3cret", L"admin\\setup.php &quot;-Passwd *&quot;"},
      {L"ExecPHPScript", L"admin\\setup.php,-PWD=s3cret words,-v", L"admin\\setup.php &quot;-PWD=*&quot; -v"},
      {L"Cmd", L"tool.exe -pwd Pwd-s3cret -v", L"tool.exe -pwd *"},
      // A tab between the name and its value, as the serializer may write it.
      {L"Cmd", L"tool.exe -pwd&#9;s3cret -v", L"tool.exe -pwd * -v"},
      {L"CmdSystem", L"tool.exe /Pwd&#x9;s3cret", L"tool.exe /Pwd *"},
      {L"ExecPHPScript", L"admin\\setup.php,--pwd,MyPwds3cret", L"admin\\setup.php --pwd *"},
      {L"ExecPHPScript", L"admin\\setup.php,--db-passwd=two s3cret,/PWD:x s3cret,-v", L"admin\\setup.php &quot;--db-passwd=*&quot; /PWD:* -v"},
      {L"Cmd", L"tool.exe --passwd Passwords3cret -v", L"tool.exe --passwd *"},
      // A piece after one that ends with a name, or inside a password's quotation there.
      {L"Cmd", L"tool.exe,--pwd,s3cret", L"tool.exe,--pwd,*"},
      {L"Cmd", L"tool.exe -v,C:\\work,--pwd s3cret", L"tool.exe -v,C:\\work,--pwd *"},
      {L"CmdSystem", L"x.exe --pwd &quot;two,s3cret&quot; -v", L"x.exe --pwd *,*"},
      // The list's writer spells a tab, a carriage return and a line feed as references.
      {L"Cmd", L"tool.exe --pwd&#9;s3cret -v", L"tool.exe --pwd * -v"},
      {L"CmdSystem", L"tool.exe &#x9;-Passwd&#x09;s3cret&#13;&#10;-v", L"tool.exe -Passwd *"},
  };
  for (const auto& c : cases) {
    const std::wstring line = maskedStageList(list(c.type, c.parameters));
    EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos) << narrow(line);
    EXPECT_EQ(line, list(c.type, c.shown)) << narrow(c.parameters);
  }
}

// The text of other rows, and everything but the parameters of command rows, is the list's
// own; the marker pairs still apply to all of it.
TEST(StageListLine, LeavesOtherTextToTheMarkerPairs) {
  const struct {
    std::wstring list, line;
  } cases[] = {
      {list(L"FixIniFile", L"C:\\a.ini,Main,port,8080"), list(L"FixIniFile", L"C:\\a.ini,Main,port,8080")},
      {list(L"Cmd", L"tool.exe -v", L"Set -password=s3cret now"), list(L"Cmd", L"tool.exe -v", L"Set -password=* now")},
      {list(L"FixConfFile", L"C:\\a.conf,x,say -password=s3cret y"),
       list(L"FixConfFile", L"C:\\a.conf,x,say -password=* y")},
      {list(L"FixConfFile", L"C:\\a.conf,x,y -password=s3cret z"), list(L"FixConfFile", L"C:\\a.conf,x,y -password=* z")},
      {L"<actionslist/>", L"<actionslist/>"},
      {L"<actionsX type=\"Cmd\" parameters=\"-pwd a\"/>", L"<actionsX type=\"Cmd\" parameters=\"-pwd a\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedStageList(c.list), c.line) << narrow(c.list);
}

// The other types hide a value whose name names a password: an INI key's, a placeholder's.
TEST(StageListLine, HidesValuesNamedAsPasswordsInOtherRows) {
  const struct {
    std::wstring type, parameters, shown;
  } cases[] = {
      {L"FixIniFile", L"C:\\a.ini,DB,db_password,s3cret", L"C:\\a.ini,DB,db_password,*"},
      {L"FixConfFile", L"C:\\a.conf,Password,,s3cret", L"C:\\a.conf,Password,*"},
      {L"FixConfFile", L"C:\\a.conf,db_password, ,s3cret", L"C:\\a.conf,db_password,*,*"},
      {L"FixIniFile", L"C:\\a.ini,DB,password,Password1s3cret,0", L"C:\\a.ini,DB,password,*,0"},
      {L"FixTemplateFile", L"a.tpl>a.conf,{DB_PWD}=s3cret,{ROOT}=C:\\x", L"a.tpl>a.conf,{DB_PWD}=*,{ROOT}=C:\\x"},
      // A value joined to the name that begins its piece is the whole rest of the piece.
      {L"FixTemplateFile", L"a.tpl>a.conf,{DB_PWD}=two s3cret words,{ROOT}=C:\\x y", L"a.tpl>a.conf,{DB_PWD}=*,{ROOT}=C:\\x y"},
      {L"FixIniFile", L"C:\\a.ini,DB,dsn,--db-passwd=s3cret y", L"C:\\a.ini,DB,dsn,--db-passwd=*"},
      {L"WriteRegistryDWORD", L"LM,SOFTWARE\\Example,Flag,1", L"LM,SOFTWARE\\Example,Flag,1"},
      // A piece that starts with the name is a value to its end, blanks and all.
      {L"FixTemplateFile", L"a.tpl>a.conf,{DB_PWD}=s3cret words", L"a.tpl>a.conf,{DB_PWD}=*"},
      {L"FixConfFile", L"C:\\a.conf,x,db_pwd:s3cret y", L"C:\\a.conf,x,db_pwd:*"},
      // A value that holds a password word is still hidden; after a section that names one,
      // its key and value both are.
      {L"FixIniFile", L"C:\\a.ini,DB,Password,myPassword-s3cret", L"C:\\a.ini,DB,Password,*"},
      {L"FixIniFile", L"C:\\a.ini,Passwords,db_password,s3cret", L"C:\\a.ini,Passwords,*,*"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedStageList(list(c.type, c.parameters)), list(c.type, c.shown));
}

// A list cut short inside the parameters still shows them in their display form.
TEST(StageListLine, ShowsTheParametersOfAListCutShort) {
  const struct {
    std::wstring list, line;
  } cases[] = {
      {L"<l><action type=\"Cmd\" parameters=\"x.exe --pwd s3cret", L"<l><action type=\"Cmd\" parameters=\"x.exe --pwd *"},
      {L"<l><action type='FixIniFile' parameters='a.ini,DB,pwd,s3cret", L"<l><action type='FixIniFile' parameters='a.ini,DB,pwd,*"},
      {L"<l><action type=\"Cmd\" parameters=\"", L"<l><action type=\"Cmd\" parameters=\""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedStageList(c.list), c.line) << narrow(c.list);
}

// Attributes in any order, in single quotation marks, with ">" inside a value.
TEST(StageListLine, ReadsTheAttributesOfEachAction) {
  const std::wstring given =
      L"<l><action parameters='x.exe -pwd s3cret >out' type='Cmd'/><action type=\"Cmd\" parameters=\"y.exe /pwd:q\"/></l>";
  const std::wstring shown =
      L"<l><action parameters='x.exe -pwd * &quot;>out&quot;' type='Cmd'/><action type=\"Cmd\" parameters=\"y.exe /pwd:*\"/></l>";
  EXPECT_EQ(withCommandParametersShown(given), shown);
}

}  // namespace
