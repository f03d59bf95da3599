/*
 * Turns a desired state, written as JSON or YAML, into a DesiredState or a refusal.
 * ReadDesiredFile bounds the size and hands the text to ParseDesiredText, which parses JSON in
 * this process and sends YAML to a child process whose answer comes back as JSON. ReadDesiredState
 * then runs the schema check and only after it builds the state through ToolForm or IronicForm,
 * whose helpers read many fields without testing them again. Problems gather as FieldProblem
 * entries, each with its path in the document, and leave in the ApplyRefused that Refuse throws.
 * Controllers and disks stay references here; no controller is asked.
 */
#include "apply_file.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <yaml-cpp/yaml.h>

#include "host.h"
#include "names.h"
#include "tool.h"

namespace xqraid {

// Throws on every path, and some callers have no return after it for that reason. A list refused
// in the YAML child is refused again in the parent: its kMostProblems + 1 entries are cut and the
// same closing entry is added anew, so the result does not change.
void Refuse(std::vector<FieldProblem> problems) {
    if (problems.size() > kMostProblems) {
        problems.resize(kMostProblems);
        problems.push_back({"$", fmt::format("more problems than these {}, not shown", kMostProblems)});
    }
    throw ApplyRefused{std::move(problems)};
}

// The cut is made on the raw key, before escaping, so it cannot split an escape sequence.
std::string PathKey(const std::string &key) {
    return key.size() <= kMostKeyInPath ? Escaped(key) : Escaped(key.substr(0, kMostKeyInPath)) + "...";
}
void Refuse(const std::string &path, const std::string &message) { Refuse({FieldProblem{path, message}}); }

namespace {

// ---- YAML as JSON --------------------------------------------------------------------------------

bool Digits(const std::string &text, size_t from, size_t to, bool hex = false) {
    // An empty range is no number; this makes DecimalText refuse "1e" and lets PlainScalar keep a
    // lone sign as a text.
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(text[i]))
                  : std::isdigit(static_cast<unsigned char>(text[i]))))
            return false;
    return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool DecimalText(const std::string &text) {
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const size_t whole = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    bool digits = i > whole;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        digits = digits || i > fraction;
    }
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        return Digits(text, i, text.size());
    }
    return i == text.size();
}

// A plain scalar takes the YAML core schema's type: null, a boolean, a whole or decimal number, or a
// text; a quoted or !!str scalar is always a text.
Json PlainScalar(const std::string &text) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    const bool sign = text[0] == '-' || text[0] == '+';
    const bool whole = Digits(text, sign ? 1 : 0, text.size());
    const bool hex = text.size() > 2 && text[0] == '0' && text[1] == 'x' && Digits(text, 2, text.size(), true);
    // strtoll and strtoull report an overflow through errno, and a success does not clear it, so
    // it has to be zero before them.
    errno = 0;
    if (whole || hex) {
        // Values without a minus become unsigned, which SizeBytes and Disk later ask for with
        // is_number_unsigned: "7" and "+7" give an unsigned 7, "-7" a signed number, "0x1F" gives
        // 31. The base is explicit, so "010" is 10 and not octal 8.
        if (text[0] == '-') {
            const long long value = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == 0) return value;
        } else {
            const unsigned long long value = std::strtoull(text.c_str() + (text[0] == '+'), nullptr, hex ? 16 : 10);
            if (errno == 0) return value;
        }
        // Reached on overflow: 18446744073709551616, one more than 64 bits hold, becomes a
        // floating-point number near 1.8e19, while a hexadecimal number that is too large stays a
        // text.
        return hex ? Json(text) : Json(std::strtod(text.c_str(), nullptr));
    }
    if (DecimalText(text)) return std::strtod(text.c_str(), nullptr);
    return text;
}

