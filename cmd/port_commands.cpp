#include "port_commands.h"

#include <array>
#include <iterator>

#include "cmd_common.h"

namespace {

constexpr std::array<_RESPONSE_FIELD, 12> AllSATAPortFields() {
    std::array<_RESPONSE_FIELD, 12> fields{};
    for (uint16_t p = 0; p < 6; ++p) {
        fields[2 * p] = {static_cast<uint16_t>(76 + 80 * p), 4};
        fields[2 * p + 1] = {static_cast<uint16_t>(94 + 80 * p), 2};
    }
    return fields;
}

constexpr std::array<_RESPONSE_FIELD, 12> SATAPortFields() {
    std::array<_RESPONSE_FIELD, 12> fields{};
    fields[0] = {14, 2};
    fields[1] = {76, 4};
    size_t n = 2;
    for (uint16_t block : {uint16_t{144}, uint16_t{272}}) {
        fields[n++] = {static_cast<uint16_t>(block + 66), 2};
        fields[n++] = {static_cast<uint16_t>(block + 68), 2};
        fields[n++] = {static_cast<uint16_t>(block + 70), 2};
        fields[n++] = {static_cast<uint16_t>(block + 72), 4};
        fields[n++] = {static_cast<uint16_t>(block + 76), 4};
    }
    return fields;
}

constexpr std::array<_RESPONSE_FIELD, 25> AllSATARAIDPortFields() {
    std::array<_RESPONSE_FIELD, 25> fields{};
    for (uint16_t r = 0; r < 5; ++r) {
        uint16_t base = static_cast<uint16_t>(96 * r);
        fields[5 * r] = {static_cast<uint16_t>(76 + base), 4};
        fields[5 * r + 1] = {static_cast<uint16_t>(92 + base), 2};
        fields[5 * r + 2] = {static_cast<uint16_t>(94 + base), 2};
        fields[5 * r + 3] = {static_cast<uint16_t>(96 + base), 4};
        fields[5 * r + 4] = {static_cast<uint16_t>(100 + base), 4};
    }
    return fields;
}

constexpr std::array<_RESPONSE_FIELD, 27> SATARAIDPortFields() {
    std::array<_RESPONSE_FIELD, 27> fields{{{14, 2}, {76, 4}, {98, 4}, {102, 2}, {106, 2}, {108, 4}, {112, 2},
                                            {114, 2}, {128, 4}, {132, 4}}};
    for (uint16_t m = 0; m < 8; ++m) {
        fields[10 + 2 * m] = {static_cast<uint16_t>(184 + 32 * m), 4};
        fields[11 + 2 * m] = {static_cast<uint16_t>(188 + 32 * m), 4};
    }
    return fields;
}

constexpr auto kAllSATAPortFields = AllSATAPortFields();
constexpr auto kSATAPortFields = SATAPortFields();
constexpr auto kAllSATARAIDPortFields = AllSATARAIDPortFields();
constexpr auto kSATARAIDPortFields = SATARAIDPortFields();
constexpr _RESPONSE_FIELD kNVMeRAIDPortFields[] = {{76, 4}, {102, 2}, {112, 4}, {128, 4}};

uint8_t SendPortCommand(const char *driveName, uint8_t code, uint8_t subCode, int portByte, const _RESPONSE_FIELD *fields,
                        size_t fieldCount, _STATUS_SECTOR *status, bool probe, bool handshake) {
    _COMMAND_BUFFERS buffers;
    PrepareCommand(&buffers, code, subCode);
    if (portByte >= 0) buffers.Request[12] = static_cast<uint8_t>(portByte);
    return CompleteCommand(driveName, &buffers, fields, fieldCount, status, probe, handshake);
}

}  // namespace

uint8_t GetAllSATAPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return SendPortCommand(driveName, kCmdSATAPort, kSubAllPorts, -1, kAllSATAPortFields.data(),
                           kAllSATAPortFields.size(), status, probe, handshake);
}

uint8_t GetSATAPortInfo(const char *driveName, uint8_t port, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return SendPortCommand(driveName, kCmdSATAPort, kSubOnePort, port, kSATAPortFields.data(), kSATAPortFields.size(),
                           status, probe, handshake);
}

uint8_t GetAllNVMePortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return SendPortCommand(driveName, kCmdNVMePort, kSubAllPorts, -1, nullptr, 0, status, probe, handshake);
}

uint8_t GetAllSATARAIDPortInfo(const char *driveName, _STATUS_SECTOR *status, bool probe, bool handshake) {
    return SendPortCommand(driveName, kCmdRAIDPort, kSubAllPorts, -1, kAllSATARAIDPortFields.data(),
                           kAllSATARAIDPortFields.size(), status, probe, handshake);
}

uint8_t GetSATARAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                            bool handshake) {
    return SendPortCommand(driveName, kCmdRAIDPort, kSubOnePort, raidPort, kSATARAIDPortFields.data(),
                           kSATARAIDPortFields.size(), status, probe, handshake);
}

uint8_t GetNVMeRAIDPortInfo(const char *driveName, uint8_t raidPort, _STATUS_SECTOR *status, bool probe,
                            bool handshake) {
    return SendPortCommand(driveName, kCmdRAIDPort, kSubOnePort, raidPort, kNVMeRAIDPortFields,
                           std::size(kNVMeRAIDPortFields), status, probe, handshake);
}
