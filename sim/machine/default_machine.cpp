// The built-in default machine: what `--simulate` and the example program run against when no
// description is given.
#include "machine.h"

namespace xqsim {

// Builds a description with three kinds of drive for LoadMachine. sim0 has controller 1 with four
// SATA disks, two described as SSDs and two as HDDs, and a RAID1 volume; sim1 has controller 2
// with two NVMe disks and no volume; sim2 has no controller but a GPT with one partition. The
// volume has as many sectors as sim0 itself, 1953497088, which is 28080 fewer than each 1 TB disk
// has. Its two members carry byte0 values 0 and 1, the same as the sataPortByte of the first two
// disks.
std::string DefaultMachineJson() {
    // The text is a raw string, so a C++ comment placed inside it would become part of the JSON.
    // Related numbers have to be changed together. On sim2, a GPT keeps 33 sectors at the end of
    // the drive for its backup, so with 2097152 sectors the last usable one is 2097152 - 34 =
    // 2097118, where the partition ends. The 4 TB disk counts sectors of 4096 bytes, so its
    // 976754646 sectors hold more than the 3907029168 sectors of the 2 TB disk. Each SATA disk
    // repeats its model and serial in its identity entry.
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
           "identity": [{"model": "XQSIM SATA SSD 1TB", "serial": "XQS00000001", "flags": 1}],
           "smart": {"powerOnHours": 8760, "powerCycles": 112, "temperature": 34}},
          {"model": "XQSIM SATA SSD 1TB", "serial": "XQS00000002", "firmwareRevision": "SIM1.00",
           "sectors": 1953525168, "portState": 2, "sataPortByte": 1,
           "identity": [{"model": "XQSIM SATA SSD 1TB", "serial": "XQS00000002", "flags": 1}],
           "smart": {"powerOnHours": 8759, "powerCycles": 112, "temperature": 36}},
          {"model": "XQSIM SATA HDD 2TB", "serial": "XQS00000003", "firmwareRevision": "SIM2.10",
           "sectors": 3907029168, "portState": 1, "sataPortByte": 2,
           "identity": [{"model": "XQSIM SATA HDD 2TB", "serial": "XQS00000003", "flags": 1}],
           "smart": {"media": "hdd", "attributes": [
             {"id": 1, "flags": "0x000F", "current": 82, "worst": 63, "raw": 179402744},
             {"id": 3, "flags": "0x0003", "current": 96, "worst": 95},
             {"id": 4, "flags": "0x0032", "current": 100, "worst": 100, "raw": 431},
             {"id": 5, "flags": "0x0033", "current": 31, "worst": 31, "raw": 2888},
             {"id": 7, "flags": "0x000F", "current": 78, "worst": 60, "raw": 61280977},
             {"id": 9, "flags": "0x0032", "current": 58, "worst": 58, "raw": 37106},
             {"id": 10, "flags": "0x0013", "current": 100, "worst": 100},
             {"id": 12, "flags": "0x0032", "current": 100, "worst": 100, "raw": 429},
             {"id": 194, "flags": "0x0022", "current": 41, "worst": 52, "raw": "0x0034001b0029"},
             {"id": 197, "flags": "0x0012", "current": 97, "worst": 97, "raw": 128},
             {"id": 198, "flags": "0x0010", "current": 97, "worst": 97, "raw": 128},
             {"id": 199, "flags": "0x003E", "current": 200, "worst": 200},
             {"id": 241, "flags": "0x0032", "current": 100, "worst": 100, "raw": 62754839371},
             {"id": 242, "flags": "0x0032", "current": 100, "worst": 100, "raw": 184473928015}]}},
          {"model": "XQSIM SATA HDD 4TB", "serial": "XQS00000004", "firmwareRevision": "SIM2.10",
           "sectors": 976754646, "sectorSize": 4096, "portState": 1, "sataPortByte": 3,
           "identity": [{"model": "XQSIM SATA HDD 4TB", "serial": "XQS00000004", "flags": 1}],
           "smart": {"media": "hdd", "powerOnHours": 1200, "powerCycles": 37, "temperature": 38}}
        ],
        "volumes": [
          {"model": "XQSIM RAID1 Volume", "serial": "XQV00000001", "sectors": 1953497088,
           "state": 1, "level": 1,
           "members": [{"byte0": 0, "sectors": 1953497088}, {"byte0": 1, "sectors": 1953497088}]}
        ],
        "leds": [1, 1, 3, 1, 0, 0]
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
          {"model": "XQSIM NVMe 1TB", "serial": "XQN00000001", "sectors": 1953525168, "portState": 1,
           "smart": {"compositeTemperature": 311, "percentageUsed": 3, "dataUnitsRead": 41337201,
                     "dataUnitsWritten": 30276655, "hostReadCommands": 512330918, "hostWriteCommands": 391845520,
                     "controllerBusyTime": 1830, "powerCycles": 215, "powerOnHours": 6120, "unsafeShutdowns": 14,
                     "temperatureSensors": [311, 318]}},
          {"model": "XQSIM NVMe 1TB", "serial": "XQN00000002", "sectors": 1953525168, "portState": 1,
           "smart": {"compositeTemperature": 309, "percentageUsed": 1, "dataUnitsRead": 9020233,
                     "dataUnitsWritten": 6120087, "hostReadCommands": 120030077, "hostWriteCommands": 90211056,
                     "controllerBusyTime": 402, "powerCycles": 98, "powerOnHours": 2210, "unsafeShutdowns": 3,
                     "temperatureSensors": [309, 314]}}
        ],
        "leds": [1, 1, 0, 0, 0, 0]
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

// Adds all the built-in drives or none of them, because LoadMachine checks every name before it
// adds a drive. If the platform already has a sim1, for example, sim0 and sim2 are not added
// either, and a second call on the same platform changes nothing. The result and the error text
// are dropped, so a caller that has to know the outcome must look for the drives or call
// LoadMachine itself.
void BuildDefaultMachine(Machine &platform) {
    std::string error;
    // The built-in description is checked by the tests; a platform that already has its drive names
    // keeps what it has.
    LoadMachine(DefaultMachineJson(), platform, &error);
}

}  // namespace xqsim
