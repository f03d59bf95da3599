// xqraid serve with its Redfish tree on the in-process simulator, for the Redfish tests: the service as
// the tool runs it, plus a line on standard input for what only the simulator can do.
//
//   redfish_host [--machine FILE] [--tls-cert FILE --tls-key FILE] [--allow-changes] ACCOUNTS
//
// It prints "port N" once it listens, then reads commands, one a line, each answered "ok" or
// "error ...": "fail DRIVE RAIDPORT SLOT" fails a volume member, "pause SECONDS" moves the simulator's
// clock on, "quit" stops.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "redfish.h"
#include "service.h"
#include "session.h"
#include "sim_platform.h"

int main(int argc, char **argv) {
    xqraid::GlobalOptions global;
    global.simulate = true;
    xqraid::ServeOptions options;
    options.listen = "127.0.0.1:0";
    options.interval = 3600;  // refreshes come from the changes made
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--machine" && i + 1 < argc)
            global.machineFile = argv[++i];
        else if (arg == "--tls-cert" && i + 1 < argc)
            options.tlsCert = argv[++i];
        else if (arg == "--tls-key" && i + 1 < argc)
            options.tlsKey = argv[++i];
        else if (arg == "--allow-changes")
            options.allowChanges = true;
        else
            options.redfishAccounts = arg;
    }
    try {
        xqraid::redfish::Install();
        xqraid::Session session(global);
        xqraid::Service service(session, options);
        const int port = service.Start();
        std::thread worker([&service] { service.Run(); });
        std::printf("port %d\n", port);
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            char drive[64] = {};
            unsigned raidPort = 0, slot = 0;
            double seconds = 0;
            if (std::sscanf(line.c_str(), "pause %lf", &seconds) == 1) {
                // The machine moves on by that much of the simulator's clock; the view is read anew.
                service.Do([seconds](xqraid::Session &s) {
                    s.Pause(seconds);
                    return xqraid::Answer{};
                });
                std::printf("ok\n");
            } else if (std::sscanf(line.c_str(), "fail %63s %u %u", drive, &raidPort, &slot) == 3) {
                bool done = false;
                service.Do([&](xqraid::Session &s) {
                    auto *found = s.Simulator()->FindDrive(drive);
                    done =
                        found && found->GetController() &&
                        found->GetController()->FailMember(static_cast<uint8_t>(raidPort), static_cast<uint8_t>(slot));
                    return xqraid::Answer{};
                });
                std::printf(done ? "ok\n" : "error no such member\n");
            } else {
                std::printf("error unknown command\n");
            }
            std::fflush(stdout);
        }
        service.Stop();
        worker.join();
    } catch (const xqraid::ToolError &error) {
        std::fprintf(stderr, "redfish_host: %s\n", error.message.c_str());
        return error.code;
    }
    return 0;
}
