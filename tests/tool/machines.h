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
