#include "flash.h"

#include <algorithm>

#include "codehelp.h"
#include "controller.h"
#include "firmware.h"
#include "firmware_constants.h"

namespace xqsim {

namespace {

// Instruction codes of the serial NOR flash, and the request of the flash command.
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kReadData = 0x03;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kChipErase = 0xC7;

// How the controller expects each instruction: transfer control word, whether a Write Enable goes
// first, and the length (or the most for reads and programs).
struct InstructionForm {
    uint8_t instruction;
    uint16_t controlWord;
    bool writeEnableFirst;
    // The exact length when exactLength is set, otherwise an upper bound that still admits 0.
    uint16_t mostLength;
    bool exactLength;
};
constexpr InstructionForm kForms[] = {
    {kWriteStatus, 0x0431, true, 1, true},
    {kReadStatus, 0x0831, false, 0, true},
    {kChipErase, 0x0031, true, 0, true},
    {kReadData, 0xE933, false, kFlashAnswerBytes, false},
    {kPageProgram, 0xE533, true, kFlashPageBytes, false},
};

// The request is the one the controller's flash command defines: every byte it does not use is zero.
bool WellFormed(const uint8_t *request, const InstructionForm &form) {
    const uint16_t length = LEDataToWORD(request + 26);
    const uint32_t address = LEDataToDWORD(request + 28);
    const bool addressed = form.instruction == kReadData || form.instruction == kPageProgram;
    // Byte 12 is 1 for a chip erase alone. Forms that need a write enable carry the flag 1 in byte
    // 20 and the Write Enable code in byte 22; the others must have zero in both.
    return request[12] == (form.instruction == kChipErase ? 0x01 : 0x00) && request[13] == 0 && request[14] == 0 &&
           request[15] == 0 && LEDataToWORD(request + 16) == form.controlWord &&
           request[20] == (form.writeEnableFirst ? 0x01 : 0x00) && request[21] == 0 &&
           request[22] == (form.writeEnableFirst ? kWriteEnable : 0x00) && request[23] == 0 && request[24] == 0 &&
           request[25] == 0 && (form.exactLength ? length == form.mostLength : length <= form.mostLength) &&
           (addressed || address == 0);
}

}  // namespace

// Allocates the bank as erased on first use, and again if bankSize has changed, which discards the
// old content and page marks. The index is not checked here, so callers must pass one below
// kFlashBanks.
std::vector<uint8_t> &FlashModel::Bank(uint8_t bank) {
    std::vector<uint8_t> &bytes = m_Banks[bank];
    if (bytes.size() != bankSize) {
        bytes.assign(bankSize, 0xFF);
        m_PagesWritten[bank].assign(bankSize / kFlashPageBytes, false);
    }
    return bytes;
}

bool FlashModel::LoadContent(uint8_t bank, const std::vector<uint8_t> &bytes) {
    if (bank >= kFlashBanks || bytes.size() != bankSize) return false;
    // Bank() also sizes the page marks that the loop below fills, so it has to run first.
    Bank(bank) = bytes;
    for (uint32_t page = 0; page < bankSize / kFlashPageBytes; ++page) {
        const auto first = bytes.begin() + page * kFlashPageBytes;
        m_PagesWritten[bank][page] =
            std::any_of(first, first + kFlashPageBytes, [](uint8_t byte) { return byte != 0xFF; });
    }
    return true;
}

uint8_t FlashModel::Byte(uint8_t bank, uint32_t address) const {
    const std::vector<uint8_t> &bytes = m_Banks[bank % kFlashBanks];
    // The mask wraps the address because bankSize is a power of two: with 1 MiB, address 0x100005
    // reads byte 5. A bank not yet allocated reads as erased and stays unallocated.
    return bytes.size() == bankSize ? bytes[address & (bankSize - 1)] : 0xFF;
}

std::vector<uint8_t> FlashModel::Bytes(uint8_t bank, uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = Byte(bank, address + i);
    return out;
}

bool FlashModel::Programmed(uint8_t bank, uint32_t length) const {
    const std::vector<bool> &pages = m_PagesWritten[bank % kFlashBanks];
    if (length == 0 || length > bankSize || pages.size() != bankSize / kFlashPageBytes) return false;
    // The page count is rounded up, so a length of 257 needs two programmed pages.
    return std::all_of(pages.begin(), pages.begin() + (length + kFlashPageBytes - 1) / kFlashPageBytes,
                       [](bool written) { return written; });
}

// Execute sets the latch itself before an erase or program on an idle chip, so on that path the
// protect bits decide the result.
bool FlashModel::Writable(uint8_t bank) const {
    const uint8_t status = statusRegister[bank];
    return (status & kFlashStatusWEL) != 0 && (status & kFlashStatusProtect) == 0;
}

void FlashModel::Record(const FlashEvent &event) {
    events.push_back(event);
    if (events.size() > kEventLimit) events.pop_front();
    if (observer) observer(event);
}

uint8_t FlashModel::Execute(const uint8_t *request, uint8_t *response, uint64_t nowNanoseconds, bool *programmed) {
    *programmed = false;
    const uint8_t instruction = request[18];
    const uint8_t bank = request[19];
    const InstructionForm *form = std::find_if(std::begin(kForms), std::end(kForms),
                                               [&](const InstructionForm &f) { return f.instruction == instruction; });
    if (form == std::end(kForms) || bank >= kFlashBanks || !WellFormed(request, *form)) return kStatusRefused;
    const uint16_t length = LEDataToWORD(request + 26);
    const uint32_t address = LEDataToDWORD(request + 28);
    uint8_t &status = statusRegister[bank];
    // A busy chip ignores everything but a status read, the Write Enable sent first included.
    const bool busy = (status & kFlashStatusWIP) != 0;
    if (!busy && form->writeEnableFirst) status |= kFlashStatusWEL;
    bool applied = !busy;

    switch (instruction) {
    case kReadStatus:
        applied = true;
        response[32] = status;
        if (stuckBusy) {
            response[32] |= kFlashStatusWIP;
        } else if (busyPollsLeft[bank] > 0 && --busyPollsLeft[bank] == 0) {
            status &= static_cast<uint8_t>(~(kFlashStatusWIP | kFlashStatusWEL));
        }
        break;
    case kWriteStatus:
        if (applied) {
            status = static_cast<uint8_t>((status & ~kFlashStatusWritable) | (request[32] & kFlashStatusWritable));
            status &= static_cast<uint8_t>(~kFlashStatusWEL);
        }
        break;
    case kChipErase:
        applied = applied && Writable(bank);
        if (applied) {
            Bank(bank).assign(bankSize, 0xFF);
            m_PagesWritten[bank].assign(bankSize / kFlashPageBytes, false);
            ++contentWrites;
            status |= kFlashStatusWIP;
            busyPollsLeft[bank] = erasePolls;
        }
        break;
    case kPageProgram:
        applied = applied && Writable(bank);
        if (applied) {
            std::vector<uint8_t> &bytes = Bank(bank);
            const uint32_t page = (address & (bankSize - 1)) & ~(kFlashPageBytes - 1);
            for (uint32_t i = 0; i < length; ++i) {
                bytes[page + ((address + i) & (kFlashPageBytes - 1))] &= request[32 + i];
            }
            m_PagesWritten[bank][page / kFlashPageBytes] = true;
            ++contentWrites;
            status |= kFlashStatusWIP;
            busyPollsLeft[bank] = programPolls;
            *programmed = true;
        }
        break;
    case kReadData:
        if (applied) {
            for (uint32_t i = 0; i < length; ++i) response[32 + i] = Byte(bank, address + i);
            const uint32_t badPageStart = badPage.address & (bankSize - 1) & ~(kFlashPageBytes - 1);
            const uint32_t first = address & (bankSize - 1);
            if (badPage.armed && badPage.bank == bank && badPage.reads > 0 && first < badPageStart + kFlashPageBytes &&
                badPageStart < first + length) {
                const uint32_t at = std::max(first, badPageStart) - first;
                response[32 + at] = static_cast<uint8_t>(~response[32 + at]);
                if (badPage.reads != BadFlashPage::kAlways) --badPage.reads;
            }
        }
        break;
    }
    // An erase or program that ran, or any that ran with nothing to do, leaves no write enabled.
    if (applied && (instruction == kChipErase || instruction == kPageProgram) && busyPollsLeft[bank] == 0 &&
        !stuckBusy) {
        status &= static_cast<uint8_t>(~(kFlashStatusWIP | kFlashStatusWEL));
    }
    Record({instruction, bank, address, length, applied, nowNanoseconds});
    return kStatusDone;
}

bool ImageHeaderFits(const uint8_t *header, uint32_t chipInfoWord, uint16_t chipFlagWord, uint32_t signature) {
    return LEDataToWORD(header) == XQProtocol::kImageMakerIdentifier &&
           header[2] == static_cast<uint8_t>(chipInfoWord & 0xFFu) && header[3] == XQProtocol::kImageFormatByte1 &&
           header[4] == static_cast<uint8_t>(XQProtocol::kImageFormatBase + (chipFlagWord & 0x03u)) && header[5] == 0 &&
           header[6] == 0 && header[7] == XQProtocol::kImageFormatByte2 &&
           header[11] == XQProtocol::kImageFormatByte3 && header[14] == 0 && header[15] == 0 &&
           LEDataToDWORD(header + 92) == signature;
}

std::vector<uint8_t> MakeFirmwareImage(const FirmwareImageRecipe &recipe) {
    if (recipe.size < kImageHeaderBytes) return {};
    std::vector<uint8_t> image(recipe.size);
    // The body: a pattern that differs from page to page, so that a page programmed at the wrong
    // address shows up when it is read back.
    for (uint32_t i = kImageHeaderBytes; i < recipe.size; ++i) {
        // At the start of page 1 (i = 0x100) this gives 0x5B, and at the start of page 2 it gives
        // 0x58.
        image[i] = static_cast<uint8_t>((i * 7u) ^ (i >> 8) ^ 0x5Au);
    }
    uint8_t *h = image.data();
    std::fill(h, h + kImageHeaderBytes, 0);
    WORDToLEData(XQProtocol::kImageMakerIdentifier, h);
    h[2] = static_cast<uint8_t>(recipe.chipInfoWord & 0xFFu);
    h[3] = XQProtocol::kImageFormatByte1;
    h[4] = static_cast<uint8_t>(XQProtocol::kImageFormatBase + (recipe.chipFlagWord & 0x03u));
    h[7] = XQProtocol::kImageFormatByte2;
    h[11] = XQProtocol::kImageFormatByte3;
    DWORDToLEData(recipe.version, h + kImageVersionOffset);
    DWORDToLEData(recipe.size, h + kImageLengthOffset);
    DWORDToLEData(recipe.signature, h + 92);
    return image;
}

FirmwareImageRecipe ImageRecipeOf(const Controller &controller, uint32_t size, uint32_t version) {
    return {controller.chipInfoWord, controller.chipFlagWord, XQProtocol::ChipSignatureOf(controller.chipType), size,
            version};
}

// ---- The controller's flash commands ------------------------------------------------------------------

uint8_t Controller::GetFlashLoadIndex(const uint8_t *request, uint8_t *response) {
    // Stored before the check, so a refused query is kept too.
    std::copy(request + 12, request + 16, flash.lastLoadIndexQuery.begin());
    // The loader answers the query of the upgrade only: parameter byte 0 and word 0xFCD7.
    if (request[12] != 0 || LEDataToWORD(request + 14) != 0xFCD7u) return kStatusRefused;
    // The raw setting is answered, even a value such as 5, for which BootBank() picks bank 0.
    response[13] = flash.loadIndex;
    return kStatusDone;
}

uint8_t Controller::FlashInstruction(const uint8_t *request, uint8_t *response) {
    bool programmed = false;
    const uint8_t status = flash.Execute(request, response, clockNanoseconds, &programmed);
    // Checked after every applied program, so pages may arrive in any order and the one that
    // completes the image triggers the change. An erase does not come here, so the reported
    // version outlives the erased image.
    if (programmed) AdoptBootImage();
    return status;
}

// Once the bank the controller loads from holds a complete image that fits it, the controller runs
// that firmware and reports its version.
void Controller::AdoptBootImage() {
    const uint8_t bank = flash.BootBank();
    const std::vector<uint8_t> header = flash.Bytes(bank, 0, kImageHeaderBytes);
    if (!ImageHeaderFits(header.data(), chipInfoWord, chipFlagWord, XQProtocol::ChipSignatureOf(chipType))) return;
    const uint32_t length = LEDataToDWORD(header.data() + kImageLengthOffset);
    // The length comes from the image itself. Programmed() rejects one beyond the bank, and a
    // length of 1000 requires pages 0 to 3.
    if (length < kImageHeaderBytes || !flash.Programmed(bank, length)) return;
    chipValue = LEDataToDWORD(header.data() + kImageVersionOffset);
}

}  // namespace xqsim
