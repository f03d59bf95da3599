#include "command_exchange.h"

#include <cstring>
#include <new>

#include "chip_table.h"
#include "codehelp.h"
#include "drive_access.h"
#include "handshake.h"
#include "log.h"
#include "platform.h"

uint32_t g_SeqID = 1;

namespace {

// Returns the current value and steps the counter. 0x7FFFFFFF is still handed out, and the one
// after it is 1, so 0 is not reached by counting.
uint32_t TakeSequenceID() {
    uint32_t id = g_SeqID;
    g_SeqID = id >= kLastSequenceID ? 1 : id + 1;
    return id;
}

uint64_t MonotonicSeconds() {
    const XQ_PLATFORM *platform = CurrentPlatform();
    return platform->MonotonicSeconds(platform->Context);
}

// The CRC is stamped last, because a field changed after it would no longer match. The command
// code, subcode and payload must already be in the sector.
void FrameRequest(uint8_t *sector, uint32_t signature, uint32_t id) {
    DWORDToLEData(signature, sector + kCommandSignatureOffset);
    DWORDToLEData(id, sector + kCommandSequenceOffset);
    sector[kCommandReservedOffset] = 0;
    sector[kCommandStatusOffset] = kRequestStatusMarker;
    WORDToLEData(0, sector + kCommandTrailerOffset);
    StampSectorCRC(sector);
}

// The closing sequence ends an exchange on the chips whose channel stays open otherwise.
bool ClosesAfterExchange(_XQChipType type) { return static_cast<uint32_t>(type) > static_cast<uint32_t>(CHIP_SATA_B); }

// One line for an exchange that ended without an answer. An unanswered command is what every ordinary
// disk and every closed channel gives (the closing handshake even relies on it), so it is a detail;
// the other endings are failures of a controller or of the drive.
void LogFailedExchange(const _CHANNEL *channel, const uint8_t *request, uint8_t result, const uint8_t *answer,
                       uint32_t attempts, uint64_t lba, int32_t systemError) {
    const char *name = channel->DriveName;
    // While discovery probes, the channel belongs to no slot yet.
    const uint8_t slot = channel->Slot < kControllerSlots ? channel->Slot : XQ_REASON_NONE;
    const unsigned code = request[kCommandCodeOffset], subCode = request[kCommandSubCodeOffset];
    switch (result) {
    case kExchangeUnanswered:
        XQLog(kLogDebug, "drive \"%s\": command 0x%02X/0x%02X unanswered", name, code, subCode);
        break;
    case kExchangeRefused:
        XQReport(
            {.code = XQ_REASON_FIRMWARE_REFUSED, .drive = name, .slot = slot, .status = answer[kCommandStatusOffset]},
            kLogWarning, "drive \"%s\": command 0x%02X/0x%02X refused with status 0x%02X", name, code, subCode,
            answer[kCommandStatusOffset]);
        break;
    case kExchangeUnusable:
        XQReport({.code = XQ_REASON_TIMED_OUT, .drive = name, .slot = slot}, kLogWarning,
                 "drive \"%s\": command 0x%02X/0x%02X: no usable answer within %u seconds (%u attempts; wrong "
                 "echo or still busy)",
                 name, code, subCode, static_cast<unsigned>(kRetryWindowSeconds), attempts);
        break;
    default:
        XQReport({.code = XQ_REASON_TRANSFER_FAILED, .drive = name, .slot = slot, .systemError = systemError},
                 kLogWarning,
                 "drive \"%s\": command 0x%02X/0x%02X: no transfer (sector %" PRIu64
                 " could not be written or "
                 "read)",
                 name, code, subCode, lba);
        break;
    }
}

}  // namespace

bool RAIDCommand(const char *name, uint8_t *request, uint8_t *response, bool probe, bool handshake) {
    if (request == nullptr || response == nullptr) return false;
    if (name == nullptr) return false;
    _CHANNEL channel;
    if (!ChannelOf(name, probe, handshake, &channel)) {
        // The request counts as framed: its sequence ID is used up all the same.
        TakeSequenceID();
        XQLog(kLogDebug, "drive \"%s\": command 0x%02X/0x%02X not sent: no controller slot holds the drive", name,
              request[kCommandCodeOffset], request[kCommandSubCodeOffset]);
        return false;
    }
    return RAIDCommandOn(&channel, request, response);
}

