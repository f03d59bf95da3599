// Fault sweeps on the simulated platform: each scenario (a discovery over a controller of each family and
// ordinary GPT and MBR disks, and each exported operation on a discovered controller) runs once to
// count its opens, reads and writes, then once for every n with the n-th of them failing, and once for
// every n with the n-th read or write coming up short. After every run: the ordinary disks are byte for
// byte as before, no handle is open and no slot points at one, no drive lock or signal hold is left, no
// journal entry is left, the result is 0 or else exactly the result of the run without a fault (never
// 1 for an operation that did not complete), and the next call works.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/sweep_stride.h"
#include "controller_table.h"
#include "flash.h"
#include "machine.h"
#include "partition_table.h"
#include "sim_platform.h"
#include <xqraidapi.h>

namespace {

using xqsim::Op;

// What the discovery before an operation found, for the operations that take the controller's record.
_CONTROLLER g_Discovered[8];
struct SweepMachine;
// The machine of the run under way, for the operations that need its controller's model.
SweepMachine *g_Machine = nullptr;

// What a run gave: the result, the bytes the call wrote, and the model of the controller afterwards.
struct Outcome {
    int64_t result = -1;
    std::vector<uint8_t> output;
    std::string model;
};

template <typename Record>
void Keep(std::vector<uint8_t> *output, const Record &record) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record);
    output->assign(bytes, bytes + sizeof(Record));
}

// The machine of one run: the default machine (a SATA-A controller with a volume on sim0, an NVMe-A
// controller on sim1, a GPT disk sim2), a SATA-B and a SATA-C controller, and an MBR disk.
struct SweepMachine {
    xqsim::SimPlatform platform;
    std::vector<std::string> names;
    std::vector<const char *> pointers;
    uint64_t gptHash = 0, mbrHash = 0;

    SweepMachine(_XQChipType family, const std::vector<std::string> &candidates) {
        xqsim::BuildDefaultMachine(platform);
        for (const auto &[name, chip] : {std::pair{"sim3", CHIP_SATA_B}, std::pair{"sim4", CHIP_SATA_C}}) {
            xqsim::Drive &drive = platform.AddDrive(name, 1u << 21, 512);
            xqsim::Controller &controller = drive.AttachController(xqsim::Controller(chip));
            for (xqsim::Disk &disk : controller.disks) {
                disk.kind = xqsim::DiskKind::Sata;
                disk.capacitySectors = 1u << 24;
                disk.portState = 1;
            }
        }
        xqsim::Drive &mbr = platform.AddDrive("mbr", 1u << 20, 512);
        xqsim::MbrPartition partition;
        partition.firstLBA = 2048;
        partition.sectorCount = (1u << 20) - 2048;
        xqsim::WriteMBR(mbr, {partition});
        std::vector<uint8_t> data(512, 0x6D);
        mbr.WriteSector(2048, data.data());
        gptHash = platform.FindDrive("sim2")->Hash();
        mbrHash = mbr.Hash();
        platform.Install();
        XQSetChipType(family);
        XQInitAPISettings();
        names = candidates;
        for (const std::string &name : names) pointers.push_back(name.c_str());
        XQSetCandidateDriveList(pointers.data(), static_cast<uint8_t>(pointers.size()));
    }
    ~SweepMachine() {
        XQSetCandidateDriveList(nullptr, 0);
        platform.Uninstall();
    }
    uint64_t Counted(Op op) const {
        return op == Op::Open   ? platform.counters.opens + platform.counters.openFailures
               : op == Op::Read ? platform.counters.reads
                                : platform.counters.writes;
    }
    // What the operations change in the controller: its chip ID, volumes, spares, LEDs and alarm (not
    // its disks' counters, which every transfer moves).
    std::string Model(const std::string &drive) {
        const xqsim::Controller *controller = platform.FindDrive(drive)->GetController();
        if (controller == nullptr) return std::string();
        std::string model =
            "chip ID " + std::to_string(controller->chipId) + " value " + std::to_string(controller->chipValue);
        for (const xqsim::Volume &volume : controller->volumes) {
            model += volume.present ? " | level " + std::to_string(volume.levelCode) + " state " +
                                          std::to_string(volume.stateWord) + " attributes " +
                                          std::to_string(volume.attributeA) + "," + std::to_string(volume.attributeB) +
                                          " standby " + std::to_string(volume.standbyTimer) + " members"
                                    : std::string(" | none");
            for (const xqsim::VolumeMember &member : volume.members)
                if (member.used) model += " " + std::to_string(member.byte0);
            for (const xqsim::VolumeSpare &spare : volume.spares) model += " spare " + std::to_string(spare.port);
        }
        model += " | leds";
        for (uint8_t value : controller->leds.values) model += " " + std::to_string(value);
        model += controller->alarm.muted ? " | muted" : " | not muted";
        return model;
    }
};

