// Discovery probes distinct drives side by side, and after the handshake sends every controller's chip
// report, slot ID, port reads and closing round by round to all of them. What a caller or a controller
// can observe must stay as the one-by-one way gives it: each drive's own sectors in their order with at
// least their waits, the slots and records after the call, every ordinary drive's content, the log
// lines about each drive, and a sequence ID per request that rises on every controller. Both ways run
// over identical machines and are compared; the side-by-side way must also cost about one drive's
// waits, however many drives or controllers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chip_table.h"
#include "codehelp.h"
#include "command_exchange.h"
#include "controller_table.h"
#include "common/environment.h"
#include "log_capture.h"
#include "sim_platform.h"
#include "xqsim.h"

namespace {

using BuildMachine = std::function<void(xqsim::SimPlatform &)>;

// One sector of a drive's trace with what depends on the order of drives taken out: the sequence ID
// and the CRC of a command or response sector (descrambled, recognised by the chip signature).
struct Seen {
    bool write;
    uint64_t lba;
    std::vector<uint8_t> plain;
    uint64_t slept;
    size_t position;  // in the trace of all drives
    bool operator==(const Seen &other) const {
        return write == other.write && lba == other.lba && plain == other.plain;
    }
};

struct Outcome {
    std::vector<int> found;
    std::vector<std::vector<uint8_t>> lists;   // the records of each discovery, byte for byte
    std::vector<std::vector<uint8_t>> tables;  // the controller table after each, without handle references
    std::map<std::string, std::vector<Seen>> traces;
    std::map<std::string, uint64_t> contents;
    std::map<std::string, std::vector<std::string>> logs;
    std::map<std::string, std::vector<uint32_t>> ids;  // sequence IDs of the requests each drive was sent
    uint64_t slept = 0;
};

std::vector<uint8_t> TableBytes() {
    std::vector<uint8_t> bytes;
    for (uint8_t i = 0; i < kControllerSlots; ++i) {
        _CONTROLLER_INFO slot = g_ControllerInfo[i];
        slot.DeviceHandle = nullptr;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&slot);
        bytes.insert(bytes.end(), p, p + sizeof(slot));
    }
    return bytes;
}

// Runs discovery of chipType over the machine, once for each candidate order, one by one or side by
// side, and gathers what can be observed.
Outcome Discover(const BuildMachine &build, _XQChipType chipType, bool oneByOne,
                 const std::vector<std::vector<std::string>> &candidateOrders) {
    xqsim::SimPlatform platform;
    platform.SetTraceLimit(xqsim::SimPlatform::kTraceUnlimited);
    build(platform);
    platform.Install();
    SetEnvironment("XQRAIDAPI_SEQUENTIAL_DISCOVERY", oneByOne ? "1" : "0");
    XQInitAPISettings();
    XQSetChipType(chipType);
    g_SeqID = 1;
    uint32_t signature = 0;
    GetVendorIDFromChipGeneralInfoTable(chipType, &signature);

    Outcome outcome;
    LogCapture log;
    for (const std::vector<std::string> &order : candidateOrders) {
        std::vector<const char *> pointers;
        for (const std::string &name : order) pointers.push_back(name.c_str());
        EXPECT_EQ(XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size())), 1);
        _CONTROLLER list[8];
        std::memset(list, 0, sizeof(list));
        outcome.found.push_back(XQGetControllerList(list));
        const uint8_t *p = reinterpret_cast<const uint8_t *>(list);
        outcome.lists.emplace_back(p, p + sizeof(list));
        outcome.tables.push_back(TableBytes());
    }
    outcome.slept = platform.Tracing().Slept();
    for (size_t position = 0; position < platform.trace.size(); ++position) {
        const xqsim::TraceEntry &entry = platform.trace[position];
        const std::string &name = entry.drive;
        {
            std::vector<uint8_t> plain(entry.data.size());
            ScrambleData(entry.data.data(), plain.data(), static_cast<uint32_t>(plain.size()));
            if (LEDataToDWORD(plain.data()) == signature) {
                const uint32_t id = LEDataToDWORD(plain.data() + kCommandSequenceOffset);
                // A request carries the request marker; a restored backup of an earlier answer does not.
                if (entry.write && plain[kCommandStatusOffset] == kRequestStatusMarker) outcome.ids[name].push_back(id);
                std::memset(plain.data() + kCommandSequenceOffset, 0, 4);
                std::memset(plain.data() + kCommandCRCOffset, 0, 4);
            } else {
                plain = entry.data;
            }
            outcome.traces[name].push_back({entry.write, entry.lba, plain, entry.slept, position});
        }
    }
    for (const std::string &name : platform.DriveNames()) {
        // A controller's drive differs only in its channel sector, whose last request or answer carries a
        // sequence ID; the traces compare that sector without it.
        if (platform.FindDrive(name)->GetFirmware() == nullptr)
            outcome.contents[name] = platform.FindDrive(name)->Store().Hash();
        for (const LogLine &line : log.lines)
            if (line.text.find("\"" + name + "\"") != std::string::npos) outcome.logs[name].push_back(line.text);
    }
    XQSetCandidateDriveList(nullptr, 0);
    platform.Uninstall();
    ClearEnvironment("XQRAIDAPI_SEQUENTIAL_DISCOVERY");
    return outcome;
}

