// Machine descriptions of the tool tests' own.
#pragma once

// Two SATA controllers, the second with a super-user password and 4096-byte sectors, and an ordinary
// disk: for narrowing with --drive, the password that is never shown, and sizes on 4096-byte sectors.
inline constexpr const char *kTwoSataMachine = R"({
  "drives": [
    {"name": "left", "sectors": 4194304, "controller": {
      "chip": "CHIP_SATA_A", "controllerNumber": 7,
      "disks": [
        {"model": "LEFT DISK A", "serial": "LA1", "sectors": 2097152, "portState": 1},
        {"model": "LEFT DISK B", "serial": "LB1", "sectors": 2097152, "portState": 1}
      ]}},
    {"name": "right", "sectors": 1048576, "sectorSize": 4096, "controller": {
      "chip": "CHIP_SATA_A", "controllerNumber": 8, "password": "s3cr3tpw",
      "disks": [
        {"port": 2, "model": "RIGHT DISK", "serial": "R1", "sectors": 262144, "sectorSize": 4096, "portState": 1}
      ]}},
    {"name": "plain", "sectors": 65536, "partitionTable": "gpt",
     "partitions": [{"first": 2048, "last": 65502, "name": "data"}]}
  ]
})";

// A SATA controller whose mirror on ports 0 and 1 is rebuilding onto port 1, and whose mirror on ports
// 2 and 3 is degraded (the member on port 3 failed): for rebuild progress, metrics and monitor.
inline constexpr const char *kTroubledMachine = R"({
  "drives": [
    {"name": "trouble", "sectors": 4194304, "controller": {
      "chip": "CHIP_SATA_A",
      "disks": [
        {"model": "DISK A", "serial": "A", "sectors": 2097152, "portState": 2},
        {"model": "DISK B", "serial": "B", "sectors": 2097152, "portState": 2},
        {"model": "DISK C", "serial": "C", "sectors": 2097152, "portState": 2},
        {"model": "DISK D", "serial": "D", "sectors": 2097152, "portState": 4}
      ],
      "volumes": [
        {"model": "REBUILDING", "serial": "V1", "sectors": 2097152, "state": 3, "level": 1,
         "rebuilt": 524288, "rebuildCount": 4096,
         "members": [{"byte0": 0, "sectors": 2097152}, {"byte0": 1, "byte7": 2, "sectors": 2097152}]},
        {"model": "DEGRADED", "serial": "V2", "sectors": 2097152, "state": 2, "level": 1,
         "members": [{"byte0": 2, "sectors": 2097152}, {"byte0": 3, "byte7": 1, "sectors": 2097152}]}
      ]}}
  ]
})";

// A SATA controller of 4096-byte sectors whose disk port 2 has no disk (state 0) but still carries a
// model, a serial and a capacity, and whose RAID port 1 has a state word with a low byte of 0 and a
// capacity: nothing is on either. Its mirror's members hold 819200 sectors of 4096 bytes each. Port 3
// keeps a fault LED lit.
inline constexpr const char *kLeftoversMachine = R"({
  "drives": [
    {"name": "big", "sectors": 4194304, "sectorSize": 4096, "controller": {
      "chip": "CHIP_SATA_A", "leds": [0, 0, 0, 5, 0, 0],
      "disks": [
        {"model": "DISK A", "serial": "A", "sectors": 819200, "sectorSize": 4096, "portState": 2},
        {"model": "DISK B", "serial": "B", "sectors": 819200, "sectorSize": 4096, "portState": 2},
        {"model": "LEFTOVER", "serial": "OLD", "sectors": 819200, "portState": 0},
        {"model": "DISK D", "serial": "D", "sectors": 819200, "sectorSize": 4096, "portState": 4}
      ],
      "volumes": [
        {"model": "MIRROR", "serial": "V1", "sectors": 819200, "state": 1, "level": 1,
         "members": [{"byte0": 0, "sectors": 819200}, {"byte0": 1, "sectors": 819200}]},
        {"model": "GHOST", "serial": "V2", "sectors": 819200, "state": 256, "level": 1}
      ]}}
  ]
})";

// An NVMe controller whose disk's counters have their upper 64 bits set, and which warns of its spare
// and its reliability.
inline constexpr const char *kWideCountersMachine = R"({
  "drives": [
    {"name": "wide", "sectors": 4194304, "controller": {
      "chip": "CHIP_NVME_A",
      "disks": [
        {"model": "WIDE", "serial": "W1", "sectors": 2097152, "portState": 1,
         "smart": {"dataUnitsRead": "0x10000000000000005", "powerCycles": "0x20000000000000000",
                   "criticalWarning": 5}}
      ]}}
  ]
})";

// A mirror whose member blocks hold other values than a volume the tool made would: its members sit
// on disk ports 3 and 1 (slots 0 and 1), with aux bytes, sixth bytes and member values of their own.
inline constexpr const char *kOtherMembersMachine = R"({
  "drives": [
    {"name": "other", "sectors": 4194304, "controller": {
      "chip": "CHIP_SATA_A",
      "disks": [
        {"model": "DISK A", "serial": "A", "sectors": 2097152, "portState": 1},
        {"model": "DISK B", "serial": "B", "sectors": 2097152, "portState": 2, "sataPortByte": 33},
        {"model": "DISK C", "serial": "C", "sectors": 2097152, "portState": 1},
        {"model": "DISK D", "serial": "D", "sectors": 2097152, "portState": 2, "sataPortByte": 35}
      ],
      "volumes": [
        {"model": "CROSSED", "serial": "V1", "sectors": 2097152, "state": 1, "level": 1,
         "members": [{"byte0": 3, "byte4": 35, "byte6": 7, "value": 4660, "sectors": 2097152},
                     {"byte0": 1, "byte4": 33, "byte6": 9, "value": 22136, "sectors": 2097152}]}
      ]}}
  ]
})";
