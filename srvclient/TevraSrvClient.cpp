/*
 * Queries the management service over a pipe and keeps the one client the module shares. getString
 * and componentInfo take the same path: the arguments are serialized in a fixed order, query sends
 * them with the GUID of the request, and the result is the first string of the reply. getInstance
 * builds the shared client on demand, and callbacks registered for module unload close and delete
 * it.
 */
#include "srvclient/TevraSrvClient.h"

#include <utility>

#include "runtime/Boundary.h"
#include "runtime/ModuleUnload.h"
#include "runtime/Strings.h"
#include "runtime/ThreadCancelation.h"
#include "system/Registry.h"

namespace {

// {AD3EBC3C-E6B9-4FCF-ABB9-ED1B3D524F22}
constexpr GUID kGetString = {0xAD3EBC3C, 0xE6B9, 0x4FCF, {0xAB, 0xB9, 0xED, 0x1B, 0x3D, 0x52, 0x4F, 0x22}};
// {943B58AA-49DE-47A5-AA59-0E010A48C341}
constexpr GUID kComponentInfo = {0x943B58AA, 0x49DE, 0x47A5, {0xAA, 0x59, 0x0E, 0x01, 0x0A, 0x48, 0xC3, 0x41}};

// The unload callbacks capture nothing and reach the client through this pointer. The static in
// getInstance is a separate copy that is not cleared, so getInstance must not be used after the
// deletion.
TevraSrvClient* shared = nullptr;

// The connection goes with the other service connections at unload, the object (and its
// critical section) with the critical sections.
TevraSrvClient* createShared() {
  // Owned here until connect has returned: if it throws, the client is destroyed, `shared` stays
  // null and no callback is registered.
  auto client = std::make_unique<TevraSrvClient>();
  client->connect(10);
  shared = client.release();
  ModuleUnload::atUnload(ModuleUnload::CloseServiceConnections, []() noexcept {
    if (shared) shared->close();
  });
  // The pointer is nulled before the delete, so the null test in the closing callback holds
  // whichever of the two runs first.
  ModuleUnload::atUnload(ModuleUnload::DeleteCriticalSections, []() noexcept { delete std::exchange(shared, nullptr); });
  return shared;
}

}  // namespace

TevraSrvClient::TevraSrvClient() : TevraSrvClient(registry::configurationKey, L"kdxpipe") {}

TevraSrvClient::TevraSrvClient(std::wstring key, std::wstring valueName)
    : vpipechannel::client(std::move(key), std::move(valueName)) {}

TevraSrvClient& TevraSrvClient::getInstance() {
  return VBOUNDARY("TevraSrvClient::getInstance", L"get shared instance of TevraSrvClient", []() -> TevraSrvClient& {
    // A creation that throws leaves the static unset: the next call tries again.
    static TevraSrvClient* const instance = createShared();
    return *instance;
  });
}

std::wstring TevraSrvClient::getString(const std::wstring& name) {
  return VBOUNDARY("TevraSrvClient::getString", [&] { return formatString(L"getString(%s)", name); }, [&] {
    ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
    vserializer arguments;
    arguments.writeString(name);
    vserializer reply = query(kGetString, arguments);
    std::wstring value = reply.readString();
    // Reached only once the reply has been read completely; an exception from query or readString
    // skips it.
    point.leave();
    return value;
  });
}

std::wstring TevraSrvClient::componentInfo(const std::wstring& package, int32_t kind) {
  return VBOUNDARY("TevraSrvClient::componentInfo",
                   [&] { return formatString(L"componentInfo for package '%s'", package); }, [&] {
                     ThreadCancelation::CancelationPoint point(ThreadCancelation::Deferred);
                     vserializer arguments;
                     // The package goes first, then the kind; the fields carry no names, so their
                     // order is part of the request.
                     arguments.writeString(package);
                     arguments.writeInt32(kind);
                     vserializer reply = query(kComponentInfo, arguments);
                     std::wstring answer = reply.readString();
                     point.leave();
                     return answer;
                   });
}
