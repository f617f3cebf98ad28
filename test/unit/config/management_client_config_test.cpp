// The module's shared management client and the "kdxpipe" value of the panel's configuration.
#include <windows.h>
#include <gtest/gtest.h>

#include "ConfigurationValues.h"
#include "srvclient/TevraSrvClient.h"
#include "support/ManagementService.h"

namespace {

// A failed creation must leave nothing behind: the service starts only after the first call has
// thrown, and the next call then has to connect.
TEST(SharedManagementClient, WithoutAValueConnectsToKdxpipeAndRetriesAFailedCreation) {
  ConfigurationValues values;
  values.remove(L"kdxpipe");
  // Naming the pipe needs no connection, as nothing listens yet.
  EXPECT_EQ(TevraSrvClient().pipeName(), L"\\\\.\\pipe\\kdxpipe");
  try {
    TevraSrvClient::getInstance();
    ADD_FAILURE() << "connected with nothing listening";
  } catch (const vexception& e) {
    EXPECT_NE(e.message().find(L"Unable to connect to pipe \\\\.\\pipe\\kdxpipe"), std::wstring::npos);
    ASSERT_FALSE(e.trace().empty());
    // The last trace entry is the outermost one, added by getInstance itself.
    EXPECT_EQ(e.trace().back().context, L"get shared instance of TevraSrvClient");
    EXPECT_EQ(e.trace().back().function, "TevraSrvClient::getInstance");
  }
  ManagementService service(L"--setting PRODUCT_ROOT_D=C:\\Panel", L"kdxpipe");
  TevraSrvClient& shared = TevraSrvClient::getInstance();
  EXPECT_EQ(&TevraSrvClient::getInstance(), &shared);
  EXPECT_EQ(shared.getString(L"PRODUCT_ROOT_D"), L"C:\\Panel");
}

TEST(SharedManagementClient, TheKdxpipeValueNamesThePipe) {
  ConfigurationValues values;
  ManagementService service(L"--component python=C:\\Python");
  // Set before the first getInstance() of this test, since that call is the one that needs the
  // name to connect.
  values.setText(L"kdxpipe", service.pipe());
  EXPECT_EQ(TevraSrvClient::getInstance().pipeName(), service.fullPipeName());
  EXPECT_EQ(TevraSrvClient::getInstance().componentInfo(L"python", 2), L"C:\\Python");
}

}  // namespace