std::string MarkText(const YAML::Mark &mark) {
    return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

// YAML's aliases can make a node its own descendant, or make a small text stand for a huge tree: the
// conversion goes no deeper and makes no more values, and no more text, than any desired state needs.
constexpr int kMostYamlDepth = 32;
// An aliased node counts again each time it is expanded, so a few lines of nested aliases reach
// these limits although the parsed tree is small.
constexpr size_t kMostYamlNodes = 100000;
constexpr size_t kMostYamlText = 4 * kMostDesiredBytes;
// The YAML parser's child process: its seconds and its bytes.
constexpr unsigned kYamlSeconds = 3;
constexpr uint64_t kYamlBytes = uint64_t{1} << 30;

// One budget is shared by the whole conversion of a document. Once exceeded is set, further
// FromYaml calls return null at once, so the limit is reported a single time.
struct YamlBudget {
    size_t nodes = 0, text = 0;
    bool exceeded = false;
};

// Where a node is, as a chain up to the document; its path is written out only for a problem.
struct YamlPlace {
    // Both pointers refer to objects of the FromYaml calls further up the stack, so a place is
    // valid only while those calls run.
    const YamlPlace *parent = nullptr;
    const std::string *key = nullptr;  // in a mapping; else the index in a list
    size_t index = 0;
    // The parent's path is written first, so the result reads from the document down: key
    // controllers, index 0, key volumes gives $.controllers[0].volumes.
    std::string Path() const {
        if (parent == nullptr) return "$";
        return key ? fmt::format("{}.{}", parent->Path(), PathKey(*key)) : fmt::format("{}[{}]", parent->Path(), index);
    }
};

Json FromYaml(const YAML::Node &node, const YamlPlace &place, std::vector<FieldProblem> &problems, YamlBudget &budget,
              int depth = 0) {
    if (budget.exceeded || problems.size() > kMostProblems) return nullptr;
    if (node.IsScalar()) budget.text += node.Scalar().size();
    // The document is at depth 0, so values down to depth 32 pass. The test also ends a node that
    // contains itself through an alias, which would otherwise recurse until the stack ran out.
    if (depth > kMostYamlDepth || ++budget.nodes > kMostYamlNodes || budget.text > kMostYamlText) {
        budget.exceeded = true;
        problems.push_back(
            {place.Path(),
             depth > kMostYamlDepth
                 ? fmt::format("nested deeper than {} levels (an alias inside its own anchor?)", kMostYamlDepth)
                 : "more values than a desired state holds, once its aliases are expanded"});
        return nullptr;
    }
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        // yaml-cpp tags a quoted scalar with "!", so "5" in quotes stays a text while a plain 5
        // becomes a number.
        if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return node.Scalar();
        return PlainScalar(node.Scalar());
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (size_t i = 0; i < node.size(); ++i)
            list.push_back(FromYaml(node[i], YamlPlace{&place, nullptr, i}, problems, budget, depth + 1));
        return list;
    }
    case YAML::NodeType::Map: {
        Json mapping = Json::object();
        for (const auto &entry : node) {
            if (!entry.first.IsScalar()) {
                problems.push_back(
                    {place.Path(), fmt::format("a key that is not a text ({})", MarkText(entry.first.Mark()))});
                continue;
            }
            const std::string key = entry.first.Scalar();
            budget.text += key.size();
            // The parser hands on both entries of a repeated key; without this test the later
            // value would silently replace the earlier.
            if (mapping.contains(key)) {
                problems.push_back(
                    {YamlPlace{&place, &key, 0}.Path(), fmt::format("given twice ({})", MarkText(entry.first.Mark()))});
                continue;
            }
            mapping[key] = FromYaml(entry.second, YamlPlace{&place, &key, 0}, problems, budget, depth + 1);
        }
        return mapping;
    }
    default: return nullptr;
    }
}

// ---- Sizes and disks -----------------------------------------------------------------------------

// "all", a number of bytes, or a number with a unit ("500GiB", "1.5 TB").
std::optional<uint64_t> SizeBytes(const Json &size) {
    // An empty result means "all", which ToolVolume keeps as a leastBytes without a value.
    if (size.is_number_unsigned()) return size.get<uint64_t>();
    const std::string text = size.get<std::string>();
    if (text == "all") return std::nullopt;
    static const std::map<std::string, double> kUnits = {
        {"B", 1},     {"kB", 1e3},     {"KB", 1e3},        {"MB", 1e6},           {"GB", 1e9},
        {"TB", 1e12}, {"KiB", 1024.0}, {"MiB", 1048576.0}, {"GiB", 1073741824.0}, {"TiB", 1099511627776.0}};
    size_t end = 0;
    // stod stops where the number ends and says where: "1.5 TB" gives 1.5 and, less the blank, the
    // unit TB, so 1500000000000 bytes. kUnits.at throws for a unit that is not in the table, an
    // empty one included, so the text must have been checked before.
    const double number = std::stod(text, &end);
    std::string unit = text.substr(end);
    if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);
    // Rounds up, so a least size is not understated: "1.0001 kB" is 1000.1 bytes and gives 1001.
    return static_cast<uint64_t>(std::ceil(number * kUnits.at(unit)));
}

