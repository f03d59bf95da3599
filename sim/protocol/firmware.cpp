#include "firmware.h"

#include <algorithm>
#include <cstring>

#include "codehelp.h"
#include "firmware_constants.h"

namespace xqsim {

namespace {

// Layout of a handshake sector.
constexpr uint32_t kStepCodeOffset = 4;
constexpr uint32_t kExtendedWordOffset[5] = {8, 12, 16, 20, 32};
constexpr uint32_t kExtendedLBAOffset = 24;
// The counting fill runs from here to the checksum word; in the extended form its bytes count from
// 20 behind their offset (0x10 at offset 36).
constexpr uint32_t kBasicFillStart = 16;
constexpr uint32_t kExtendedFillStart = 36;
constexpr uint32_t kExtendedFillLag = 20;
constexpr uint32_t kChecksumOffset = 504;
constexpr uint32_t kCRCOffset = 508;
constexpr uint32_t kFrameSize = 512;

// Layout of a command and response sector.
constexpr uint32_t kSequenceOffset = 4;
constexpr uint32_t kCodeOffset = 9;
constexpr uint32_t kSubCodeOffset = 10;
constexpr uint32_t kStatusOffset = 11;

// The opening sequence ends in these steps; its first two are the closing sequence.
constexpr int kOpeningSteps[4] = {2, 3, 0, 1};
constexpr size_t kClosingLength = 2;

bool EndsWith(const std::vector<int> &steps, const int *tail, size_t length) {
    return steps.size() >= length && std::equal(tail, tail + length, steps.end() - static_cast<std::ptrdiff_t>(length));
}

}  // namespace

bool CommandBusy::Matches(const uint8_t *request) const {
    // Only the first 512 bytes are sure to be there, whatever the sector size.
    return std::all_of(match.begin(), match.end(), [request](const RequestByte &byte) {
        return byte.offset < kFrameSize && request[byte.offset] == byte.value;
    });
}

Firmware::Firmware(_XQChipType chipType, CommandHandler handler)
    : m_ChipType(chipType),
      m_Signature(XQProtocol::ChipSignatureOf(chipType)),
      m_Extended(XQProtocol::HandshakeFormOf(chipType) == XQProtocol::HandshakeForm::Extended),
      m_Handler(std::move(handler)) {
    // The firmware keeps its own CRC table: it must not depend on whether the library has been
    // initialised in this process.
    InitCRCTable(m_CRCTable);
}

void Firmware::SetHandler(CommandHandler handler) { m_Handler = std::move(handler); }

uint32_t Firmware::SectorCRC(const uint8_t *sector) const {
    uint32_t words[127];
    for (uint32_t i = 0; i < 127; ++i) words[i] = LEDataToDWORD(sector + 4 * i);
    return CRCFast(words, 127, m_CRCTable);
}

std::vector<uint8_t> Firmware::HandshakePattern(int step, uint64_t lba, uint32_t sectorSize) const {
    // Every byte not set below is zero, those past the first 512 included.
    std::vector<uint8_t> pattern(sectorSize, 0);
    uint8_t *p = pattern.data();
    DWORDToLEData(XQProtocol::kHandshakeSignature, p);
    DWORDToLEData(XQProtocol::kHandshakeStepCode[step], p + kStepCodeOffset);
    uint32_t fillStart = kBasicFillStart, fillLag = 0;
    if (m_Extended) {
        for (int i = 0; i < 5; ++i) DWORDToLEData(XQProtocol::kHandshakeExtendedWord[i], p + kExtendedWordOffset[i]);
        DWORD64ToLEData(lba, p + kExtendedLBAOffset);
        fillStart = kExtendedFillStart;
        fillLag = kExtendedFillLag;
    }
    for (uint32_t k = fillStart; k < kChecksumOffset; ++k) p[k] = static_cast<uint8_t>(k - fillLag);
    // The checksum word makes every second word of the first 512 bytes add up to zero.
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset < kChecksumOffset; offset += 8) sum += LEDataToDWORD(p + offset);
    DWORDToLEData(0u - sum, p + kChecksumOffset);
    DWORDToLEData(SectorCRC(p), p + kCRCOffset);
    return pattern;
}

int Firmware::HandshakeStep(const uint8_t *sector, uint32_t sectorSize, uint64_t lba) const {
    // The signature word sorts out nearly every ordinary write before a pattern is built.
    if (sectorSize < kFrameSize || LEDataToDWORD(sector) != XQProtocol::kHandshakeSignature) return -1;
    const uint32_t code = LEDataToDWORD(sector + kStepCodeOffset);
    for (int step = 0; step < 4; ++step) {
        if (code != XQProtocol::kHandshakeStepCode[step]) continue;
        const std::vector<uint8_t> pattern = HandshakePattern(step, lba, sectorSize);
        return std::memcmp(sector, pattern.data(), sectorSize) == 0 ? step : -1;
    }
    return -1;
}

