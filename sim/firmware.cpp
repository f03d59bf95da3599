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
constexpr uint32_t kChecksumLastOffset = 504;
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

bool UsesExtendedHandshake(_XQChipType chipType) { return chipType == CHIP_SATA_C || chipType == CHIP_NVME_A; }

uint32_t ChipSignatureOf(_XQChipType chipType) {
    switch (chipType) {
        case CHIP_SATA_A: return XQProtocol::kSignatureSATA_A;
        case CHIP_SATA_B: return XQProtocol::kSignatureSATA_B;
        case CHIP_SATA_C: return XQProtocol::kSignatureSATA_C;
        case CHIP_NVME_A: return XQProtocol::kSignatureNVMe_A;
        default: return 0;
    }
}

Firmware::Firmware(_XQChipType chipType, CommandHandler handler)
    : m_ChipType(chipType), m_Signature(ChipSignatureOf(chipType)), m_Handler(std::move(handler)) {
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

int Firmware::HandshakeStep(const uint8_t *sector, uint32_t sectorSize, uint64_t lba) const {
    if (sectorSize < kFrameSize || LEDataToDWORD(sector) != XQProtocol::kHandshakeSignature) return -1;
    int step = -1;
    for (int s = 0; s < 4; ++s)
        if (LEDataToDWORD(sector + kStepCodeOffset) == XQProtocol::kHandshakeStepCode[s]) step = s;
    if (step < 0) return -1;
    if (UsesExtendedHandshake(m_ChipType)) {
        for (int i = 0; i < 5; ++i)
            if (LEDataToDWORD(sector + kExtendedWordOffset[i]) != XQProtocol::kHandshakeExtendedWord[i]) return -1;
        if (LEDataToDWORD64(sector + kExtendedLBAOffset) != lba) return -1;
    } else {
        // The basic form keeps bytes 8 to 15 clear, which also tells it apart from the extended form.
        if (LEDataToDWORD64(sector + 8) != 0) return -1;
    }
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset <= kChecksumLastOffset; offset += 8) sum += LEDataToDWORD(sector + offset);
    if (sum != 0) return -1;
    if (SectorCRC(sector) != LEDataToDWORD(sector + kCRCOffset)) return -1;
    if (std::any_of(sector + kFrameSize, sector + sectorSize, [](uint8_t b) { return b != 0; })) return -1;
    return step;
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

    m_BusyLeft = knobs.busyReads;
    if (m_BusyLeft > 0) {
        m_BusyAnswer.assign(sectorSize, 0);
        FinishResponse(request, m_BusyAnswer.data(), kStatusBusy);
        ScrambleData(m_BusyAnswer.data(), m_BusyAnswer.data(), sectorSize);
    }
    return true;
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
