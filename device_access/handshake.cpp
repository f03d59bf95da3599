#include "handshake.h"

#include <cstring>
#include <new>

#include "chip_table.h"
#include "codehelp.h"
#include "drive_access.h"
#include "firmware_constants.h"

namespace {

// The layout of the first 512 bytes; every byte past them is zero.
constexpr uint32_t kSignatureOffset = 0;
constexpr uint32_t kStepCodeOffset = 4;
constexpr uint32_t kExtendedWordOffset[5] = {8, 12, 16, 20, 32};
constexpr uint32_t kExtendedLBAOffset = 24;
constexpr uint32_t kBasicFillStart = 16;
constexpr uint32_t kExtendedFillStart = 36;
// The counting fill of the extended form runs 20 behind its offset (0x10 at offset 36).
constexpr uint32_t kExtendedFillLag = 20;
constexpr uint32_t kFillEnd = 504;
constexpr uint32_t kChecksumOffset = 504;

void BuildHandshakeSector(uint8_t *sector, uint8_t step, _XQChipType type, uint64_t freeSector, uint32_t sectorSize) {
    std::memset(sector, 0, SectorWindow::kSize);
    DWORDToLEData(XQProtocol::kHandshakeSignature, sector + kSignatureOffset);
    DWORDToLEData(XQProtocol::kHandshakeStepCode[step], sector + kStepCodeOffset);
    uint32_t fillStart = kBasicFillStart, fillLag = 0;
    if (XQProtocol::HandshakeFormOf(type) == XQProtocol::HandshakeForm::Extended) {
        for (int i = 0; i < 5; ++i)
            DWORDToLEData(XQProtocol::kHandshakeExtendedWord[i], sector + kExtendedWordOffset[i]);
        DWORD64ToLEData(freeSector, sector + kExtendedLBAOffset);
        fillStart = kExtendedFillStart;
        fillLag = kExtendedFillLag;
    }
    for (uint32_t k = fillStart; k < kFillEnd; ++k) sector[k] = static_cast<uint8_t>(k - fillLag);
    // With the checksum word in place, every second word of the first 512 bytes adds up to zero.
    uint32_t sum = CalCheckSum(sectorSize, 512, sector, false);
    DWORDToLEData(0u - sum, sector + kChecksumOffset);
    StampSectorCRC(sector);
}

// Builds the handshake sector of step for the channel into sector: false when none is to be written
// (no chip type selected, an unknown step or sector size, a free sector below LBA 10).
bool BuildHandshakeFor(const _CHANNEL *channel, uint8_t step, uint8_t *sector) {
    if (channel == nullptr || sector == nullptr) return false;
    const _TRANSPORT_SETTING &setting = channel->Setting;
    if (channel->ChipType == CHIP_UNSET) return false;
    if (!IsSupportedSectorSize(setting.SectorSize) || step >= kHandshakeSteps) return false;
    BuildHandshakeSector(sector, step, channel->ChipType, setting.FreeSector, setting.SectorSize);
    return setting.FreeSector >= kLowestWritableLBA;
}

}  // namespace

bool HandShakeOn(const _CHANNEL *channel, uint8_t step) {
    SectorWindow window(g_SystemPageSize);
    if (!BuildHandshakeFor(channel, step, window.Data())) return false;
    return WriteSectorOn(channel, channel->Setting.FreeSector, channel->Setting.SectorSize, window.Data());
}

