// The file xqraid apply reads: JSON or YAML, checked against the published schema before anything
// else, then read into the desired state of each controller it names, in the tool's own form or in
// Ironic's target_raid_config. Every problem names the path of its field ($.controllers[0].volumes[1]
// .level), the way the simulator's machine descriptions name theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace xqraid {

struct FieldProblem {
    std::string path;  // "$.controllers[0].volumes[1].level"; "$" for the whole file
    std::string message;
};

// The most problems told of one FILE, and the most characters of a key in a path: beyond them a
// hostile FILE would only make the refusal long.
inline constexpr size_t kMostProblems = 20;
inline constexpr size_t kMostKeyInPath = 64;
// A key of FILE as a path shows it: escaped, and cut after kMostKeyInPath characters.
std::string PathKey(const std::string &key);

// Thrown when FILE is refused before any change; the command prints every problem and exits 2.
struct ApplyRefused {
    std::vector<FieldProblem> problems;
};
[[noreturn]] void Refuse(std::vector<FieldProblem> problems);
[[noreturn]] void Refuse(const std::string &path, const std::string &message);

// The schema xqraid checks FILE against (docs/xqraid-apply.schema.json, compiled in).
const Json &ApplySchema();
// What is wrong with a document by the schema, each with its path; empty when it conforms. Knows the
// keywords the schema uses: type, enum, const, properties, required, additionalProperties, items,
// minItems, maxItems, minimum, maximum, minLength, maxLength, minProperties, pattern, anyOf, oneOf, $ref.
std::vector<FieldProblem> SchemaProblems(const Json &schema, const Json &document);

// The most bytes FILE may have.
inline constexpr size_t kMostDesiredBytes = 1 << 20;

// FILE's text ("-": standard input) as a JSON value: JSON when it begins with '{', else YAML. Refuses
// an empty file, one that is neither, and YAML that repeats a key.
Json ReadDesiredFile(const std::string &file);
// A YAML or JSON text as a JSON value (plain YAML scalars take the core schema's types).
Json ParseDesiredText(const std::string &text, const std::string &name);

// A disk as FILE names it: by port, by serial number, or by both.
struct DiskRef {
    std::string path;
    std::optional<uint8_t> port;
    std::string serial;
};

struct DesiredVolume {
    std::string path;
    std::optional<std::string> name;
    std::string level;  // as given: "raid1", "1", "1+0"
    std::vector<DiskRef> members;
    std::optional<uint64_t> leastBytes;  // none: all the members give
    std::string sizeText;                // "all", "100 GiB"
    std::optional<uint8_t> mode;
    std::vector<DiskRef> spares;
    std::optional<uint8_t> rebuildPriority;
    std::optional<uint32_t> standbyTimer;
    std::optional<bool> rootVolume;  // Ironic's is_root_volume: shown, no effect
    std::string interfaceType;       // Ironic's interface_type: the controller's, where given
};

struct DesiredController {
    std::string path;
    // By family and controller number, or by the drive that presents it; neither: the machine's only
    // controller (Ironic's logical disk without a controller).
    std::string family;
    std::optional<uint32_t> number;
    std::string drive;
    std::string Label() const;  // "sata-a/1", "drive /dev/sdb", "the only controller"
    std::vector<DesiredVolume> volumes;
};

struct DesiredState {
    bool ironic = false;
    std::vector<DesiredController> controllers;
};

// The document, checked by the schema, as desired states; refuses with every problem found.
DesiredState ReadDesiredState(const Json &document);

}  // namespace xqraid