DiskRef Disk(const Json &value, const std::string &path, bool digitIsPort) {
    DiskRef disk;
    disk.path = path;
    if (value.is_number_unsigned()) {
        // The cast would turn 256 into port 0, so the range has to be settled before;
        // ReadDesiredState runs SchemaProblems first.
        disk.port = static_cast<uint8_t>(value.get<uint64_t>());
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // With digitIsPort, a text of one digit from 0 to 4 is a port: "3" is port 3, while "7"
        // and "03" are serial numbers. Without it a text is taken as a serial number, and a port
        // has to be given as a number.
        if (digitIsPort && text.size() == 1 && text[0] >= '0' && text[0] <= '4')
            disk.port = static_cast<uint8_t>(text[0] - '0');
        else
            disk.serial = text;
    } else {
        if (value.contains("port")) disk.port = static_cast<uint8_t>(value["port"].get<uint64_t>());
        disk.serial = value.value("serial", "");
    }
    return disk;
}

std::vector<DiskRef> Disks(const Json &list, const std::string &path, bool digitIsPort) {
    std::vector<DiskRef> disks;
    for (size_t i = 0; i < list.size(); ++i)
        disks.push_back(Disk(list[i], fmt::format("{}[{}]", path, i), digitIsPort));
    return disks;
}

// "sata-a/1": family and controller number; "sata-a:0", the slot of list, is refused, since another
// discovery may give that slot to another controller; anything else names the drive.
void ControllerByText(const std::string &text, const std::string &path, DesiredController *controller,
                      std::vector<FieldProblem> &problems) {
    _XQChipType family;
    // For "sata-a/1", slash is 6, the family is sata-a and the number 1. An unknown family, or
    // anything but one to ten digits after the slash, leaves the text to the tests below, which
    // end in taking it as a drive.
    const size_t slash = text.find('/'), colon = text.find(':');
    if (slash != std::string::npos && FamilyByName(text.substr(0, slash), &family) && text.size() - slash - 1 <= 10 &&
        Digits(text, slash + 1, text.size())) {
        // At most ten digits come here, so strtoull cannot overflow; 4294967296 is the first value
        // refused.
        const unsigned long long number = std::strtoull(text.c_str() + slash + 1, nullptr, 10);
        if (number > UINT32_MAX)
            return problems.push_back({path, fmt::format("'{}': a controller number is 32-bit", text)});
        controller->family = text.substr(0, slash);
        controller->number = static_cast<uint32_t>(number);
    } else if (colon != std::string::npos && FamilyByName(text.substr(0, colon), &family) && text.size() == colon + 2 &&
               Digits(text, colon + 1, text.size())) {
        problems.push_back({path, fmt::format("'{}' is a discovery slot, which another discovery may give to another "
                                              "controller; name it by family and controller number as show prints "
                                              "them ({}/NUMBER) or by its drive",
                                              text, text.substr(0, colon))});
    } else {
        controller->drive = text;
    }
}

DesiredVolume ToolVolume(const Json &value, const std::string &path) {
    DesiredVolume volume;
    volume.path = path;
    if (value.contains("name")) volume.name = value["name"].get<std::string>();
    volume.level = value["level"].is_string() ? value["level"].get<std::string>() : value["level"].dump();
    volume.members = Disks(value["members"], path + ".members", false);
    const Json size = value.value("size", Json("all"));
    volume.leastBytes = SizeBytes(size);
    volume.sizeText = size.is_string() ? size.get<std::string>() : fmt::format("{} bytes", size.get<uint64_t>());
    if (value.contains("mode")) volume.mode = value["mode"].get<uint8_t>();
    if (value.contains("spares")) volume.spares = Disks(value["spares"], path + ".spares", false);
    if (value.contains("rebuild_priority")) volume.rebuildPriority = value["rebuild_priority"].get<uint8_t>();
    if (value.contains("standby_timer")) volume.standbyTimer = value["standby_timer"].get<uint32_t>();
    return volume;
}

