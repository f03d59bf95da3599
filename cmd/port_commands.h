// Commands that read what a controller knows about its disk ports and its RAID ports.
#pragma once

#include <cstdint>

#include "status_sector.h"
#include <xqraidapi.h>

inline constexpr uint8_t kCmdSATAPort = 0x02;
inline constexpr uint8_t kCmdRAIDPort = 0x03;
inline constexpr uint8_t kCmdNVMePort = 0x06;
inline constexpr uint8_t kSubAllPorts = 0x01;
inline constexpr uint8_t kSubOnePort = 0x02;

// Layout of the all-ports responses: one 80-byte block per disk port.
inline constexpr uint32_t kPortBlockBase = 16;
inline constexpr uint32_t kPortBlockSize = 80;
// Single SATA port response: firmware revision and two identity blocks.
inline constexpr uint32_t kSATAFirmwareRevision = 80;
inline constexpr uint32_t kSATAIdentityBlock[2] = {144, 272};
// RAID port response: member blocks of 32 bytes.
inline constexpr uint32_t kRAIDMemberBase = 176;
inline constexpr uint32_t kRAIDMemberSize = 32;

XQRAIDAPI uint8_t GetAllSATAPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetSATAPortInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetAllNVMePortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetAllSATARAIDPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake);
XQRAIDAPI uint8_t GetSATARAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                                      bool handshake);
XQRAIDAPI uint8_t GetNVMeRAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                                      bool handshake);
