// The Redfish service of xqraid serve: the tree of this host's controllers at /redfish/v1/ for the
// fleet tools that speak Redfish (sushy, Ansible's redfish modules, redfishtool), with accounts,
// sessions, changes through the service's own change procedures, and events.
#pragma once

namespace xqraid::redfish {

// Makes every service the program starts serve the tree when its options give --redfish-accounts.
void Install();

}  // namespace xqraid::redfish
