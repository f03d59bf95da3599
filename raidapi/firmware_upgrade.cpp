// Writing a new firmware image into a controller's serial flash, with verification and progress.
//
// The progress value is the one thing another thread may read while an upgrade runs. C callers see it
// as plain uint8_t data; the library stores and loads it as a relaxed 8-bit atomic of the same size and
// layout, so that such a read is defined and always sees one whole stored value.
#include "firmware_upgrade.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "api_frame.h"
#include "chip_commands.h"
#include "codehelp.h"
#include "controller_table.h"
#include "firmware_constants.h"
#include "flash_commands.h"
#include "library_lock.h"
#include "log.h"

uint8_t g_UpgradePercentage = 0;

static_assert(std::atomic_ref<uint8_t>::is_always_lock_free, "the progress must be readable without a lock");
static_assert(std::atomic_ref<uint8_t>::required_alignment == alignof(uint8_t),
              "the exported progress byte must be usable as an atomic in place");

namespace {

// The load index query as the controller expects it from an upgrade.
constexpr uint8_t kLoadIndexQueryByte = 0;
constexpr uint16_t kLoadIndexQueryWord = 0xFCD7;

constexpr int kBankAttempts = 5;
constexpr uint32_t kBankAttemptPauseMilliseconds = 2000;
constexpr uint32_t kErasePollMilliseconds = 200;
constexpr uint32_t kPagePauseMilliseconds = 100;
constexpr uint32_t kPagePollMilliseconds = 100;
constexpr uint32_t kBusyPollLimit = 1000;

// Header fields.
constexpr uint32_t kHeaderMaker = 0;
constexpr uint32_t kHeaderChipInfoByte = 2;
constexpr uint32_t kHeaderFormatByte1 = 3;
constexpr uint32_t kHeaderFormatWithFlags = 4;
constexpr uint32_t kHeaderZeroByte5 = 5;
constexpr uint32_t kHeaderZeroByte6 = 6;
constexpr uint32_t kHeaderFormatByte2 = 7;
constexpr uint32_t kHeaderFormatByte3 = 11;
constexpr uint32_t kHeaderZeroWord = 14;
constexpr uint32_t kHeaderSignature = 92;

void StoreProgress(uint8_t value) {
    std::atomic_ref<uint8_t>(g_UpgradePercentage).store(value, std::memory_order_relaxed);
}

constexpr const char *kOperation = "XQUpgradeFirmware";

// The first field of the header that does not fit, or null. Maker and first format byte can be judged
// before the controller is asked anything.
const char *HeaderMismatchOfFamily(const uint8_t *image) {
    if (LEDataToWORD(image + kHeaderMaker) != XQProtocol::kImageMakerIdentifier) return "maker identifier (bytes 0, 1)";
    if (image[kHeaderFormatByte1] != XQProtocol::kImageFormatByte1) return "first image format byte (byte 3)";
    return nullptr;
}

// The rest, judged against the controller's chip information and its slot's chip signature, in order.
const char *HeaderMismatchOfController(const uint8_t *image, const _CHIP_INFO &chip, uint32_t signature) {
    const uint8_t flagBits = static_cast<uint8_t>(chip.ChipFlagWord & 0x03u);
    if (image[kHeaderChipInfoByte] != static_cast<uint8_t>(chip.ChipInfoWord & 0xFFu))
        return "chip information byte (byte 2)";
    if (image[kHeaderFormatWithFlags] != static_cast<uint8_t>(XQProtocol::kImageFormatBase + flagBits))
        return "image format base with the chip flags (byte 4)";
    if (LEDataToDWORD(image + kHeaderSignature) != signature) return "chip signature (bytes 92 to 95)";
    if (image[kHeaderZeroByte5] != 0 || image[kHeaderZeroByte6] != 0) return "zero bytes 5 and 6";
    if (image[kHeaderFormatByte2] != XQProtocol::kImageFormatByte2) return "second image format byte (byte 7)";
    if (image[kHeaderFormatByte3] != XQProtocol::kImageFormatByte3) return "third image format byte (byte 11)";
    if (LEDataToWORD(image + kHeaderZeroWord) != 0) return "zero bytes 14 and 15";
    return nullptr;
}

// One upgrade call: the image, and the progress count. Each attempt counts its bytes from where its
// pass began, so a repeated attempt starts its progress again instead of adding to the failed one.
struct _UPGRADE_RUN {
    const _CHANNEL *Channel;
    const uint8_t *Image;
    uint32_t Length;
    uint64_t Total;
    uint64_t PassStart;
    uint64_t Done;
};

void AddProgress(_UPGRADE_RUN *run, uint32_t chunk) {
    run->Done += chunk;
    StoreProgress(UpgradeProgressPercentage(run->Done, run->Total));
}

// Polls the status register while its write-in-progress bit, as read last, is set.
bool WaitWhileBusy(const _CHANNEL *channel, uint8_t bank, volatile uint8_t *flashStatus, uint32_t pollMilliseconds) {
    _STATUS_SECTOR status;
    for (uint32_t counter = 0; (*flashStatus & kFlashWriteInProgress) != 0; ++counter) {
        SleepInMilliSecond(pollMilliseconds);
        if (FlashReadStatusOn(channel, bank, flashStatus, &status) == 0 || counter == kBusyPollLimit) return false;
    }
    return true;
}

// Clears the status register, erases the bank, programs the whole image from address 0 and reads it
// all back. Returns null on success, else what failed.
const char *WriteBankOnce(_UPGRADE_RUN *run, uint8_t bank) {
    const _CHANNEL *channel = run->Channel;
    _STATUS_SECTOR status;
    volatile uint8_t flashStatus = 0;
    if (FlashClearStatusOn(channel, bank, &status) == 0 ||
        FlashReadStatusOn(channel, bank, &flashStatus, &status) == 0 ||
        !WaitWhileBusy(channel, bank, &flashStatus, kErasePollMilliseconds))
        return "clearing the status register";
    if (FlashEraseOn(channel, bank, &status) == 0 || FlashReadStatusOn(channel, bank, &flashStatus, &status) == 0 ||
        !WaitWhileBusy(channel, bank, &flashStatus, kErasePollMilliseconds))
        return "the chip erase";
    for (uint32_t offset = 0; offset < run->Length;) {
        const uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(run->Length - offset, kFlashPageSize));
        if (FlashWriteDataOn(channel, bank, chunk, offset, run->Image + offset, &status) == 0) return "a page program";
        SleepInMilliSecond(kPagePauseMilliseconds);
        if (FlashReadStatusOn(channel, bank, &flashStatus, &status) == 0 ||
            !WaitWhileBusy(channel, bank, &flashStatus, kPagePollMilliseconds))
            return "waiting for a page program";
        AddProgress(run, chunk);
        offset += chunk;
    }
    for (uint32_t offset = 0; offset < run->Length;) {
        const uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(run->Length - offset, kFlashPageSize));
        if (FlashReadDataOn(channel, bank, chunk, offset, &status) == 0) return "a verifying read";
        if (std::memcmp(status.Bytes + kFlashData, run->Image + offset, chunk) != 0)
            return "verification: the flash differs from the image";
        AddProgress(run, chunk);
        offset += chunk;
    }
    return nullptr;
}

