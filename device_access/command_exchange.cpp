#include "command_exchange.h"

#include <cstring>

#include "chip_table.h"
#include "codehelp.h"
#include "drive_access.h"
#include "handshake.h"
#include "log.h"
#include "platform.h"

uint32_t g_SeqID = 1;

namespace {

uint32_t TakeSequenceID() {
    uint32_t id = g_SeqID;
    g_SeqID = id >= kLastSequenceID ? 1 : id + 1;
    return id;
}

uint64_t MonotonicSeconds() {
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->MonotonicSeconds(platform->Context);
}

void FrameRequest(uint8_t *sector, uint32_t signature, uint32_t id) {
    DWORDToLEData(signature, sector + kCommandSignatureOffset);
    DWORDToLEData(id, sector + kCommandSequenceOffset);
    sector[kCommandReservedOffset] = 0;
    sector[kCommandStatusOffset] = kRequestStatusMarker;
    WORDToLEData(0, sector + kCommandTrailerOffset);
    StampSectorCRC(sector);
}

// The closing sequence ends an exchange on the chips whose channel stays open otherwise.
bool ClosesAfterExchange() { return static_cast<uint32_t>(g_ChipType) > static_cast<uint32_t>(CHIP_SATA_B); }

// One line for an exchange that ended without an answer. An unanswered command is what every ordinary
// disk and every closed channel gives (the closing handshake even relies on it), so it is a detail;
// the other endings are failures of a controller or of the drive.
void LogFailedExchange(const char *name, const uint8_t *request, uint8_t result, const uint8_t *answer,
                       uint32_t attempts, uint64_t lba) {
    const unsigned code = request[kCommandCodeOffset], subCode = request[kCommandSubCodeOffset];
    switch (result) {
    case kExchangeUnanswered:
        XQLog(kLogDebug, "drive \"%s\": command 0x%02X/0x%02X unanswered", name, code, subCode);
        break;
    case kExchangeRefused:
        XQLog(kLogWarning, "drive \"%s\": command 0x%02X/0x%02X refused with status 0x%02X", name, code, subCode,
              answer[kCommandStatusOffset]);
        break;
    case kExchangeUnusable:
        XQLog(kLogWarning,
              "drive \"%s\": command 0x%02X/0x%02X: no usable answer within %u seconds (%u attempts; wrong echo or "
              "still busy)",
              name, code, subCode, static_cast<unsigned>(kRetryWindowSeconds), attempts);
        break;
    default:
        XQLog(kLogWarning, "drive \"%s\": command 0x%02X/0x%02X: no transfer (sector %" PRIu64 " could not be written "
              "or read)", name, code, subCode, lba);
        break;
    }
}

}  // namespace

bool RAIDCommand(const char *name, uint8_t *request, uint8_t *response, bool probe, bool handshake) {
    if (request == nullptr || response == nullptr) return false;
    if (name == nullptr) return false;
    const uint32_t id = TakeSequenceID();

    // The drive is found once for the whole exchange; every sector of it goes through this channel.
    _CHANNEL channel;
    if (!ChannelOf(name, probe, &channel)) {
        XQLog(kLogDebug, "drive \"%s\": command 0x%02X/0x%02X not sent: no controller slot holds the drive", name,
              request[kCommandCodeOffset], request[kCommandSubCodeOffset]);
        return false;
    }
    const _TRANSPORT_SETTING &setting = channel.Setting;
    if (setting.VendorID == 0 || !IsSupportedSectorSize(setting.SectorSize) || setting.DiskAccessRetryCount == 0 ||
        setting.DiskAccessRetryWaitTime == 0) {
        XQLog(kLogDebug,
              "drive \"%s\": command 0x%02X/0x%02X not sent: chip signature 0x%08X, sector size %u, retry count %u, "
              "retry wait %u",
              name, request[kCommandCodeOffset], request[kCommandSubCodeOffset], setting.VendorID, setting.SectorSize,
              setting.DiskAccessRetryCount, setting.DiskAccessRetryWaitTime);
        return false;
    }

    const uint32_t pageSize = GetSystemPageSize();
    SectorWindow framed(pageSize);
    SectorWindow answer(pageSize);
    if (framed.Data() == nullptr || answer.Data() == nullptr) return false;
    std::memcpy(framed.Data(), request, setting.SectorSize);
    FrameRequest(framed.Data(), setting.VendorID, id);

    // Measured on the monotonic clock: setting the wall clock back or forward must neither keep the
    // window open for ever nor close it early.
    const uint64_t start = MonotonicSeconds();
    bool done = false;
    uint8_t result = kExchangeNoTransfer;
    uint32_t attempts = 0;
    for (;;) {
        if (handshake) SendOpeningSequenceOn(&channel);
        SleepInMilliSecond(kAttemptPauseMilliseconds);
        ++attempts;
        result = WriteRaidCommandOn(&channel, setting.FreeSector, setting.SectorSize, framed.Data(), answer.Data());
        if (result == kExchangeDone) {
            std::memcpy(response, answer.Data(), setting.SectorSize);
            done = true;
            break;
        }
        if (result != kExchangeUnusable) break;
        const uint64_t now = MonotonicSeconds();
        if (now < start || now - start >= kRetryWindowSeconds) break;
    }
    if (!done) LogFailedExchange(name, framed.Data(), result, answer.Data(), attempts, setting.FreeSector);

    if (handshake && ClosesAfterExchange()) SendClosingSequenceOn(&channel);
    return done;
}