void AddGpt(xqsim::SimPlatform &platform, const std::string &name, uint32_t sectorSize) {
    const uint64_t sectors = (1u << 24) / sectorSize;
    xqsim::Drive &drive = platform.AddDrive(name, sectors, sectorSize);
    xqsim::GptPartition partition;
    partition.typeGuid = xqsim::kGptBasicDataType;
    partition.firstLBA = 2048 / (sectorSize / 512);
    partition.lastLBA = sectors - partition.firstLBA;
    xqsim::WriteProtectiveMBRAndGPT(drive, {partition});
}

// A blank drive whose free sector holds a pattern, so that a missed restore shows in its content.
void AddBlank(xqsim::SimPlatform &platform, const std::string &name) {
    xqsim::Drive &drive = platform.AddDrive(name, 1u << 12);
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13 + 1);
    drive.WriteSector(33, pattern.data());
}

xqsim::Firmware &AddController(xqsim::SimPlatform &platform, const std::string &name, _XQChipType chipType,
                               uint32_t sectorSize = 512) {
    xqsim::Drive &drive = platform.AddDrive(name, (1u << 30) / sectorSize, sectorSize);
    drive.AttachController(xqsim::Controller(chipType));
    return *drive.GetFirmware();
}

xqsim::Controller &ControllerOn(xqsim::SimPlatform &platform, const std::string &name) {
    return *platform.FindDrive(name)->GetController();
}

// A request byte of a port command: the port it names.
xqsim::RequestByte PortByte(uint8_t port) { return {static_cast<uint16_t>(kCommandPayloadOffset), port}; }

struct Machine {
    const char *name;
    _XQChipType chipType;
    BuildMachine build;
    // The controllers each discovery finds, where the machine is built to take certain ways.
    std::vector<int> found = {};
};

