// The machine description of the simulator: which drives a simulated host has, which of them are
// controllers (with their disks, volumes and faults) and which are ordinary disks with a partition
// table. It is read from JSON (the format is in the simulator's README) and built into a Machine
// (a SimPlatform is one). The built-in default machine is one SATA controller with four disks, one NVMe
// controller with two disks and one ordinary disk with a GPT.
#pragma once

#include <string>

#include "controller.h"
#include "sim_machine.h"

namespace xqsim {

// Adds the drives of a JSON machine description to the platform. The whole description is checked
// before the first drive is added: on an error nothing is added, the result is false and *error (if
// given) names the place in the JSON and what is wrong there, e.g. "drives[1].controller.chip: ...".
bool LoadMachine(const std::string &jsonText, Machine &platform, std::string *error);
// The same, from a file; the paths of drive images and saved content in it are taken from the file's
// folder when they are relative. A file that cannot be read (a folder included) gives false and
// *error "PATH: REASON", with the operating system's reason.
bool LoadMachineFile(const std::string &path, Machine &platform, std::string *error);

// Saves the running machine as a description that LoadMachineFile starts again where it stopped: the
// controllers' state as DescribeMachine gives it, and every drive's content in a file of stored
// sectors beside it (path.drive0-FINGERPRINT, ...; flash banks path.drive0.flash1-FINGERPRINT), named by
// what it holds, so that the state and its content files are consistent as a set whenever a crash
// comes: the state is renamed into place last, and the content files it no longer names are removed
// after it. Passwords are not saved. Every file is written as WriteReplacing writes (mode 0600, synced,
// never through a link).
bool SaveMachineState(Machine &platform, const std::string &path, std::string *error);

// A saved state holds no passwords: gives every controller of the platform the password of the
// controller on the drive of the same name in the machine description at machinePath, as that
// description gives it each time. False, with *error as LoadMachineFile gives it, when the description
// cannot be loaded; the platform is then unchanged.
bool TakePasswordsFrom(const std::string &machinePath, Machine &platform, std::string *error);

// The built-in default machine: drives "sim0" (CHIP_SATA_A controller, four SATA disks), "sim1"
// (CHIP_NVME_A controller, two NVMe disks) and "sim2" (an ordinary disk with a GPT).
std::string DefaultMachineJson();
// Builds the default machine; a platform that already has one of its drive names is left as it is.
void BuildDefaultMachine(Machine &platform);

// Puts a controller model behind an ordinary drive: attaches firmware of the controller's chip type
// whose commands the controller answers. The controller's sector size is set to the drive's. The
// returned controller lives as long as the drive's firmware.
Controller &AttachController(Drive &drive, Controller controller);

// The controller behind a drive, or null when the drive does not exist or has no controller model.
// Like the platform, not thread-safe.
Controller *ControllerOf(Machine &platform, const std::string &drive);

// The drives of the platform and the state of their controllers as JSON in the description format
// (drive contents and partition tables are not described). Passwords are never written out.
std::string DescribeMachine(Machine &platform);
std::string DescribeController(const Controller &controller);

}  // namespace xqsim