bool IsRequestSector(const uint8_t *sector, uint32_t sectorSize, uint32_t signature) {
    if (sector == nullptr || !IsSupportedSectorSize(sectorSize) || signature == 0) return false;
    uint8_t plain[4096];
    ScrambleData(sector, plain, sectorSize);
    return LEDataToDWORD(plain + kCommandSignatureOffset) == signature &&
           plain[kCommandStatusOffset] == kRequestStatusMarker && ComputeSectorCRC(plain) == LEDataToDWORD(plain + kCommandCRCOffset);
}

uint8_t WriteRaidCommand(const char *name, uint64_t lba, uint32_t sectorSize, uint8_t *request, uint8_t *response,
                         bool probe) {
    _CHANNEL channel;
    if (!ChannelOf(name, probe, &channel)) return kExchangeNoTransfer;
    return WriteRaidCommandOn(&channel, lba, sectorSize, request, response);
}

uint8_t WriteRaidCommandOn(const _CHANNEL *channel, uint64_t lba, uint32_t sectorSize, uint8_t *request,
                           uint8_t *response) {
    if (channel == nullptr || request == nullptr || response == nullptr || !IsSupportedSectorSize(sectorSize))
        return kExchangeNoTransfer;
    const uint32_t pageSize = GetSystemPageSize();
    SectorWindow scrambled(pageSize);
    SectorWindow raw(pageSize);
    if (scrambled.Data() == nullptr || raw.Data() == nullptr) return kExchangeNoTransfer;

    const uint32_t id = LEDataToDWORD(request + kCommandSequenceOffset);
    const uint8_t code = request[kCommandCodeOffset];
    const uint8_t subCode = request[kCommandSubCodeOffset];
    ScrambleData(request, scrambled.Data(), sectorSize);

    if (lba < kLowestWritableLBA) return kExchangeNoTransfer;
    if (!WriteSectorOn(channel, lba, sectorSize, scrambled.Data())) return kExchangeNoTransfer;
    SleepInMilliSecond(kResponseWaitMilliseconds);
    for (uint32_t read = 1;; ++read) {
        if (!ReadSectorOn(channel, lba, sectorSize, raw.Data())) return kExchangeNoTransfer;
        ScrambleData(raw.Data(), response, sectorSize);
        // A drive that is no controller (or a closed channel) hands back exactly what was written.
        if (std::memcmp(raw.Data(), scrambled.Data(), sectorSize) == 0) return kExchangeUnanswered;
        if (response[kCommandCodeOffset] != code || LEDataToDWORD(response + kCommandSequenceOffset) != id ||
            response[kCommandSubCodeOffset] != subCode)
            return kExchangeUnusable;
        const uint8_t status = response[kCommandStatusOffset];
        if (status == kStatusDone) return kExchangeDone;
        if (status != kStatusBusy) return kExchangeRefused;
        SleepInMilliSecond(kResponseWaitMilliseconds);
        if (read == kBusyReadLimit) return kExchangeUnusable;
    }
}