struct Scenario {
    const char *what;
    _XQChipType family;
    std::vector<std::string> candidates;
    // The controller whose model is compared; empty: none.
    std::string controller;
    // Run before the counting starts (a discovery, for an operation).
    bool discoverFirst;
    std::function<Outcome()> run;
    // The model is compared only for a change the operation makes; reads leave it, bar the clock.
    bool compareModel;
};

Outcome Discovery() {
    Outcome out;
    _CONTROLLER list[8] = {};
    out.result = XQGetControllerList(list);
    Keep(&out.output, list);
    return out;
}

template <typename Call>
std::function<Outcome()> Operation(Call call) {
    return [call] {
        Outcome out;
        out.result = call(&out.output);
        return out;
    };
}

_RAID_VOLUME Raid0Of(uint8_t a, uint8_t b) {
    _RAID_VOLUME volume;
    std::memset(&volume, 0, sizeof(volume));
    volume.RAIDLevel = 0;
    volume.MemberCount = 2;
    volume.MemberPort[0] = a;
    volume.MemberPort[1] = b;
    volume.MemberCapacityHigh[0] = volume.MemberCapacityHigh[1] = 1953525168u >> 16;
    return volume;
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> scenarios;
    // Each family beside one ordinary disk, GPT and MBR in turn: an ordinary disk's probe is the same for
    // every family but for the form of the handshake (basic for SATA-A, extended for the others).
    struct Probed {
        _XQChipType family;
        const char *controller;
        const char *disk;
    };
    for (const Probed &probed : {Probed{CHIP_SATA_A, "sim0", "sim2"}, Probed{CHIP_SATA_B, "sim3", "mbr"},
                                 Probed{CHIP_SATA_C, "sim4", "sim2"}, Probed{CHIP_NVME_A, "sim1", "mbr"}}) {
        scenarios.push_back(
            {"discovery", probed.family, {probed.disk, probed.controller}, probed.controller, false, Discovery, true});
    }
    const std::vector<std::string> sata = {"sim0"}, nvme = {"sim1"};
    auto add = [&](const char *what, _XQChipType family, bool change, std::function<Outcome()> run) {
        scenarios.push_back({what, family, family == CHIP_NVME_A ? nvme : sata, family == CHIP_NVME_A ? "sim1" : "sim0",
                             true, std::move(run), change});
    };
    add("XQGetFirmwareInfo", CHIP_SATA_A, false, Operation([](std::vector<uint8_t> *out) {
            _FIRMWARE_INFO info{};
            const uint8_t result = XQGetFirmwareInfo(0, &info);
            Keep(out, info);
            return result;
        }));
    for (const _XQChipType family : {CHIP_SATA_A, CHIP_NVME_A}) {
        add("XQGetDiskPortInfo", family, false, Operation([](std::vector<uint8_t> *out) {
                _DISK_PORT port{};
                const uint8_t result = XQGetDiskPortInfo(0, 0, &port);
                Keep(out, port);
                return result;
            }));
        add("XQGetRAIDPortInfo", family, false, Operation([](std::vector<uint8_t> *out) {
                _RAID_PORT port{};
                const uint8_t result = XQGetRAIDPortInfo(0, 0, &port);
                Keep(out, port);
                return result;
            }));
    }
    add("XQGetSataSMARTInfo", CHIP_SATA_A, false, Operation([](std::vector<uint8_t> *out) {
            _SATA_SMART_ATTRIBUTE attributes[30] = {};
            const uint8_t result = XQGetSataSMARTInfo(0, 2, attributes);
            Keep(out, attributes);
            return result;
        }));
    add("XQGetNVMeSMARTInfo", CHIP_NVME_A, false, Operation([](std::vector<uint8_t> *out) {
            _NVME_SMART_INFO info{};
            const uint8_t result = XQGetNVMeSMARTInfo(0, 0, &info);
            Keep(out, info);
            return result;
        }));
    add("XQGetRebuildPercentage", CHIP_SATA_A, false, Operation([](std::vector<uint8_t> *out) {
            uint8_t percentage = 0xEE;
            const uint8_t result = XQGetRebuildPercentage(0, 0, &percentage);
            Keep(out, percentage);
            return result;
        }));
    add("XQCreateRAID", CHIP_SATA_A, true, Operation([](std::vector<uint8_t> *) {
            const _RAID_VOLUME volume = Raid0Of(2, 3);
            return XQCreateRAID(0, 1, &volume, &g_Discovered[0]);
        }));
    add("XQDeleteRAID", CHIP_SATA_A, true, Operation([](std::vector<uint8_t> *) {
            _RAID_VOLUME volume;
            std::memset(&volume, 0, sizeof(volume));
            volume.RAIDLevel = 1;
            volume.MemberCount = 2;
            volume.MemberPort[1] = 1;
            return XQDeleteRAID(0, 1, &volume, &g_Discovered[0]);
        }));
    add("XQSetRebuildPriority", CHIP_SATA_A, true,
        Operation([](std::vector<uint8_t> *) { return XQSetRebuildPriority(0, 0, 4); }));
    add("XQAddSpareDisk", CHIP_SATA_A, true, Operation([](std::vector<uint8_t> *) {
            const _SPARE_DISK spare = {0, 0, 2, 0, 1953525168u >> 16};
            return XQAddSpareDisk(0, 1, 0, &spare);
        }));
    add("XQDeleteSpareDisk", CHIP_SATA_A, true, Operation([](std::vector<uint8_t> *) {
            const _SPARE_DISK spare = {0, 0, 2, 0, 1953525168u >> 16};
            return XQDeleteSpareDisk(0, 1, 0, &spare);
        }));
    add("XQSetStandbyTimer", CHIP_SATA_A, true,
        Operation([](std::vector<uint8_t> *) { return XQSetStandbyTimer(0, 0, 120); }));
    add("XQIdentifyDisk", CHIP_SATA_A, true, Operation([](std::vector<uint8_t> *) {
            const uint8_t ports[] = {2};
            return XQIdentifyDisk(0, ports, 1, true);
        }));
    add("XQSetAlarmMute", CHIP_SATA_A, true, Operation([](std::vector<uint8_t> *) { return XQSetAlarmMute(0); }));
    add("XQUpgradeFirmware", CHIP_SATA_A, true, Operation([](std::vector<uint8_t> *) {
            const xqsim::Controller &model = *g_Machine->platform.FindDrive("sim0")->GetController();
            const std::vector<uint8_t> image = xqsim::MakeFirmwareImage(xqsim::ImageRecipeOf(model, 96, 0x20270101));
            return XQUpgradeFirmware(0, 1, static_cast<uint32_t>(image.size()), image.data());
        }));
    add("XQRecoverProbedSectors", CHIP_SATA_A, false, Operation([](std::vector<uint8_t> *out) {
            uint32_t counts[2] = {9, 9};
            const uint8_t result = XQRecoverProbedSectors(&counts[0], &counts[1]);
            Keep(out, counts);
            return result;
        }));
    return scenarios;
}