void ToolForm(const Json &document, DesiredState &state, std::vector<FieldProblem> &problems) {
    for (size_t c = 0; c < document["controllers"].size(); ++c) {
        const Json &entry = document["controllers"][c];
        DesiredController controller;
        controller.path = fmt::format("$.controllers[{}]", c);
        const std::string at = controller.path + ".controller";
        const Json &name = entry["controller"];
        if (name.is_string()) {
            ControllerByText(name.get<std::string>(), at, &controller, problems);
        } else {
            // Comparing the two tests catches either field given alone and lets both or neither
            // pass.
            if (name.contains("family") != name.contains("controller_number"))
                problems.push_back({at, "give family and controller_number together (as list --json gives them)"});
            controller.family = name.value("family", "");
            if (name.contains("controller_number")) controller.number = name["controller_number"].get<uint32_t>();
            controller.drive = name.value("drive", "");
        }
        if (entry.contains("volumes"))
            for (size_t v = 0; v < entry["volumes"].size(); ++v)
                controller.volumes.push_back(
                    ToolVolume(entry["volumes"][v], fmt::format("{}.volumes[{}]", controller.path, v)));
        state.controllers.push_back(std::move(controller));
    }
}

// Ironic's target_raid_config: each logical disk a volume of the controller it names (or of the
// machine's only controller).
void IronicForm(const Json &document, DesiredState &state, std::vector<FieldProblem> &problems) {
    state.ironic = true;
    // Holds indices and not pointers, since a push_back may move the controllers.
    std::map<std::string, size_t> byController;
    for (size_t d = 0; d < document["logical_disks"].size(); ++d) {
        const Json &disk = document["logical_disks"][d];
        const std::string path = fmt::format("$.logical_disks[{}]", d);
        const std::string name = disk.value("controller", "");
        // Logical disks are grouped by the controller text as written; an absent one is the empty
        // text and stands for the machine's only controller. The group's path is that of the first
        // logical disk in it.
        if (!byController.count(name)) {
            DesiredController controller;
            controller.path = path;
            if (!name.empty()) ControllerByText(name, path + ".controller", &controller, problems);
            byController[name] = state.controllers.size();
            state.controllers.push_back(std::move(controller));
        }
        DesiredVolume volume;
        volume.path = path;
        volume.level = disk["raid_level"].get<std::string>();
        if (disk.contains("volume_name")) volume.name = disk["volume_name"].get<std::string>();
        if (disk.contains("is_root_volume")) volume.rootVolume = disk["is_root_volume"].get<bool>();
        const Json &size = disk["size_gb"];
        // The size counts in GiB: 100 shifted by 30 becomes 107374182400 bytes. A 0 or a value
        // that is not an unsigned number means all.
        if (size.is_number_unsigned() && size.get<uint64_t>() > 0) {
            volume.leastBytes = size.get<uint64_t>() << 30;
            volume.sizeText = fmt::format("{} GiB", size.get<uint64_t>());
        } else {
            volume.sizeText = "all";
        }
        if (!disk.contains("physical_disks")) {
            problems.push_back({path + ".physical_disks",
                                "missing: name the disks by serial number or port number (the tool does not choose "
                                "disks itself)"});
        } else {
            // Passes true for digitIsPort, so "3" means port 3 here, while ToolVolume takes the
            // same text as a serial number.
            volume.members = Disks(disk["physical_disks"], path + ".physical_disks", true);
            if (disk.contains("number_of_physical_disks") &&
                disk["number_of_physical_disks"].get<size_t>() != volume.members.size())
                problems.push_back(
                    {path + ".number_of_physical_disks",
                     fmt::format("{}, but physical_disks names {}", disk["number_of_physical_disks"].get<size_t>(),
                                 volume.members.size())});
        }
        volume.interfaceType = disk.value("interface_type", "");
        if (disk.value("share_physical_disks", false))
            problems.push_back(
                {path + ".share_physical_disks", "true: the controller does not put two volumes on one disk"});
        state.controllers[byController[name]].volumes.push_back(std::move(volume));
    }
}

}  // namespace

std::string DesiredController::Label() const {
    if (number) return fmt::format("{}/{}", family, *number);
    if (!drive.empty()) return fmt::format("drive {}", Escaped(drive));
    return "the only controller";
}

