// Messages of DMTF's registries with the service's own words: the Redfish error body of a refusal,
// and the events of the StorageDevice registry that a change between two snapshots brings.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "output.h"
#include "service.h"

namespace xqraid::redfish {

// The message registries the service's messages come from, as DMTF publishes them.
struct RegistryVersion {
    const char *id, *version;
};
inline constexpr RegistryVersion kRegistries[] = {
    {"Base", "1.22.1"}, {"StorageDevice", "1.5.1"}, {"TaskEvent", "1.0.5"}, {"Update", "1.3.0"}};
// A MessageId of a registry: its prefix, its major and minor version, and the message's key
// ("StorageDevice.1.5.DriveFailure").
std::string MessageId(const std::string &registry, const std::string &key);

// One message: its registry's MessageId ("Base.1.22.PropertyMissing"), the service's text, and the
// registry's arguments.
struct Message {
    std::string id;  // without the registry's prefix and version: "PropertyMissing"
    std::string text;
    std::vector<std::string> args;
    std::string severity = "Warning";  // OK, Warning, Critical
    std::string origin;                // the resource it is about, for events
};

// Base registry messages.
Message BaseMessage(const std::string &id, const std::string &text, std::vector<std::string> args = {});
// {"error": {"code", "message", "@Message.ExtendedInfo"}}
Json ErrorBody(const Message &message);
Json MessageJson(const Message &message, const std::string &registry);

// The StorageDevice events between two states of the service (before may be null: the first refresh
// reports only what is wrong). gone holds the controllers seen gone, so that ControllerOK is said of a
// controller that is back, not of every new one.
std::vector<Message> StorageEvents(const ServedState *before, const ServedState &now, const std::string &host,
                                   std::set<std::string> &gone);

}  // namespace xqraid::redfish
