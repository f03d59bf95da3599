#include "make_image.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_names.h"
#include "flash.h"
#include "machine.h"

namespace xqsim {

namespace {

constexpr const char *kUsage =
    "usage: %s --size BYTES --output FILE [--machine FILE] [--drive NAME] [--version NUMBER]\n"
    "  Writes a firmware image for the controller behind drive NAME of the machine description FILE\n"
    "  (default: the built-in machine; default drive: its first controller). The header fits that\n"
    "  controller's chip information and chip signature; NUMBER (decimal or 0x hexadecimal, default the\n"
    "  version it reports now + 1) is the firmware version the controller reports once it runs the image.\n";

// Stores the number only on success, so a caller's default survives a failed parse. Base 0 lets
// strtoull accept the 0x form: "0x10" gives 16.
bool ParseNumber(const std::string &text, uint64_t most, uint64_t *value) {
    if (text.empty()) return false;
    char *end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be consumed, so "12k" fails at the k. A leading minus needs its own test
    // because strtoull accepts it and wraps, which would turn -1 into the largest value.
    if (*end != '\0' || text[0] == '-' || number > most) return false;
    *value = number;
    return true;
}

}  // namespace

int MakeImageCommand(int argc, const char *const *argv, std::FILE *out, std::FILE *err) {
    // The name the usage and the messages give: the program's own, or the command's in the daemon.
    std::string name = argc > 0 && argv[0] != nullptr ? argv[0] : "make-image";
    name = name.substr(name.find_last_of("/\\") + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    std::string machinePath, driveName, output, sizeText, versionText;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        std::string *target = option == "--machine"   ? &machinePath
                              : option == "--drive"   ? &driveName
                              : option == "--output"  ? &output
                              : option == "--size"    ? &sizeText
                              : option == "--version" ? &versionText
                                                      : nullptr;
        if (option == "--help") {
            std::fprintf(out, kUsage, name.c_str());
            return 0;
        }
        if (target == nullptr || i + 1 >= argc) {
            std::fprintf(err, "%s: %s %s (see %s --help)\n", name.c_str(), option.c_str(),
                         target == nullptr ? "is not an option" : "needs a value", name.c_str());
            return 2;
        }
        *target = argv[++i];
    }
    uint64_t size = 0;
    if (output.empty() || sizeText.empty()) {
        std::fprintf(err, "%s: give --output and --size (see %s --help)\n", name.c_str(), name.c_str());
        return 2;
    }
    // An image's length is a 32-bit field of its header; a number past 64 bits reads as the largest.
    const char *sizeFault = !ParseNumber(sizeText, UINT64_MAX, &size) ? "not a number"
                            : size < kImageHeaderBytes                ? "smaller than the 96-byte image header"
                            : size > 0xFFFFFFFFu ? "too large: an image holds at most 4294967295 bytes"
                                                 : nullptr;
    if (sizeFault != nullptr) {
        std::fprintf(err, "%s: --size %s: %s\n", name.c_str(), sizeText.c_str(), sizeFault);
        return 2;
    }

    Machine platform;
    std::string error;
    if (machinePath.empty()) {
        BuildDefaultMachine(platform);
    } else if (!LoadMachineFile(machinePath, platform, &error)) {
        std::fprintf(err, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    const Controller *controller = nullptr;
    for (const std::string &name : platform.DriveNames()) {
        if ((driveName.empty() || name == driveName) && (controller = ControllerOf(platform, name)) != nullptr) {
            driveName = name;
            break;
        }
    }
    if (controller == nullptr) {
        std::fprintf(err, "%s: %s\n", name.c_str(),
                     driveName.empty() ? "the machine has no controller"
                                       : ("no controller behind drive \"" + driveName + "\"").c_str());
        return 1;
    }
    uint64_t version = static_cast<uint32_t>(controller->chipValue + 1);
    if (!versionText.empty() && !ParseNumber(versionText, 0xFFFFFFFFu, &version)) {
        std::fprintf(err, "%s: --version %s is not a 32-bit number\n", name.c_str(), versionText.c_str());
        return 2;
    }
    const std::vector<uint8_t> image =
        MakeFirmwareImage(ImageRecipeOf(*controller, static_cast<uint32_t>(size), static_cast<uint32_t>(version)));
    std::ofstream file(PathFromUtf8(output), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    file.close();
    if (!file) {
        std::fprintf(err, "%s: %s: cannot be written: %s\n", name.c_str(), output.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(out, "%s: %llu-byte firmware image, version 0x%08llX, for the controller behind %s\n", output.c_str(),
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(version), driveName.c_str());
    return 0;
}

}  // namespace xqsim