bool RAIDCommandOn(const _CHANNEL *channel, uint8_t *request, uint8_t *response) {
    _EXCHANGE_ORDER order{channel, request, response, false};
    RAIDCommandOnEach(&order, 1);
    return order.Done;
}

namespace {

// Where one exchange of RAIDCommandOnEach stands.
enum class ExchangeStage { Attempt, Reading, Judged, Finished };

// One exchange while it runs: its request as framed, the sector written, the sector read back and the
// descrambled answer, and what its attempts have given so far.
struct _EXCHANGE_STATE {
    uint8_t *Framed = nullptr;
    uint8_t *Scrambled = nullptr;
    uint8_t *Raw = nullptr;
    uint8_t *Answer = nullptr;
    ExchangeStage Stage = ExchangeStage::Finished;
    uint64_t Start = 0;
    uint32_t Attempts = 0;
    uint32_t Reads = 0;
    uint8_t Result = kExchangeNoTransfer;
    int32_t SystemError = 0;  // of the transfer that failed, for the reason
};

// Checks an order and frames its request into its windows: false when it cannot go out. A valid order
// uses up its sequence ID whatever follows.
bool FrameOrder(const _EXCHANGE_ORDER &order, _EXCHANGE_STATE &state) {
    if (order.Channel == nullptr || order.Request == nullptr || order.Response == nullptr) return false;
    const uint32_t id = TakeSequenceID();
    const char *name = order.Channel->DriveName;
    const uint8_t *request = order.Request;
    const _TRANSPORT_SETTING &setting = order.Channel->Setting;
    if (setting.VendorID == 0 || !IsSupportedSectorSize(setting.SectorSize) || setting.DiskAccessRetryCount == 0 ||
        setting.DiskAccessRetryWaitTime == 0) {
        XQLog(kLogDebug,
              "drive \"%s\": command 0x%02X/0x%02X not sent: chip signature 0x%08X, sector size %u, retry count %u, "
              "retry wait %u",
              name, request[kCommandCodeOffset], request[kCommandSubCodeOffset], setting.VendorID, setting.SectorSize,
              setting.DiskAccessRetryCount, setting.DiskAccessRetryWaitTime);
        return false;
    }
    // Without windows (the memory for them was refused) the order only uses up its sequence ID.
    if (state.Framed == nullptr) return false;
    std::memcpy(state.Framed, request, setting.SectorSize);
    FrameRequest(state.Framed, setting.VendorID, id);
    return true;
}

// The end of one exchange: the answer handed over, or the failure reported.
void FinishOrder(_EXCHANGE_ORDER &order, _EXCHANGE_STATE &state) {
    const _CHANNEL *channel = order.Channel;
    const _TRANSPORT_SETTING &setting = channel->Setting;
    order.Done = state.Result == kExchangeDone;
    if (order.Done)
        std::memcpy(order.Response, state.Answer, setting.SectorSize);
    else
        LogFailedExchange(channel, state.Framed, state.Result, state.Answer, state.Attempts, setting.FreeSector,
                          state.SystemError);
    state.Stage = ExchangeStage::Finished;
}

bool AnyAt(const _EXCHANGE_STATE *states, size_t count, ExchangeStage stage) {
    for (size_t i = 0; i < count; ++i)
        if (states[i].Stage == stage) return true;
    return false;
}

}  // namespace

