// xqraid-sim: serves the drives of a simulated machine (the built-in one, or a machine description) as
// files of a FUSE mount point and, with --loop, as loop devices, on the host's real clock, so that a
// management application reaches simulated controllers through the kernel exactly as real ones.
#define FUSE_USE_VERSION 312

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <fuse.h>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <xqraidapi.h>

#include "drive_fs.h"
#include "loop_devices.h"
#include "machine.h"
#include "make_image.h"
#include "run_program.h"
#include "state_lock.h"

namespace {

constexpr const char *kProgram = "xqraid-sim";

int Fail(const std::string &line) {
    std::cerr << kProgram << ": " << line << "\n";
    return 1;
}

struct ServeOptions {
    std::string mountPoint;
    std::string machine;
    std::string state;
    bool loop = false;
    bool json = false;
};

// The mount recorded for a folder in the mount table, if any: its file system type.
bool MountedAt(const std::string &folder, std::string *type) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point options ... - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // The table escapes spaces and a few other characters as octal.
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded != folder) continue;
        const size_t dash = line.find(" - ");
        std::istringstream rest(dash == std::string::npos ? std::string() : line.substr(dash + 3));
        rest >> *type;
        return true;
    }
    return false;
}

// The loop devices whose backing file lies in the folder, as the kernel lists them.
std::vector<std::string> LoopDevicesInto(const std::string &folder) {
    std::vector<std::string> devices;
    DIR *block = opendir("/sys/block");
    if (block == nullptr) return devices;
    while (const dirent *entry = readdir(block)) {
        const std::string name = entry->d_name;
        if (name.rfind("loop", 0) != 0) continue;
        std::ifstream backing("/sys/block/" + name + "/loop/backing_file");
        std::string file;
        if (std::getline(backing, file) && file.rfind(folder + "/", 0) == 0) devices.push_back("/dev/" + name);
    }
    closedir(block);
    return devices;
}

// What to do about the mount a killed simulator left: its loop devices first (they hold the mount
// busy), then the mount itself.
std::string StaleMountAdvice(const std::string &given, const std::string &resolved) {
    std::vector<std::string> loops = LoopDevicesInto(resolved);
    std::string advice = given + ": a stale mount left by a simulator that is gone; ";
    if (!loops.empty()) {
        std::string list;
        for (const std::string &loop : loops) list += " " + loop;
        advice += "detach its loop devices first (losetup -d" + list + "), then ";
    }
    return advice + "unmount it (fusermount3 -u " + given + ")";
}