void Firmware::OnHandshake(int step, uint64_t lba) {
    ++m_HandshakesSeen;
    // A sequence is a run of handshake sectors written one after the other to one sector; any other
    // write in between starts it afresh.
    if (m_Steps.empty() || m_StepsLBA != lba) {
        m_Steps.clear();
        m_StepsLBA = lba;
    }
    m_Steps.push_back(step);
    if (m_Steps.size() > 4) m_Steps.erase(m_Steps.begin());

    if (EndsWith(m_Steps, kOpeningSteps, 4)) {
        m_Steps.clear();
        if (!knobs.neverOpens) {
            m_ChannelOpen = true;
            m_ChannelLBA = lba;
        }
    } else if (EndsWith(m_Steps, kOpeningSteps, kClosingLength)) {
        // Closes wherever it is written: there is one channel per controller.
        if (!knobs.neverCloses) m_ChannelOpen = false;
    }
}

void Firmware::OnWrite(SectorStore &store, uint64_t lba, const uint8_t *sector, uint64_t nowNanoseconds) {
    const uint32_t sectorSize = store.SectorSize();
    // Whatever is written at the channel sector replaces a pending answer.
    if (lba == m_ChannelLBA) m_BusyLeft = 0;

    const int step = HandshakeStep(sector, sectorSize, lba);
    if (step >= 0) {
        store.Write(lba, sector);
        OnHandshake(step, lba);
        return;
    }
    m_Steps.clear();

    if (m_ChannelOpen && lba == m_ChannelLBA && !knobs.noAnswer) {
        std::vector<uint8_t> request(sectorSize);
        ScrambleData(sector, request.data(), sectorSize);
        if (Execute(store, lba, request.data(), nowNanoseconds)) return;
    }
    store.Write(lba, sector);
}

bool Firmware::Execute(SectorStore &store, uint64_t lba, const uint8_t *request, uint64_t nowNanoseconds) {
    if (LEDataToDWORD(request) != m_Signature || SectorCRC(request) != LEDataToDWORD(request + kCRCOffset))
        return false;
    const uint32_t sectorSize = store.SectorSize();
    std::vector<uint8_t> response(sectorSize, 0);
    uint8_t status = 0;
    bool wrongEcho = false;
    if (knobs.wrongEchoWrites > 0) {
        --knobs.wrongEchoWrites;
        wrongEcho = true;
    } else if (knobs.refuseStatus >= 0) {
        status = static_cast<uint8_t>(knobs.refuseStatus);
    } else if (m_Handler) {
        status = m_Handler(request, response.data(), sectorSize, nowNanoseconds);
    }
    ++m_CommandsExecuted;

    FinishResponse(request, response.data(), status);
    if (wrongEcho) {
        // An answer to some other request: the sequence ID is off by one, the rest is in order.
        DWORDToLEData(LEDataToDWORD(request + kSequenceOffset) + 1, response.data() + kSequenceOffset);
        DWORDToLEData(SectorCRC(response.data()), response.data() + kCRCOffset);
    }
    ScrambleData(response.data(), response.data(), sectorSize);
    store.Write(lba, response.data());

    m_BusyLeft = BusyReadsFor(request);
    if (m_BusyLeft > 0) {
        m_BusyAnswer.assign(sectorSize, 0);
        FinishResponse(request, m_BusyAnswer.data(), kStatusBusy);
        ScrambleData(m_BusyAnswer.data(), m_BusyAnswer.data(), sectorSize);
    }
    return true;
}

uint32_t Firmware::BusyReadsFor(const uint8_t *request) {
    const CommandKey command{request[kCodeOffset], request[kSubCodeOffset]};
    for (CommandBusy &busy : knobs.busyCommands) {
        if (busy.command != command || !busy.Matches(request)) continue;
        if (busy.passes > 0) {
            --busy.passes;
        } else if (busy.times > 0) {
            if (busy.times != CommandBusy::kForever) --busy.times;
            return busy.reads;
        }
        break;
    }
    return knobs.busyReads;
}

void Firmware::FinishResponse(const uint8_t *request, uint8_t *response, uint8_t status) const {
    DWORDToLEData(m_Signature, response);
    std::memcpy(response + kSequenceOffset, request + kSequenceOffset, 4);
    response[8] = 0;
    response[kCodeOffset] = request[kCodeOffset];
    response[kSubCodeOffset] = request[kSubCodeOffset];
    response[kStatusOffset] = status;
    DWORDToLEData(SectorCRC(response), response + kCRCOffset);
}

void Firmware::OnRead(SectorStore &store, uint64_t lba, uint8_t *sector) {
    if (lba == m_ChannelLBA && m_BusyLeft > 0) {
        --m_BusyLeft;
        std::memcpy(sector, m_BusyAnswer.data(), m_BusyAnswer.size());
        return;
    }
    store.Read(lba, sector);
}

}  // namespace xqsim