void RAIDCommandOnEach(_EXCHANGE_ORDER *orders, size_t count) {
    if (orders == nullptr || count == 0) return;
    // Four sector windows per exchange (the framed request, the sector written, the sector read back,
    // the descrambled answer), taken at once, page-aligned; and room for a round's transfers.
    const uint32_t pageSize = GetSystemPageSize();
    _EXCHANGE_STATE *states = new (std::nothrow) _EXCHANGE_STATE[count];
    _SECTOR_TRANSFER *transfers = new (std::nothrow) _SECTOR_TRANSFER[count];
    const _CHANNEL **channels = new (std::nothrow) const _CHANNEL *[count];
    size_t *who = new (std::nothrow) size_t[count];
    const uint64_t windowBytes = static_cast<uint64_t>(count) * 4 * SectorWindow::kSize;
    const bool room = states != nullptr && transfers != nullptr && channels != nullptr && who != nullptr;
    uint8_t *windows = room && windowBytes <= UINT32_MAX / 2
                           ? MemoryAllocationAlignment(static_cast<uint32_t>(windowBytes), pageSize)
                           : nullptr;
    uint8_t *window = windows != nullptr ? MemoryAddressAlignment(windows, pageSize) : nullptr;
    _EXCHANGE_STATE none;
    for (size_t i = 0; i < count; ++i) {
        orders[i].Done = false;
        if (window == nullptr) {
            FrameOrder(orders[i], none);
            continue;
        }
        _EXCHANGE_STATE &state = states[i];
        state.Framed = window + (4 * i) * SectorWindow::kSize;
        state.Scrambled = state.Framed + SectorWindow::kSize;
        state.Raw = state.Scrambled + SectorWindow::kSize;
        state.Answer = state.Raw + SectorWindow::kSize;
        if (!FrameOrder(orders[i], state)) continue;
        // Measured on the monotonic clock: setting the wall clock back or forward must neither keep the
        // window open for ever nor close it early.
        states[i].Start = MonotonicSeconds();
        states[i].Stage = ExchangeStage::Attempt;
    }
    if (window == nullptr) {
        // Nothing could be framed, so nothing is sent; the orders stay failed.
        MemoryFree(windows);
        delete[] who;
        delete[] channels;
        delete[] transfers;
        delete[] states;
        return;
    }

    // Every round starts an attempt of each exchange still going and reads its answers; the pause
    // before the attempts, the wait before the first read and the wait after each busy answer are
    // slept once for all of them, so that each drive sees its own waits, however many drives there are.
    // The sectors of a step (the opening sequences, the requests, the reads) go to all the drives as one
    // set of transfers, so that their trips to the drives overlap too.
    while (AnyAt(states, count, ExchangeStage::Attempt)) {
        size_t opening = 0;
        for (size_t i = 0; i < count; ++i)
            if (states[i].Stage == ExchangeStage::Attempt && orders[i].Channel->Handshake)
                channels[opening++] = orders[i].Channel;
        SendOpeningSequenceOnEach(channels, opening);
        SleepInMilliSecond(kAttemptPauseMilliseconds);
        size_t sending = 0;
        for (size_t i = 0; i < count; ++i) {
            _EXCHANGE_STATE &state = states[i];
            if (state.Stage != ExchangeStage::Attempt) continue;
            ++state.Attempts;
            state.Reads = 0;
            const _TRANSPORT_SETTING &setting = orders[i].Channel->Setting;
            ScrambleData(state.Framed, state.Scrambled, setting.SectorSize);
            state.Stage = ExchangeStage::Judged;
            state.Result = kExchangeNoTransfer;
            state.SystemError = 0;
            if (setting.FreeSector < kLowestWritableLBA) continue;
            transfers[sending] = {
                orders[i].Channel, setting.FreeSector, setting.SectorSize, state.Scrambled, true, false, false, 0, 0};
            who[sending++] = i;
        }
        TransferSectorsOn(transfers, sending);
        for (size_t t = 0; t < sending; ++t) {
            if (transfers[t].Done)
                states[who[t]].Stage = ExchangeStage::Reading;
            else
                states[who[t]].SystemError = transfers[t].SystemError;
        }
        if (AnyAt(states, count, ExchangeStage::Reading)) SleepInMilliSecond(kResponseWaitMilliseconds);
        while (AnyAt(states, count, ExchangeStage::Reading)) {
            size_t reading = 0;
            for (size_t i = 0; i < count; ++i) {
                _EXCHANGE_STATE &state = states[i];
                if (state.Stage != ExchangeStage::Reading) continue;
                ++state.Reads;
                const _TRANSPORT_SETTING &setting = orders[i].Channel->Setting;
                transfers[reading] = {
                    orders[i].Channel, setting.FreeSector, setting.SectorSize, state.Raw, false, false, false, 0, 0};
                who[reading++] = i;
            }
            TransferSectorsOn(transfers, reading);
            for (size_t t = 0; t < reading; ++t) {
                const size_t i = who[t];
                _EXCHANGE_STATE &state = states[i];
                const uint8_t result = transfers[t].Done
                                           ? JudgeAnswer(orders[i].Channel->Setting.SectorSize, state.Framed,
                                                         state.Scrambled, state.Raw, state.Answer)
                                           : kExchangeNoTransfer;
                if (result != kAnswerBusy) {
                    state.Result = result;
                    state.Stage = ExchangeStage::Judged;
                    if (result == kExchangeNoTransfer) state.SystemError = transfers[t].SystemError;
                }
            }
            if (!AnyAt(states, count, ExchangeStage::Reading)) break;
            SleepInMilliSecond(kResponseWaitMilliseconds);
            for (size_t i = 0; i < count; ++i) {
                if (states[i].Stage != ExchangeStage::Reading || states[i].Reads < kBusyReadLimit) continue;
                states[i].Result = kExchangeUnusable;
                states[i].Stage = ExchangeStage::Judged;
            }
        }
        size_t closing = 0;
        for (size_t i = 0; i < count; ++i) {
            _EXCHANGE_STATE &state = states[i];
            if (state.Stage != ExchangeStage::Judged) continue;
            if (state.Result == kExchangeUnusable) {
                const uint64_t now = MonotonicSeconds();
                if (now >= state.Start && now - state.Start < kRetryWindowSeconds) {
                    state.Stage = ExchangeStage::Attempt;
                    continue;
                }
            }
            FinishOrder(orders[i], state);
            // With the handshake flag, the closing sequence ends the exchange on the chips that need it,
            // after a failure as after a success.
            if (orders[i].Channel->Handshake && ClosesAfterExchange(orders[i].Channel->ChipType))
                channels[closing++] = orders[i].Channel;
        }
        SendClosingSequenceOnEach(channels, closing);
    }
    MemoryFree(windows);
    delete[] who;
    delete[] channels;
    delete[] transfers;
    delete[] states;
}