// Whether the folder holds anything; the drive files would hide it while they are served.
bool FolderEmpty(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// Checks what can be checked before anything is mounted; on failure says why in one line.
bool CheckMountPoint(const std::string &given, std::string *resolved, std::string *error) {
    char real[PATH_MAX];
    struct stat st {};
    if (stat(given.c_str(), &st) != 0) {
        if (errno == ENOTCONN) {
            // The path of a dead mount does not resolve; the loop devices name it as it was given.
            char absolute[PATH_MAX];
            const std::string folder = given.rfind("/", 0) == 0 || getcwd(absolute, sizeof(absolute)) == nullptr
                                           ? given
                                           : std::string(absolute) + "/" + given;
            *error = StaleMountAdvice(given, folder);
        } else {
            *error = given + ": " + std::strerror(errno);
        }
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = given + ": not a folder";
        return false;
    }
    if (realpath(given.c_str(), real) == nullptr) {
        *error = given + ": " + std::strerror(errno);
        return false;
    }
    *resolved = real;
    std::string type;
    if (MountedAt(*resolved, &type)) {
        // Attributes may come from the kernel's cache; a file system's statistics always ask its daemon.
        struct statvfs vfs {};
        if (statvfs(resolved->c_str(), &vfs) != 0 && errno == ENOTCONN) {
            *error = StaleMountAdvice(given, *resolved);
        } else {
            *error = given + ": already a mount point (" + type + "); is another xqraid-sim serving it?";
        }
        return false;
    }
    if (!FolderEmpty(*resolved)) {
        *error = given + ": not empty; serve the drives in an empty folder";
        return false;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        *error =
            std::string("/dev/fuse: ") + std::strerror(errno) + " (the kernel's FUSE module is needed: modprobe fuse)";
        return false;
    }
    return true;
}

// Loads a machine from a file; a failure names the file, once.
bool LoadFile(const std::string &what, const std::string &path, xqsim::SimPlatform &platform, std::string *error) {
    if (xqsim::LoadMachineFile(path, platform, error)) return true;
    if (error->rfind(path + ":", 0) != 0) *error = what + " " + path + ": " + *error;
    return false;
}

bool LoadPlatform(const ServeOptions &options, xqsim::StateLock &lock, xqsim::SimPlatform &platform,
                  std::string *error) {
    // A daemon does not queue behind another user of its state: it says so and ends.
    if (!options.state.empty() && !lock.Take(options.state, 0, nullptr, error)) {
        *error = "state " + options.state + ": " + *error;
        return false;
    }
    struct stat st {};
    if (!options.state.empty() && stat(options.state.c_str(), &st) == 0) {
        // The state holds no passwords; the machine description gives them again at every start.
        return LoadFile("state", options.state, platform, error) &&
               (options.machine.empty() || xqsim::TakePasswordsFrom(options.machine, platform, error));
    }
    if (!options.machine.empty()) return LoadFile("machine description", options.machine, platform, error);
    xqsim::BuildDefaultMachine(platform);
    return true;
}

// Keeps the saved state in step with the controllers: after every command, when a controller's state
// or its flash changed, the whole machine is saved before the command's answer can be read, so that
// what a controller acknowledged survives a daemon that is killed. Ordinary sectors written to the
// drives are saved with it, and at the end.
class StateKeeper {
public:
    StateKeeper(xqsim::SimPlatform &platform, std::string path) : m_Platform(platform), m_Path(std::move(path)) {
        m_Saved = Fingerprint();
    }

    void SaveIfChanged() {
        std::string now = Fingerprint();
        if (now == m_Saved) return;
        std::string error;
        if (!xqsim::SaveMachineState(m_Platform, m_Path, &error)) {
            // Said once; the next change tries again.
            if (!m_Failing) Fail("the state cannot be saved: " + error);
            m_Failing = true;
            return;
        }
        m_Failing = false;
        m_Saved = std::move(now);
    }

private:
    // The controllers' state as the description gives it, and how often each flash was written.
    std::string Fingerprint() const {
        std::string text = xqsim::DescribeMachine(m_Platform);
        for (const std::string &name : m_Platform.DriveNames())
            if (const xqsim::Controller *controller = xqsim::ControllerOf(m_Platform, name))
                text += " " + std::to_string(controller->flash.contentWrites);
        return text;
    }

    xqsim::SimPlatform &m_Platform;
    std::string m_Path;
    std::string m_Saved;
    bool m_Failing = false;
};

// The daemon's life between mount and unmount. The FUSE loop's threads are the only ones that touch the
// simulator, one at a time; loop devices are attached and detached by other threads, because opening
// a file of the daemon's own mount needs the loop to answer.
class Daemon {
public:
    static constexpr unsigned kLoopThreads = 4;

    Daemon(const ServeOptions &options, std::string mountPoint, xqsimd::DriveFolder &folder)
        : m_Options(options), m_MountPoint(std::move(mountPoint)), m_Folder(folder) {}

    int Run(fuse *session) {
        m_Fuse = session;
        std::thread signals([this] { WaitForSignal(); });
        std::thread attach([this] { AttachAll(); });
        // Requests of several drives are answered side by side (the simulator one at a time): through
        // loop devices every sector is a request, and a discovery moves a sector of every drive at once.
        // Each thread reads its requests from a descriptor of its own, so that they do not queue on one
        // lock of the kernel's; a few threads are enough, since the simulator answers one at a time and
        // more of them only contend for the kernel's request queue (measured over 120 loop devices).
        fuse_loop_config *loop = fuse_loop_cfg_create();
        if (loop == nullptr) {
            fuse_loop(session);  // no memory for the set-up: one thread answers everything
        } else {
            fuse_loop_cfg_set_clone_fd(loop, 1);
            fuse_loop_cfg_set_max_threads(loop, kLoopThreads);
            fuse_loop_cfg_set_idle_threads(loop, kLoopThreads);
            fuse_loop_mt(session, loop);
            fuse_loop_cfg_destroy(loop);
        }
        // The loop ends after a signal, a failed attachment, or an unmount from outside.
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        attach.join();
        DetachAll();
        pthread_kill(signals.native_handle(), SIGUSR1);
        signals.join();
        return m_Result;
    }

private:
    void AttachAll() {
        std::vector<std::pair<std::string, std::string>> served;
        for (const xqsimd::ServedDrive &drive : m_Folder.drives) {
            const std::string file = m_MountPoint + "/" + drive.name;
            std::string device = file;
            if (m_Options.loop) {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_Stopping) return;
                std::string error;
                if (!xqsimd::AttachLoop(file, drive.drive->SectorSize(), &device, &error)) {
                    Fail("cannot attach a loop device to " + drive.name + ": " + error);
                    m_Result = 1;
                    Stop();
                    return;
                }
                m_Loops.push_back(device);
            }
            served.emplace_back(drive.name, device);
        }
        if (m_Options.json) {
            nlohmann::ordered_json map = nlohmann::ordered_json::object();
            for (const auto &[name, device] : served) map[name] = device;
            std::cout << map.dump() << std::endl;
        } else {
            for (const auto &[name, device] : served) std::cout << name << " " << device << "\n";
            std::cout.flush();
        }
    }

    void DetachAll() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const std::string &device : m_Loops) {
            std::string error;
            if (!xqsimd::DetachLoop(device, &error)) Fail("cannot detach " + error);
        }
        m_Loops.clear();
    }

    // Ends the FUSE loop from another thread: the loop devices go first, while their files are still
    // answered, then the mount, which wakes the loop.
    void Stop() {
        fuse_exit(m_Fuse);
        if (umount2(m_MountPoint.c_str(), MNT_DETACH) != 0) {
            // Not allowed to unmount directly: let the setuid helper do it.
            if (!xqsimd::RunQuietly({"fusermount3", "-u", "-z", m_MountPoint}))
                Fail(m_MountPoint + ": cannot be unmounted");
        }
    }

    void WaitForSignal() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) sigaddset(&set, signal);
        int received = 0;
        sigwait(&set, &received);
        if (received == SIGUSR1) return;  // the daemon is ending anyway
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stopping = true;
        }
        DetachAll();
        Stop();
    }

    const ServeOptions &m_Options;
    std::string m_MountPoint;
    xqsimd::DriveFolder &m_Folder;
    fuse *m_Fuse = nullptr;
    std::mutex m_Mutex;
    bool m_Stopping = false;
    std::vector<std::string> m_Loops;
    std::atomic<int> m_Result{0};
};

