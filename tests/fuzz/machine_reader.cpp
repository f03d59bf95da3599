// The machine description and saved-state readers of the simulator: any text as a description, and
// with it any bytes as a drive's saved content file. A description that is not taken gives an error
// that begins with its place in the JSON ("$..."), never a crash or a hang; one that is taken
// describes itself (DescribeMachine) as a description that is taken again and describes the same.
//
// Input: the description's text; after a NUL byte, the bytes of the file "c" beside it (a saved
// content file or a flash bank that the description may name).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fuzz_check.h"
#include "machine.h"

namespace {

// A folder of this process's own for the description and its content file, removed at exit.
char g_Folder[4096];

void RemoveFolder() {
    for (const char *name : {"/m.json", "/c"}) ::unlink((std::string(g_Folder) + name).c_str());
    ::rmdir(g_Folder);
}

std::string Folder() {
    if (g_Folder[0] == '\0') {
        const char *base = std::getenv("TMPDIR");
        std::snprintf(g_Folder, sizeof(g_Folder), "%s/xq-fuzz-machine-XXXXXX",
                      base != nullptr && *base != '\0' ? base : "/tmp");
        FUZZ_CHECK(::mkdtemp(g_Folder) != nullptr);
        std::atexit(RemoveFolder);
    }
    return g_Folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(data, 0, size);
    const size_t textSize = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
    const std::string description(text, textSize);

    xqsim::Machine machine;
    std::string error;
    bool loaded;
    if (nul == nullptr) {
        loaded = xqsim::LoadMachine(description, machine, &error);
    } else {
        const std::string path = Folder() + "/m.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << description;
        std::ofstream(Folder() + "/c", std::ios::binary | std::ios::trunc)
            .write(text + textSize + 1, static_cast<std::streamsize>(size - textSize - 1));
        loaded = xqsim::LoadMachineFile(path, machine, &error);
    }
    if (!loaded) {
        FUZZ_CHECK_MSG(error.rfind("$", 0) == 0, "error without its place in the JSON: %s", error.c_str());
        return 0;
    }
    const std::string described = xqsim::DescribeMachine(machine);
    xqsim::Machine again;
    FUZZ_CHECK_MSG(xqsim::LoadMachine(described, again, &error), "its own description is refused: %s", error.c_str());
    FUZZ_CHECK_MSG(xqsim::DescribeMachine(again) == described, "its own description describes another machine");
    return 0;
}