std::vector<Machine> Machines() {
    return {
        {"two SATA controllers among ordinary disks of every kind", CHIP_SATA_A,
         [](xqsim::SimPlatform &p) {
             AddGpt(p, "gpt512", 512);
             AddController(p, "ctl0", CHIP_SATA_A);
             AddBlank(p, "blank");
             AddGpt(p, "gpt4k", 4096);
             AddController(p, "ctl1", CHIP_SATA_A, 4096);
             AddBlank(p, "blank2");
         }},
        {"NVMe controllers, one of them slow to answer", CHIP_NVME_A,
         [](xqsim::SimPlatform &p) {
             AddBlank(p, "blank");
             AddController(p, "nvme0", CHIP_NVME_A).knobs.busyReads = 3;
             AddGpt(p, "gpt", 512);
             AddController(p, "nvme1", CHIP_NVME_A);
         }},
        {"a controller that first answers with a wrong echo, and one that never opens", CHIP_SATA_B,
         [](xqsim::SimPlatform &p) {
             AddController(p, "late", CHIP_SATA_B).knobs.wrongEchoWrites = 2;
             AddBlank(p, "blank");
             AddController(p, "shut", CHIP_SATA_B).knobs.neverOpens = true;
             AddController(p, "fine", CHIP_SATA_B);
         }},
        // After the handshake every controller takes its own way through the chip report, the slot
        // assignment, the port reads and the closing: each must see what it sees alone.
        {"eleven controllers after the handshake, each with its own way through the assignment and the ports",
         CHIP_SATA_A,
         [](xqsim::SimPlatform &p) {
             AddController(p, "c0", CHIP_SATA_A);
             AddController(p, "c1", CHIP_SATA_A);
             ControllerOn(p, "c1").chipId = 12;  // claims slot 2
             AddController(p, "c2", CHIP_SATA_A);
             ControllerOn(p, "c2").chipId = 12;  // so does this one, and is left out
             AddBlank(p, "blank");
             AddController(p, "c3", CHIP_SATA_A);  // takes chip ID 1, refuses its slot's
             ControllerOn(p, "c3").FailCommand({0x01, 0x02}, xqsim::CommandFault{1});
             AddController(p, "c4", CHIP_SATA_A);  // refuses the single-port read of port 2: dropped
             ControllerOn(p, "c4").FailCommand(
                 {0x02, 0x02},
                 xqsim::CommandFault{0, xqsim::CommandFault::kForever, xqsim::kStatusRefused, {PortByte(2)}});
             AddController(p, "c5", CHIP_SATA_A).knobs.busyCommands = {{{0x03, 0x02}, 3}};  // slow RAID ports
             AddController(p, "c6", CHIP_SATA_A).knobs.neverCloses = true;
             AddController(p, "c7", CHIP_SATA_A);  // answers the handshake, then refuses its chip report
             ControllerOn(p, "c7").FailCommand({0x01, 0x01}, xqsim::CommandFault{1});
             AddGpt(p, "gpt", 512);
             AddController(p, "c8", CHIP_SATA_A, 4096);
             AddController(p, "c9", CHIP_SATA_A);
             AddController(p, "c10", CHIP_SATA_A);  // more controllers than slots: one finds none
         },
         // First c0, c1, c5, c6, c8 and c9; then, the other way round, c2 takes slot 2 before c1, c10
         // the slot c3 refused, and c3 finds none.
         {6, 7}},
        {"NVMe controllers after the handshake: slow, refusing a RAID port, claiming the last slot", CHIP_NVME_A,
         [](xqsim::SimPlatform &p) {
             AddController(p, "n0", CHIP_NVME_A);
             AddController(p, "n1", CHIP_NVME_A).knobs.busyReads = 2;
             AddController(p, "n2", CHIP_NVME_A);
             ControllerOn(p, "n2").FailCommand(
                 {0x03, 0x02},
                 xqsim::CommandFault{0, xqsim::CommandFault::kForever, xqsim::kStatusRefused, {PortByte(4)}});
             AddBlank(p, "blank");
             AddController(p, "n3", CHIP_NVME_A);
             ControllerOn(p, "n3").chipId = 17;
         }},
    };
}

std::vector<std::string> NamesOf(const BuildMachine &build) {
    xqsim::SimPlatform platform;
    build(platform);
    return platform.DriveNames();
}

