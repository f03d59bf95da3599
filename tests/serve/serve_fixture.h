// The service in this process on the simulator's built-in machine: a session, the service on a port
// the system chose on the loopback address, and its worker on a thread of its own. The tests reach it
// with an HTTP client and, for what only the simulator can do (a disk failing), through the worker.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_folder.h"
#include "service.h"
#include "session.h"
#include "sim_platform.h"

struct ServedMachine {
    explicit ServedMachine(xqraid::ServeOptions options = {}, const std::string &machineFile = "") {
        global.simulate = true;
        global.verbose = std::getenv("XQ_SERVE_VERBOSE") != nullptr;
        global.machineFile = machineFile;
        session = std::make_unique<xqraid::Session>(global);
        options.listen = "127.0.0.1:0";
        if (options.interval == 30) options.interval = 3600;  // refreshes come from the changes made
        service = std::make_unique<xqraid::Service>(*session, options);
        port = service->Start();
        worker = std::thread([this] { service->Run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(10, 0);
    }
    ~ServedMachine() {
        service->Stop();
        worker.join();
        service.reset();
        session.reset();
    }

    // Fails the member in slot of a volume of the simulated controller on drive, on the worker.
    void FailMember(const std::string &drive, uint8_t raidPort, uint8_t slot) {
        service->Do([&](xqraid::Session &s) {
            s.Simulator()->FindDrive(drive)->GetController()->FailMember(raidPort, slot);
            return xqraid::Answer{};
        });
    }

    xqraid::GlobalOptions global;
    std::unique_ptr<xqraid::Session> session;
    std::unique_ptr<xqraid::Service> service;
    std::thread worker;
    int port = 0;
    std::unique_ptr<httplib::Client> client;
};

// A raw connection to the service on the loopback address, for what a well-behaved client never sends;
// -1 when it cannot be made.
inline int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A token file of the given mode in folder.
inline std::string TokenFile(const TempFolder &folder, const std::string &token, mode_t mode = 0600) {
    static int made = 0;
    const std::string path = folder.File("token" + std::to_string(++made), token + "\n");
    ::chmod(path.c_str(), mode);
    return path;
}