void SendSequenceOnEach(const _CHANNEL *const *channels, size_t count, const uint8_t *steps, size_t stepCount) {
    if (channels == nullptr || count == 0) return;
    if (count == 1) {
        for (size_t s = 0; s < stepCount; ++s) HandShakeOn(channels[0], steps[s]);
        return;
    }
    const uint32_t page = g_SystemPageSize;
    uint8_t *memory = count <= UINT32_MAX / SectorWindow::kSize
                          ? MemoryAllocationAlignment(static_cast<uint32_t>(count * SectorWindow::kSize), page)
                          : nullptr;
    _SECTOR_TRANSFER *transfers = memory != nullptr ? new (std::nothrow) _SECTOR_TRANSFER[count] : nullptr;
    if (transfers == nullptr) {
        // Without room to send them together, each drive gets its sequence on its own.
        MemoryFree(memory);
        for (size_t i = 0; i < count; ++i)
            for (size_t s = 0; s < stepCount; ++s) HandShakeOn(channels[i], steps[s]);
        return;
    }
    uint8_t *sectors = MemoryAddressAlignment(memory, page);
    for (size_t s = 0; s < stepCount; ++s) {
        // A handshake sector depends only on its step, the chip family, the free sector and the sector
        // size, which most drives of a set share: each distinct one is built once (its CRC is most of
        // the work of a pass) and written to every drive it belongs to.
        size_t written = 0, built = 0;
        for (size_t i = 0; i < count; ++i) {
            if (channels[i] == nullptr) continue;
            const _TRANSPORT_SETTING &setting = channels[i]->Setting;
            const uint8_t *sector = nullptr;
            for (size_t t = written; t-- > 0 && sector == nullptr;) {
                const _TRANSPORT_SETTING &other = transfers[t].Channel->Setting;
                if (transfers[t].Channel->ChipType == channels[i]->ChipType && other.FreeSector == setting.FreeSector &&
                    other.SectorSize == setting.SectorSize)
                    sector = transfers[t].Buffer;
                if (written - t >= 4) break;  // drives that differ are not searched for long
            }
            if (sector == nullptr) {
                uint8_t *fresh = sectors + built * SectorWindow::kSize;
                if (!BuildHandshakeFor(channels[i], steps[s], fresh)) continue;
                ++built;
                sector = fresh;
            }
            transfers[written++] = {channels[i],
                                    setting.FreeSector,
                                    setting.SectorSize,
                                    const_cast<uint8_t *>(sector),
                                    true,
                                    false,
                                    false,
                                    0,
                                    0};
        }
        TransferSectorsOn(transfers, written);
    }
    delete[] transfers;
    MemoryFree(memory);
}

bool HandShakeCmd(const char *name, uint8_t step, bool probe) {
    _CHANNEL channel;
    // The channel record starts uninitialised; the short circuit keeps it from being read when the
    // lookup fails.
    return ChannelOf(name, probe, &channel) && HandShakeOn(&channel, step);
}

bool IsHandshakeSector(const uint8_t *sector, uint32_t sectorSize) {
    if (sector == nullptr || !IsSupportedSectorSize(sectorSize)) return false;
    if (LEDataToDWORD(sector + kSignatureOffset) != XQProtocol::kHandshakeSignature) return false;
    bool stepCode = false;
    for (uint32_t code : XQProtocol::kHandshakeStepCode)
        stepCode = stepCode || LEDataToDWORD(sector + kStepCodeOffset) == code;
    // Summed here rather than by CalCheckSum, which needs memory and reads 0 without it.
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset <= kChecksumOffset; offset += 8) sum += LEDataToDWORD(sector + offset);
    for (uint32_t k = 512; k < sectorSize; ++k)
        if (sector[k] != 0) return false;
    return stepCode && sum == 0 && ProtocolSectorCRC(sector) == LEDataToDWORD(sector + 508);
}

void SetHandshakeState(bool) {}

namespace {
constexpr uint8_t kOpening[] = {2, 3, 0, 1};
constexpr uint8_t kClosing[] = {2, 3};
}  // namespace

void SendOpeningSequenceOn(const _CHANNEL *channel) { SendOpeningSequenceOnEach(&channel, 1); }

void SendClosingSequenceOn(const _CHANNEL *channel) { SendClosingSequenceOnEach(&channel, 1); }

void SendOpeningSequenceOnEach(const _CHANNEL *const *channels, size_t count) {
    SendSequenceOnEach(channels, count, kOpening, sizeof(kOpening));
}

void SendClosingSequenceOnEach(const _CHANNEL *const *channels, size_t count) {
    SendSequenceOnEach(channels, count, kClosing, sizeof(kClosing));
}

void SendOpeningSequence(const char *name, bool probe) {
    _CHANNEL channel;
    if (ChannelOf(name, probe, &channel)) SendOpeningSequenceOn(&channel);
}

void SendClosingSequence(const char *name, bool probe) {
    _CHANNEL channel;
    if (ChannelOf(name, probe, &channel)) SendClosingSequenceOn(&channel);
}