// Up to five attempts on one bank, each after a pause but the first.
bool WriteBank(_UPGRADE_RUN *run, uint8_t bank) {
    for (int attempt = 0; attempt < kBankAttempts; ++attempt) {
        if (attempt > 0) SleepInMilliSecond(kBankAttemptPauseMilliseconds);
        run->Done = run->PassStart;
        StoreProgress(UpgradeProgressPercentage(run->Done, run->Total));
        const char *failure = WriteBankOnce(run, bank);
        if (failure == nullptr) return true;
        XQReport({.code = XQ_REASON_OTHER}, kLogWarning, "%s: bank %u, attempt %d of %d failed: %s", kOperation, bank,
                 attempt + 1, kBankAttempts, failure);
    }
    XQReport({.code = XQ_REASON_OTHER}, kLogError, "%s: bank %u failed in all %d attempts", kOperation, bank,
             kBankAttempts);
    return false;
}

// With two banks the first pass writes the bank the controller did not load from and the second the
// other one, only after the first succeeded: a failing upgrade never touches the bank the controller
// runs from once the spare bank went bad, and success means both banks hold the image.
bool WriteBanks(_UPGRADE_RUN *run, uint8_t bankCount, uint8_t loadIndex) {
    if (bankCount == 1) return WriteBank(run, 0);
    const uint8_t first = loadIndex == 0 ? 1 : 0;
    if (!WriteBank(run, first)) return false;
    run->PassStart = 2ull * run->Length;
    return WriteBank(run, static_cast<uint8_t>(1 - first));
}

}  // namespace

