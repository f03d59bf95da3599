// The serial NOR flash behind a controller: two banks, each its own chip with its own status
// register, reached one instruction at a time through the flash command. It behaves as such a part
// does: an erase sets every byte to 0xFF, a program can only clear bits and wraps within its 256-byte
// page, both need the write enable latch and are ignored while the chip is busy or protected, and the
// write-in-progress bit stays set for a number of status reads after each erase and program.
//
// The controller keeps its firmware here: it reports the version of the image in the bank it loads
// from once that bank holds a complete image whose header fits the controller.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace xqsim {

class Controller;

inline constexpr uint32_t kFlashBanks = 2;
inline constexpr uint32_t kFlashPageBytes = 256;
// The most data bytes a flash command's answer has room for (sector bytes 32 to 505).
inline constexpr uint32_t kFlashAnswerBytes = 474;

// Status register bits.
inline constexpr uint8_t kFlashStatusWIP = 0x01;       // write in progress
inline constexpr uint8_t kFlashStatusWEL = 0x02;       // write enable latch
inline constexpr uint8_t kFlashStatusProtect = 0x1C;   // block protect bits: erase and program ignored
inline constexpr uint8_t kFlashStatusWritable = 0xFC;  // what Write Status Register can set

// Header fields of a firmware image that the controller reads besides those it checks.
inline constexpr uint32_t kImageHeaderBytes = 96;
inline constexpr uint32_t kImageVersionOffset = 16;  // 32-bit firmware version, reported as the chip value
inline constexpr uint32_t kImageLengthOffset = 20;   // 32-bit length of the whole image, header included

// One flash instruction as the flash saw it.
struct FlashEvent {
    uint8_t instruction;
    uint8_t bank;
    uint32_t address;
    uint16_t length;
    bool applied;          // false: ignored (busy, write not enabled, protected)
    uint64_t nanoseconds;  // simulated time of the command
};

// A page that reads back wrong: reads that cover it return its first byte inverted, `reads` times
// (kAlways: every time), after which it reads back right.
struct BadFlashPage {
    static constexpr uint32_t kAlways = 0xFFFFFFFFu;
    bool armed = false;
    uint8_t bank = 0;
    uint32_t address = 0;  // any address inside the page
    uint32_t reads = kAlways;
};

struct FlashModel {
    // ---- Settings ----------------------------------------------------------------------------------
    uint32_t bankSize = 1u << 20;  // bytes per bank, a power of two; addresses wrap at it
    uint32_t erasePolls = 4;       // status reads that still see the bit set after a chip erase
    uint32_t programPolls = 1;     // the same after each page program
    uint8_t loadIndex = 0;         // the bank the controller loaded its firmware from (other values: bank 0)
    bool stuckBusy = false;        // the write-in-progress bit never clears
    // Erases and page programs carried out so far, so that a front that keeps the machine's state
    // knows when the banks changed without comparing them.
    uint64_t contentWrites = 0;
    BadFlashPage badPage;

    // ---- State ---------------------------------------------------------------------------------------
    std::array<uint8_t, kFlashBanks> statusRegister{};
    std::array<uint32_t, kFlashBanks> busyPollsLeft{};
    // The request bytes 12 to 15 of the last load index query.
    std::array<uint8_t, 4> lastLoadIndexQuery{};

    // Instructions, oldest first; only the newest kEventLimit are kept. The observer, when set, sees each
    // one as it happens, on the thread that runs the command.
    static constexpr size_t kEventLimit = 1u << 16;
    std::deque<FlashEvent> events;
    std::function<void(const FlashEvent &)> observer;

    // Bank contents (0xFF where never programmed since the last erase).
    uint8_t Byte(uint8_t bank, uint32_t address) const;
    std::vector<uint8_t> Bytes(uint8_t bank, uint32_t address, uint32_t length) const;
    // The bank's whole content (bankSize bytes, 0xFF where never programmed), and the same put back as a
    // saved machine state keeps it: a page that holds anything but 0xFF counts as programmed.
    std::vector<uint8_t> Content(uint8_t bank) const { return Bytes(bank, 0, bankSize); }
    bool LoadContent(uint8_t bank, const std::vector<uint8_t> &bytes);
    // Files the banks start from, as a machine description names them (empty: erased); the machine
    // loader reads them.
    std::array<std::string, kFlashBanks> contentFiles;

    // Whether every page of [0, length) of the bank was programmed since the bank's last erase.
    bool Programmed(uint8_t bank, uint32_t length) const;
    // The bank the controller loads its firmware from.
    uint8_t BootBank() const { return loadIndex == 1 ? 1 : 0; }

    // Executes the flash instruction of a descrambled request; writes the answer from response byte 32
    // and returns the status byte. *programmed tells whether a page program was applied.
    uint8_t Execute(const uint8_t *request, uint8_t *response, uint64_t nowNanoseconds, bool *programmed);

private:
    std::vector<uint8_t> &Bank(uint8_t bank);
    void Record(const FlashEvent &event);
    bool Writable(uint8_t bank) const;

    std::array<std::vector<uint8_t>, kFlashBanks> m_Banks;      // empty until first written
    std::array<std::vector<bool>, kFlashBanks> m_PagesWritten;  // per page, since the last erase
};

// Whether the 96-byte header of an image fits a controller with this chip information word, chip flag
// word and chip signature, judged as the controller's boot loader does.
bool ImageHeaderFits(const uint8_t *header, uint32_t chipInfoWord, uint16_t chipFlagWord, uint32_t signature);

// What a valid image for one controller is made of.
struct FirmwareImageRecipe {
    uint32_t chipInfoWord = 0;
    uint16_t chipFlagWord = 0;
    uint32_t signature = 0;  // the controller's chip signature (the slot's vendor ID)
    uint32_t size = 0;       // whole image, at least the header
    uint32_t version = 0;    // firmware version the controller reports once it runs the image
};

// A firmware image that the controller accepts: the header filled as the boot loader checks it, with
// the version and the length, and a body of a repeatable pattern. Empty when size is below the header.
std::vector<uint8_t> MakeFirmwareImage(const FirmwareImageRecipe &recipe);
// The recipe of an image for a controller model: its chip information and its chip's signature.
FirmwareImageRecipe ImageRecipeOf(const Controller &controller, uint32_t size, uint32_t version);

}  // namespace xqsim