struct Tally {
    uint64_t runs = 0, failedResults = 0;
};

// One run of the scenario on a fresh machine, with fault armed (null: none); checks everything that must
// hold after it and returns its outcome.
Outcome RunOnce(const Scenario &scenario, const std::function<void(SweepMachine &)> &fault, uint64_t *counted,
                Op countedOp, const Outcome *clean, Tally *tally) {
    SweepMachine machine(scenario.family, scenario.candidates);
    g_Machine = &machine;
    if (scenario.discoverFirst) {
        std::memset(g_Discovered, 0, sizeof(g_Discovered));
        EXPECT_EQ(XQGetControllerList(g_Discovered), 1) << "the controller of the operation is discovered";
    }
    const uint64_t before = machine.Counted(countedOp);
    if (fault) fault(machine);
    Outcome out = scenario.run();
    machine.platform.ClearFaults();
    if (counted != nullptr) *counted = machine.Counted(countedOp) - before;
    if (!scenario.controller.empty() && scenario.compareModel) out.model = machine.Model(scenario.controller);

    EXPECT_EQ(machine.platform.FindDrive("sim2")->Hash(), machine.gptHash) << "the GPT disk changed";
    EXPECT_EQ(machine.platform.FindDrive("mbr")->Hash(), machine.mbrHash) << "the MBR disk changed";
    EXPECT_EQ(machine.platform.counters.closes, machine.platform.counters.opens) << "a handle is left open";
    for (uint8_t j = 0; j < kControllerSlots; ++j)
        EXPECT_EQ(g_ControllerInfo[j].DeviceHandle, nullptr) << "slot " << int(j) << " points at a handle";
    EXPECT_EQ(g_UserDefineSetting.DeviceHandle, nullptr) << "the probe setting points at a handle";
    EXPECT_EQ(machine.platform.lockTakes, machine.platform.lockReleases) << "a drive lock is left";
    EXPECT_FALSE(machine.platform.SignalsHeld());
    EXPECT_TRUE(machine.platform.journal.empty()) << "a journal entry is left";
    if (clean != nullptr) {
        ++tally->runs;
        if (out.result == 0) {
            ++tally->failedResults;
        } else {
            EXPECT_EQ(out.result, clean->result) << "a result that is neither 0 nor the clean one";
            EXPECT_TRUE(out.output == clean->output) << "a nonzero result with output unlike the clean run's";
            EXPECT_EQ(out.model, clean->model) << "a nonzero result, but the controller is not as after the clean run";
        }
        // The next call works: the same scenario again, or for a change, the controller still answers.
        if (scenario.discoverFirst && scenario.compareModel) {
            _FIRMWARE_INFO info{};
            EXPECT_EQ(XQGetFirmwareInfo(0, &info), 1) << "the next call";
        } else {
            EXPECT_EQ(scenario.run().result, clean->result) << "the next call";
        }
    }
    return out;
}