bool IsRequestSector(const uint8_t *sector, uint32_t sectorSize, uint32_t signature) {
    if (sector == nullptr || !IsSupportedSectorSize(sectorSize) || signature == 0) return false;
    uint8_t plain[4096];
    ScrambleData(sector, plain, sectorSize);
    return LEDataToDWORD(plain + kCommandSignatureOffset) == signature &&
           plain[kCommandStatusOffset] == kRequestStatusMarker &&
           ProtocolSectorCRC(plain) == LEDataToDWORD(plain + kCommandCRCOffset);
}

// Looks the drive up on each call; RAIDCommand uses the channel form instead so that its retries
// skip the search.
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
    if (!SendAttempt(channel, lba, sectorSize, request, scrambled.Data())) return kExchangeNoTransfer;
    SleepInMilliSecond(kResponseWaitMilliseconds);
    for (uint32_t read = 1;; ++read) {
        const uint8_t result = ReadAnswer(channel, lba, sectorSize, request, scrambled.Data(), raw.Data(), response);
        if (result != kAnswerBusy) return result;
        SleepInMilliSecond(kResponseWaitMilliseconds);
        if (read == kBusyReadLimit) return kExchangeUnusable;
    }
}

bool SendAttempt(const _CHANNEL *channel, uint64_t lba, uint32_t sectorSize, const uint8_t *request,
                 uint8_t *scrambled) {
    ScrambleData(request, scrambled, sectorSize);
    if (lba < kLowestWritableLBA) return false;
    return WriteSectorOn(channel, lba, sectorSize, scrambled);
}

uint8_t ReadAnswer(const _CHANNEL *channel, uint64_t lba, uint32_t sectorSize, const uint8_t *request,
                   const uint8_t *scrambled, uint8_t *raw, uint8_t *response) {
    if (!ReadSectorOn(channel, lba, sectorSize, raw)) return kExchangeNoTransfer;
    return JudgeAnswer(sectorSize, request, scrambled, raw, response);
}

uint8_t JudgeAnswer(uint32_t sectorSize, const uint8_t *request, const uint8_t *scrambled, const uint8_t *raw,
                    uint8_t *response) {
    ScrambleData(raw, response, sectorSize);
    // A drive that is no controller (or a closed channel) hands back exactly what was written.
    if (std::memcmp(raw, scrambled, sectorSize) == 0) return kExchangeUnanswered;
    if (response[kCommandCodeOffset] != request[kCommandCodeOffset] ||
        LEDataToDWORD(response + kCommandSequenceOffset) != LEDataToDWORD(request + kCommandSequenceOffset) ||
        response[kCommandSubCodeOffset] != request[kCommandSubCodeOffset])
        return kExchangeUnusable;
    const uint8_t status = response[kCommandStatusOffset];
    if (status == kStatusDone) return kExchangeDone;
    if (status != kStatusBusy) return kExchangeRefused;
    return kAnswerBusy;
}