TEST(DiscoverySideBySide, ObservesWhatTheOneByOneProbeObserves) {
    for (const Machine &machine : Machines()) {
        SCOPED_TRACE(machine.name);
        std::vector<std::string> order = NamesOf(machine.build);
        std::vector<std::string> reversed(order.rbegin(), order.rend());
        // The second discovery sees the drives in the other order: the known controllers keep their slots.
        const std::vector<std::vector<std::string>> orders = {order, reversed};
        const Outcome one = Discover(machine.build, machine.chipType, true, orders);
        const Outcome side = Discover(machine.build, machine.chipType, false, orders);

        EXPECT_EQ(side.found, one.found);
        if (!machine.found.empty()) {
            EXPECT_EQ(side.found, machine.found);
        }
        EXPECT_EQ(side.lists, one.lists);
        EXPECT_EQ(side.tables, one.tables);
        EXPECT_EQ(side.contents, one.contents);
        EXPECT_EQ(side.logs, one.logs);
        for (const std::string &name : order) {
            SCOPED_TRACE(name);
            const std::vector<Seen> &a = one.traces.at(name), &b = side.traces.at(name);
            ASSERT_EQ(b, a);
            // No wait between two sectors of a drive is shorter than when the drive is probed alone (a
            // wait of its own: no other drive's sector moved in between when probed one by one).
            for (size_t i = 1; i < a.size(); ++i) {
                if (a[i].position != a[i - 1].position + 1) continue;
                EXPECT_GE(b[i].slept - b[i - 1].slept, a[i].slept - a[i - 1].slept) << "before sector " << i;
            }
            // Every request carries a sequence ID above the one before it (a repeated attempt repeats it).
            const std::vector<uint32_t> &ids = side.ids.count(name) ? side.ids.at(name) : std::vector<uint32_t>{};
            for (size_t i = 1; i < ids.size(); ++i) EXPECT_GE(ids[i], ids[i - 1]) << "request " << i;
        }
        EXPECT_LE(side.slept, one.slept);
    }
}

// Sixteen ordinary drives cost about what one does: the waits of their handshake passes are shared.
TEST(DiscoverySideBySide, ManyOrdinaryDrivesCostAboutOneDrivesWaits) {
    auto machineOf = [](int ordinary) {
        return [ordinary](xqsim::SimPlatform &p) {
            AddController(p, "ctl0", CHIP_SATA_A);
            for (int i = 0; i < ordinary; ++i) AddGpt(p, "disk" + std::to_string(i), 512);
            AddController(p, "ctl1", CHIP_SATA_A);
        };
    };
    for (bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "side by side");
        const BuildMachine one = machineOf(1), sixteen = machineOf(16);
        const Outcome a = Discover(one, CHIP_SATA_A, oneByOne, {NamesOf(one)});
        const Outcome b = Discover(sixteen, CHIP_SATA_A, oneByOne, {NamesOf(sixteen)});
        ASSERT_EQ(a.found, std::vector<int>{2});
        ASSERT_EQ(b.found, std::vector<int>{2});
        // The one-by-one way pays 20 handshake passes (at least 6 ms each) per ordinary drive.
        if (oneByOne)
            EXPECT_GE(b.slept - a.slept, 15u * 20 * 6000000);
        else
            EXPECT_EQ(b.slept, a.slept);
    }
}

}  // namespace

// Controllers cost about what one does: after the handshake, every exchange of the chip report, the slot
// assignment, the port reads and the closing goes to all of them in one round, so identical controllers
// add no wait at all, also beyond the eight that get a slot.
TEST(DiscoverySideBySide, ManyControllersCostOneControllersWaits) {
    auto machineOf = [](int controllers) {
        return [controllers](xqsim::SimPlatform &p) {
            for (int i = 0; i < controllers; ++i) AddController(p, "ctl" + std::to_string(i), CHIP_SATA_A);
        };
    };
    const BuildMachine one = machineOf(1);
    for (bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "side by side");
        const Outcome a = Discover(one, CHIP_SATA_A, oneByOne, {NamesOf(one)});
        for (int controllers : {8, 12}) {
            SCOPED_TRACE(std::to_string(controllers) + " controllers");
            const BuildMachine many = machineOf(controllers);
            const Outcome b = Discover(many, CHIP_SATA_A, oneByOne, {NamesOf(many)});
            ASSERT_EQ(b.found, std::vector<int>{8});
            // One by one, each further controller with a slot pays at least its chip report, slot ID,
            // 15 port reads and closing (18 exchanges of at least 6 ms).
            if (oneByOne)
                EXPECT_GE(b.slept - a.slept, 7u * 18 * 6000000);
            else
                EXPECT_EQ(b.slept, a.slept);
        }
    }
}