TEST(FaultSweepTest, EveryFailingOrShortOperationOfEveryScenarioFailsCleanly) {
    struct Kind {
        const char *what;
        Op op;
        bool shortTransfer;
    };
    const Kind kinds[] = {
        {"failed open", Op::Open, false}, {"failed read", Op::Read, false}, {"failed write", Op::Write, false},
        {"short read", Op::Read, true},   {"short write", Op::Write, true},
    };
    Tally tally;
    for (const Scenario &scenario : Scenarios()) {
        SCOPED_TRACE(std::string(scenario.what) + " on " + scenario.candidates.back());
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(kind.what);
            uint64_t count = 0;
            const Outcome clean = RunOnce(scenario, nullptr, &count, kind.op, nullptr, nullptr);
            if (kind.op == Op::Open)
                std::printf("%-24s %-8s %-4s: result %lld without faults\n", scenario.what,
                            scenario.candidates.back().c_str(), "", static_cast<long long>(clean.result));
            for (uint64_t n = 1; n <= count; n = NextSweepPoint(n, count)) {
                SCOPED_TRACE(testing::Message() << "operation " << n << " of " << count);
                RunOnce(
                    scenario,
                    [&](SweepMachine &machine) {
                        if (kind.shortTransfer)
                            machine.platform.ShortNth(kind.op, n, 100);
                        else
                            machine.platform.FailNth(kind.op, n);
                    },
                    nullptr, kind.op, &clean, &tally);
                if (testing::Test::HasFailure()) return;
            }
        }
    }
    std::printf("fault points tried: %llu, of which %llu gave 0\n", static_cast<unsigned long long>(tally.runs),
                static_cast<unsigned long long>(tally.failedResults));
}

}  // namespace