namespace {

// The YAML text as JSON, in this process.
Json YamlHere(const std::string &text, const std::string &name) {
    // LoadAll and not Load, so that a second document is noticed and refused instead of ignored.
    std::vector<YAML::Node> documents;
    try {
        documents = YAML::LoadAll(text);
    } catch (const YAML::Exception &error) {
        Refuse("$", fmt::format("{} is neither JSON nor YAML: {} at {}", name, error.msg, MarkText(error.mark)));
    }
    if (documents.size() > 1) Refuse("$", fmt::format("{} holds {} YAML documents; give one", name, documents.size()));
    if (documents.empty() || documents[0].IsNull())
        Refuse("$", fmt::format("{} is empty: it describes nothing to apply", name));
    std::vector<FieldProblem> problems;
    YamlBudget budget;
    Json value = FromYaml(documents[0], YamlPlace{}, problems, budget);
    if (!problems.empty()) Refuse(problems);
    return value;
}

// The child's answer: the JSON of the YAML text, or the problems that refuse it, as one JSON text.
std::string YamlAnswer(const std::string &text, const std::string &name) {
    try {
        // The replace handler puts the Unicode replacement character for bytes that are not UTF-8.
        // Without it dump would throw, and the person would get the general refusal of
        // FromYamlAnswer.
        return Json{{"value", YamlHere(text, name)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const ApplyRefused &refused) {
        Json problems = Json::array();
        for (const FieldProblem &problem : refused.problems) problems.push_back({problem.path, problem.message});
        return Json{{"refused", problems}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// The value the child's answer gives, or the refusal; answered is whether the child ended well.
Json FromYamlAnswer(bool answered, const std::string &out, const std::string &name) {
    // Parses without exceptions: an empty or cut answer gives a discarded value, which is not an
    // object. A child that crashed, ran out of time or memory or could not write its answer
    // therefore ends in the same refusal.
    const Json answer = Json::parse(out, nullptr, false);
    if (!answered || !answer.is_object())
        Refuse("$", fmt::format("{} is neither JSON nor YAML that the YAML parser reads within its limits ({} seconds, "
                                "{} MiB)",
                                name, kYamlSeconds, kYamlBytes >> 20));
    if (answer.contains("value")) return answer["value"];
    std::vector<FieldProblem> problems;
    for (const Json &problem : answer["refused"])
        problems.push_back({problem[0].get<std::string>(), problem[1].get<std::string>()});
    Refuse(problems);
}

#ifdef _WIN32
// The YAML parser has inputs of a few hundred bytes on which it takes all the memory there is, or never
// ends; so it reads FILE in a process of its own (this program again, started to read YAML only), in a
// job that limits its time and memory, and hands the JSON (or the problems) back on its output.
Json YamlInChild(const std::string &text, const std::string &name) {
    std::string out;
    const bool answered =
        host::RunSelfLimited({std::string(kReadYamlArgument), name}, text, kYamlSeconds, kYamlBytes, &out);
    return FromYamlAnswer(answered, out, name);
}
#else
// The data segment's size now (VmData), in bytes.
rlim_t DataBytes() {
    // The kernel gives the figure in kB, so "VmData: 2048 kB" becomes 2048 << 10, or 2097152
    // bytes. Without such a line the result is 0, and the child's limit is then kYamlBytes alone.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0)
            return static_cast<rlim_t>(std::strtoull(line.c_str() + 7, nullptr, 10)) << 10;
    return 0;
}

// The YAML parser has inputs of a few hundred bytes on which it takes all the memory there is, or never
// ends; so it reads FILE in a child process of its own, with little time and memory, and hands the
// JSON (or the problems) back through a pipe.
Json YamlInChild(const std::string &text, const std::string &name) {
    int fds[2];
    if (::pipe(fds) != 0) Refuse("$", fmt::format("{}: {}", name, std::strerror(errno)));
    // Empties the output buffers before the fork, so that the child holds no copy of text still to
    // be written.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) Refuse("$", fmt::format("{}: {}", name, std::strerror(errno)));
    if (child == 0) {
        ::close(fds[0]);
        // The limits end it whatever handlers the program installed (a fuzzer's, say).
        for (int signal : {SIGALRM, SIGXCPU, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) std::signal(signal, SIG_DFL);
        ::alarm(kYamlSeconds);
        // The alarm above counts elapsed seconds and ends a child that merely waits; this limit
        // counts processor time.
        const rlimit cpu{kYamlSeconds, kYamlSeconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
        // Its data may grow by kYamlBytes from what the process holds already (a sanitizer's reserve
        // included).
        const rlimit memory{DataBytes() + static_cast<rlim_t>(kYamlBytes),
                            DataBytes() + static_cast<rlim_t>(kYamlBytes)};
        ::setrlimit(RLIMIT_DATA, &memory);
        std::string out;
        // An allocation refused under the memory limit arrives as std::bad_alloc. No exception may
        // leave this block, or the child would unwind into the callers and go on as a second copy
        // of the program.
        try {
            out = YamlAnswer(text, name);
        } catch (...) {
            ::_exit(3);
        }
        // A write to a pipe may take fewer bytes than offered, so the loop goes on from where the
        // last one ended.
        for (size_t at = 0; at < out.size();) {
            const ssize_t wrote = ::write(fds[1], out.data() + at, out.size() - at);
            if (wrote <= 0) ::_exit(4);
            at += static_cast<size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[65536];
    // The answer is read to its end before waitpid, since a child with more to write than the pipe
    // holds would block while the parent waited for it. The read ends with 0 only because the
    // parent closed its own copy of the write end first.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof(buffer))) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as not answered, even if what it had written parses.
    return FromYamlAnswer(WIFEXITED(status) && WEXITSTATUS(status) == 0, out, name);
}

#endif

}  // namespace

Json ParseDesiredText(const std::string &text, const std::string &name) {
    // Neither JSON nor YAML holds control characters other than tab and line ends (and the YAML
    // parser is not to be trusted with them).
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, and
        // would be refused as a control character.
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F)
            Refuse("$", fmt::format("{} is neither JSON nor YAML: it holds the control character \\x{:02x} at byte {}",
                                    name, byte, i));
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) Refuse("$", fmt::format("{} is empty: it describes nothing to apply", name));
    // A text that starts with a brace is read as JSON only, so a YAML flow mapping such as {a: 1}
    // is refused and not tried as YAML.
    if (text[first] == '{') {
        try {
            return Json::parse(text);
        } catch (const Json::parse_error &error) {
            std::string what = error.what();
            const size_t at = what.find("parse error");
            Refuse("$", fmt::format("{} is not JSON: {}", name, at == std::string::npos ? what : what.substr(at)));
        }
    }
    return YamlInChild(text, name);
}

int ReadYamlForParent(const std::string &name) {
    // Takes the text from standard input and gives the answer on standard output, with the exit
    // codes of the forked child: 3 for an exception, 4 for an answer not fully written.
    std::string text;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), stdin)) > 0;) text.append(buffer, got);
    std::string out;
    try {
        out = YamlAnswer(text, name);
    } catch (...) {
        return 3;
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 4;
}

Json ReadDesiredFile(const std::string &file) {
    std::string text;
    const std::string name = file == "-" ? "standard input" : file;
    std::ifstream opened;
    if (file != "-") {
        opened.open(host::PathOf(file), std::ios::binary);
        if (!opened) Refuse("$", fmt::format("{}: {}", file, std::strerror(errno)));
    }
    std::istream &in = file == "-" ? std::cin : opened;
    // A desired state is a few lines per controller; anything far larger is no such description.
    text.resize(kMostDesiredBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // One byte more than allowed was asked for, so a file of exactly kMostDesiredBytes passes and
    // a longer one is noticed without reading it to its end.
    if (text.size() > kMostDesiredBytes)
        Refuse("$", fmt::format("{} is larger than the {} bytes a desired state may have", name, kMostDesiredBytes));
    const Json document = ParseDesiredText(text, name);
    if (!document.is_object())
        Refuse("$", fmt::format("{} is not a JSON object or a YAML mapping (it reads as {})", name,
                                document.is_array()    ? "a list"
                                : document.is_string() ? "a text"
                                                       : "a single value"));
    return document;
}

DesiredState ReadDesiredState(const Json &document) {
    // Has to come first: the two forms below index required fields directly, and a const lookup of
    // a missing key is undefined in this JSON library.
    std::vector<FieldProblem> problems = SchemaProblems(ApplySchema(), document);
    if (!problems.empty()) Refuse(problems);
    DesiredState state;
    if (document.contains("controllers"))
        ToolForm(document, state, problems);
    else
        IronicForm(document, state, problems);
    if (!problems.empty()) Refuse(problems);
    return state;
}

}  // namespace xqraid
