// The reader of xqraid apply's FILE: any text as JSON or YAML, checked by the published schema and read
// into desired states. A text that is not taken is refused with problems that each name a path ("$...")
// and say what is wrong, never with a crash, a hang or another exception; one that is taken names a
// level and members for every volume.
#include <cstdint>
#include <string>

#include "apply_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > xqraid::kMostDesiredBytes) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const xqraid::Json document = xqraid::ParseDesiredText(text, "FILE");
        if (!document.is_object()) return 0;
        const xqraid::DesiredState state = xqraid::ReadDesiredState(document);
        for (const xqraid::DesiredController &controller : state.controllers) {
            FUZZ_CHECK(controller.path.rfind("$.", 0) == 0);
            for (const xqraid::DesiredVolume &volume : controller.volumes) {
                FUZZ_CHECK(!volume.level.empty());
                FUZZ_CHECK(!volume.members.empty() || state.ironic);
                for (const xqraid::DiskRef &disk : volume.members) FUZZ_CHECK(disk.port || !disk.serial.empty());
            }
        }
    } catch (const xqraid::ApplyRefused &refused) {
        FUZZ_CHECK(!refused.problems.empty());
        for (const xqraid::FieldProblem &problem : refused.problems) {
            FUZZ_CHECK_MSG(problem.path.rfind("$", 0) == 0, "path %s", problem.path.c_str());
            FUZZ_CHECK(!problem.message.empty());
        }
    }
    return 0;
}
