// The C front of the simulator: one process-wide default machine, created, installed and discarded
// by plain C calls. No exception leaves these functions.
#include "xqsim_c.h"

#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "sim_platform.h"

namespace {

struct CMachine {
    xqsim::SimPlatform platform;
    std::vector<std::string> names;
    std::vector<const char *> pointers;
};

std::unique_ptr<CMachine> g_CMachine;

}  // namespace

extern "C" uint8_t XQSimInstallDefaultMachine(void) {
    try {
        g_CMachine.reset();
        auto machine = std::make_unique<CMachine>();
        xqsim::BuildDefaultMachine(machine->platform);
        machine->names = machine->platform.DriveNames();
        for (const std::string &name : machine->names) machine->pointers.push_back(name.c_str());
        machine->platform.Install();
        g_CMachine = std::move(machine);
        return static_cast<uint8_t>(g_CMachine->pointers.size());
    } catch (...) {
        g_CMachine.reset();
        return 0;
    }
}

extern "C" const char *const *XQSimDriveNames(void) { return g_CMachine ? g_CMachine->pointers.data() : nullptr; }

extern "C" void XQSimSetTraceLimit(uint32_t entries) {
    if (g_CMachine) g_CMachine->platform.SetTraceLimit(entries);
}

extern "C" uint32_t XQSimTraceLength(void) {
    return g_CMachine ? static_cast<uint32_t>(g_CMachine->platform.trace.size()) : 0;
}

extern "C" void XQSimUninstall(void) {
    // The platform uninstalls itself when it is destroyed.
    g_CMachine.reset();
}