int Serve(const ServeOptions &options) {
    std::string mountPoint, error;
    if (!CheckMountPoint(options.mountPoint, &mountPoint, &error)) return Fail(error);

    // Realistic timing: firmware waits and exchange retries run on the host's clock.
    xqsim::SimPlatform platform(true);
    xqsim::StateLock stateLock;
    if (!LoadPlatform(options, stateLock, platform, &error)) return Fail(error);
    xqsimd::DriveFolder folder;
    if (!ServeDrives(platform, &folder, &error)) return Fail(error);
    StateKeeper keeper(platform, options.state);
    if (!options.state.empty())
        folder.afterCommand = [&keeper](const xqsimd::ServedDrive &) { keeper.SaveIfChanged(); };

    // Signals are taken by one thread with sigwait; every other thread, the FUSE loop's included, has
    // them blocked, so a signal never interrupts a sector transfer half done.
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::vector<std::string> words = {kProgram, "-o", "fsname=xqraid-sim,subtype=xqraid-sim,default_permissions"};
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    fuse *session = fuse_new(&args, xqsimd::DriveFolderOperations(), sizeof(fuse_operations), &folder);
    fuse_opt_free_args(&args);
    if (session == nullptr) return Fail("the FUSE session cannot be created");
    if (fuse_mount(session, mountPoint.c_str()) != 0) {
        fuse_destroy(session);
        return Fail(mountPoint + ": cannot be mounted");
    }
    Daemon daemon(options, mountPoint, folder);
    int result = daemon.Run(session);
    fuse_unmount(session);
    fuse_destroy(session);
    for (const xqsimd::ServedDrive &drive : folder.drives) platform.DoClose(drive.handle);
    if (!options.state.empty() && !xqsim::SaveMachineState(platform, options.state, &error)) {
        result = Fail("the state cannot be saved: " + error);
    }
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Serves simulated XQ RAID controllers and disks as files and loop devices.", kProgram};
    app.require_subcommand(1);
    char library[16] = {};
    XQGetSDKVersion(library);
    app.set_version_flag("--version",
                         std::string(kProgram) + " " + XQRAID_VERSION + " (XQ RAID management library " + library + ")",
                         "Print the version of the daemon and the library, and exit");
    ServeOptions serve;
    CLI::App *serveCommand = app.add_subcommand("serve", "Serve the drives of a machine until SIGINT or SIGTERM");
    serveCommand->add_option("MOUNTPOINT", serve.mountPoint, "Empty folder to serve the drive files in")->required();
    serveCommand->add_option("--machine", serve.machine, "Machine description (JSON); the built-in machine by default")
        ->check(CLI::ExistingFile);
    serveCommand->add_option("--state", serve.state,
                             "Load the machine from FILE when it exists, and save it there after every change a "
                             "controller acknowledges and on exit");
    serveCommand->add_flag("--loop", serve.loop, "Attach every drive file to a loop device");
    serveCommand->add_flag("--json", serve.json, "Print the drive map as JSON");
    serveCommand->footer(
        "Prints one line per drive, its name and its file (with --loop its loop device), once everything is\n"
        "served. Exit status: 0 after SIGINT or SIGTERM, 1 when the drives cannot be served, 2 on a usage error.");
    // make-image takes its own arguments, as the simulator library parses them.
    CLI::App *makeImageCommand =
        app.add_subcommand("make-image", "Write a firmware image that a simulated controller accepts");
    makeImageCommand->prefix_command();
    makeImageCommand->set_help_flag();
    makeImageCommand->footer(
        "Arguments: --size BYTES --output FILE [--machine FILE] [--drive NAME] [--version NUMBER];\n"
        "make-image --help explains them.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error) == 0 ? 0 : 2;
    }
    if (serveCommand->parsed()) return Serve(serve);
    if (makeImageCommand->parsed()) {
        std::vector<std::string> arguments = makeImageCommand->remaining();
        const std::string name = std::string(kProgram) + " make-image";
        std::vector<const char *> pointers = {name.c_str()};
        for (const std::string &argument : arguments) pointers.push_back(argument.c_str());
        return xqsim::MakeImageCommand(static_cast<int>(pointers.size()), pointers.data(), stdout, stderr);
    }
    return 2;
}