uint8_t UpgradeProgressPercentage(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    return static_cast<uint8_t>(std::min<uint64_t>(done * 100 / total, 100));
}

uint8_t XQUpgradeFirmware(uint8_t index, uint8_t bankCount, uint32_t length, const uint8_t *image) {
    const LibraryLock libraryLock;
    if (RefuseControllerIndex(index, kOperation)) return 0;
    StoreProgress(0);
    // Nothing is read past the caller's image: a short one cannot even hold the header.
    if (RefuseNullArgument(image, kOperation, "image")) return 0;
    if (length < kImageHeaderSize) {
        XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError,
                 "%s: refused: the image is shorter than its 96-byte header", kOperation);
        return 0;
    }
    ApiFrame frame(index, FrameInterface::NotRequired, kOperation);
    if (!frame.Opened()) return 0;
    // The upgrade runs even when the channel did not answer its opening.
    const _CHANNEL *channel = frame.Channel();
    const char *mismatch = HeaderMismatchOfFamily(image);
    _CHIP_INFO chip;
    if (mismatch == nullptr && ReadChipInfoOn(channel, &chip) == 0) {
        XQReport({.code = XQ_REASON_OTHER}, kLogWarning, "%s: controller %u: the chip information could not be read",
                 kOperation, index);
        return 0;
    }
    if (mismatch == nullptr)
        mismatch = HeaderMismatchOfController(image, chip, GetVendorIDFromControllerInfoTable(index));
    if (mismatch != nullptr) {
        XQReport({.code = XQ_REASON_IMAGE_MISMATCH}, kLogError,
                 "%s: refused: the image header does not fit controller %u: %s", kOperation, index, mismatch);
        return 0;
    }
    _STATUS_SECTOR status;
    uint8_t loadIndex = 0;
    if (GetFlashLoadIndexOn(channel, kLoadIndexQueryByte, kLoadIndexQueryWord, &loadIndex, &status) == 0) {
        XQReport({.code = XQ_REASON_OTHER}, kLogWarning, "%s: controller %u: the flash load index could not be read",
                 kOperation, index);
        return 0;
    }
    if (bankCount != 1 && bankCount != 2) {
        XQReport({.code = XQ_REASON_BAD_ARGUMENT}, kLogError, "%s: refused: bank count %u (1 or 2)", kOperation,
                 bankCount);
        return 0;
    }
    _UPGRADE_RUN run{channel, image, length, 2ull * bankCount * length, 0, 0};
    return WriteBanks(&run, bankCount, loadIndex) ? 1 : 0;
}

uint8_t XQGetUpgradeFirmwarePercentage(uint8_t *percentage) {
    if (RefuseNullArgument(percentage, "XQGetUpgradeFirmwarePercentage", "percentage")) return 0;
    *percentage = std::atomic_ref<uint8_t>(g_UpgradePercentage).load(std::memory_order_relaxed);
    return 1;
}
