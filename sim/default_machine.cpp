// The built-in default machine: what `--simulate` and the example program run against when no
// description is given.
#include "machine.h"

namespace xqsim {

// Returns the JSON text of three drives: one on a SATA controller with a mirror, one on an NVMe
// controller with two free disks, and one with no controller but a GPT partition. The numbers must
// agree with the controller's own rules. A 1953525168-sector disk less 1 MiB (2048 sectors), cut
// to whole 32 MiB units of 65536 sectors, gives 29808 units, or 1953497088 sectors, the size given
// to the mirror, its members and the drive. Ports 0 and 1 have portState 2 because the volume uses
// them; portState 1 leaves a disk open to new volumes and spares. The raw string ends at the first
// closing parenthesis followed by a double quote, so no name in it may end in a parenthesis.
std::string DefaultMachineJson() {
    return R"({
  "drives": [
    {
      "name": "sim0",
      "sectors": 1953497088,
      "sectorSize": 512,
      "controller": {
        "chip": "CHIP_SATA_A",
        "controllerNumber": 1,
        "chipInfo": "0x00000132",
        "chipFlags": "0x0001",
        "chipValue": "0x20260101",
        "chipData": "58512d53415441",
        "disks": [
          {"model": "XQSIM SATA SSD 1TB", "serial": "XQS00000001", "firmwareRevision": "SIM1.00",
           "sectors": 1953525168, "portState": 2, "sataPortByte": 0,
           "identity": [{"model": "XQSIM SATA SSD 1TB", "serial": "XQS00000001", "flags": 1}]},
          {"model": "XQSIM SATA SSD 1TB", "serial": "XQS00000002", "firmwareRevision": "SIM1.00",
           "sectors": 1953525168, "portState": 2, "sataPortByte": 1,
           "identity": [{"model": "XQSIM SATA SSD 1TB", "serial": "XQS00000002", "flags": 1}]},
          {"model": "XQSIM SATA HDD 2TB", "serial": "XQS00000003", "firmwareRevision": "SIM2.10",
           "sectors": 3907029168, "portState": 1, "sataPortByte": 2,
           "identity": [{"model": "XQSIM SATA HDD 2TB", "serial": "XQS00000003", "flags": 1}]},
          {"model": "XQSIM SATA HDD 4TB", "serial": "XQS00000004", "firmwareRevision": "SIM2.10",
           "sectors": 976754646, "sectorSize": 4096, "portState": 1, "sataPortByte": 3,
           "identity": [{"model": "XQSIM SATA HDD 4TB", "serial": "XQS00000004", "flags": 1}]}
        ],
        "volumes": [
          {"model": "XQSIM RAID1 Volume", "serial": "XQV00000001", "sectors": 1953497088,
           "state": 1, "level": 1,
           "members": [{"byte0": 0, "sectors": 1953497088}, {"byte0": 1, "sectors": 1953497088}]}
        ]
      }
    },
    {
      "name": "sim1",
      "sectors": 2097152,
      "sectorSize": 512,
      "controller": {
        "chip": "CHIP_NVME_A",
        "controllerNumber": 2,
        "chipInfo": "0x00000241",
        "chipFlags": "0x0011",
        "chipValue": "0x20260101",
        "chipData": "58512d4e564d65",
        "disks": [
          {"model": "XQSIM NVMe 1TB", "serial": "XQN00000001", "sectors": 1953525168, "portState": 1},
          {"model": "XQSIM NVMe 1TB", "serial": "XQN00000002", "sectors": 1953525168, "portState": 1}
        ]
      }
    },
    {
      "name": "sim2",
      "sectors": 2097152,
      "sectorSize": 512,
      "partitionTable": "gpt",
      "partitions": [{"first": 2048, "last": 2097118, "name": "data"}]
    }
  ]
}
)";
}

// Passes the text through LoadMachine like any other description, so an edit to the JSON must
// still satisfy that loader.
void BuildDefaultMachine(SimPlatform &platform) {
    // Local to this call: the function returns nothing, so a caller that must know whether the
    // drives were added has to look at the platform itself.
    std::string error;
    // The built-in description is checked by the tests; a platform that already has its drive names
    // keeps what it has.
    LoadMachine(DefaultMachineJson(), platform, &error);
}

}  // namespace xqsim
