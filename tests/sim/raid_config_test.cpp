// The controller model's RAID set-up: configuration requests written byte by byte as the controller's
// documentation lays them out, what each one does to disks and volumes, what is refused and leaves the
// controller as it was, and how rebuilds follow the simulated clock.
#include "controller.h"

#include "machine.h"
#include "raid_config.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "codehelp.h"

namespace xqsim {
namespace {

// Execute and Advance take the simulated time in nanoseconds, so tests write moments as multiples
// or fractions of this.
constexpr uint64_t kSecond = 1000000000ull;
// 2^24 sectors are exactly 256 units of 65,536 sectors. The metadata needs room at the end, so one
// whole unit is given up and 255 units, 16,711,680 sectors, are left for a volume.
constexpr uint64_t kDiskSectors = 1ull << 24;
// What such a disk gives a volume: whole 32 MiB units beside the controller's metadata at its end.
constexpr uint64_t kMemberSectors = kDiskSectors - 65536;

// A request sector with entries and descriptors put at their sector offsets.
class Request {
public:
    // The sata argument fixes how Entry and Descriptor encode their fields, not which controller
    // gets the request. It must match the chip wherever one of those two is called, because the
    // layouts differ in the entry value and in the capacity.
    Request(uint8_t code, uint8_t subCode, bool sata) : m_Sata(sata) {
        bytes[9] = code;
        bytes[10] = subCode;
    }
    // Entries are 16 bytes each from offset 16 and descriptors start at 336, so indexes 0 to 19
    // fit; index 20 would write over descriptor 0. Nothing here checks the index. Returning the
    // request itself lets a test chain its entries and descriptors.
    Request &Entry(int i, uint8_t action, uint8_t volume, uint8_t slot, uint8_t port, uint16_t role,
                   uint32_t value = 0) {
        uint8_t *p = bytes.data() + 16 + 16 * i;
        p[0] = action;
        p[1] = volume;
        p[2] = slot;
        p[4] = port;
        WORDToLEData(role, p + 6);
        // An NVMe entry has no such value, so a value passed for one is dropped and bytes 8 to 11
        // stay zero.
        if (m_Sata) DWORDToLEData(value, p + 8);
        return *this;
    }
    // Descriptors are 32 bytes each from offset 336, so five of them, 0 to 4, fit in the 512
    // bytes. A second call for the same index overwrites each field written here, which lets a
    // test copy a request and change just its capacity. A capacity of 0 asks for all that the
    // members can give.
    Request &Descriptor(int d, uint8_t level, uint8_t members, uint8_t firstPort = 0, uint16_t flags = 0,
                        uint64_t capacity = 0, uint32_t param1 = 0, uint32_t param2 = 0) {
        uint8_t *p = bytes.data() + 336 + 32 * d;
        p[0] = 1;
        p[1] = level;
        p[2] = members;
        // Bit 0 of the flags is repeated in a byte of its own: flags 0xA1 give 1 here, flags
        // 0x0004 give 0.
        p[3] = (flags & 1) ? 1 : 0;
        p[4] = firstPort;
        WORDToLEData(flags, p + 6);
        // SATA splits the capacity into its low 16 bits and the rest, each in a 32-bit field,
        // while NVMe has one 64-bit field. For example, 3,906,994,177 sectors go out on SATA as 1
        // and 59,616.
        if (m_Sata) {
            DWORDToLEData(static_cast<uint32_t>(capacity & 0xFFFF), p + 8);
            DWORDToLEData(static_cast<uint32_t>(capacity >> 16), p + 12);
        } else {
            DWORD64ToLEData(capacity, p + 8);
        }
        DWORDToLEData(param1, p + 24);
        DWORDToLEData(param2, p + 28);
        return *this;
    }
    // The braces zero the sector, so bytes that a test does not set are sent as zero.
    std::array<uint8_t, 512> bytes{};

private:
    bool m_Sata;
};

// The request that carries entries and descriptors: creation, deletion and spare changes differ by
// the action in each entry, not by this code.
Request Config(bool sata = true) { return Request(0x03, 0x04, sata); }

// A controller with a free disk of 2^24 sectors on every port, holding chip ID 12.
Controller FiveDisks(_XQChipType chip = CHIP_SATA_A) {
    Controller controller(chip);
    for (Disk &disk : controller.disks) {
        disk.kind = chip == CHIP_NVME_A ? DiskKind::Nvme : DiskKind::Sata;
        disk.capacitySectors = kDiskSectors;
        disk.portState = kPortFree;
    }
    // Creating or deleting a volume sets the chip ID to 1, so a starting value other than 1 makes
    // that change, or its absence, visible.
    controller.chipId = 12;
    return controller;
}

// Runs one request and gives back its status; the response sector is thrown away. Tests that
// follow a rebuild pass the time, as the command's time is where the controller's clock starts
// counting.
uint8_t Send(Controller &controller, const Request &request, uint64_t now = 0) {
    std::array<uint8_t, 512> response{};
    return controller.Execute(request.bytes.data(), response.data(), 512, now);
}

// A mirror on ports 2 and 3 of volume 0 of the request.
Request Mirror(bool sata = true) {
    // The capacity is left at 0, so the volume takes the full size of a member. The last argument
    // of each entry reaches the controller on SATA but not on NVMe, where Entry leaves it out.
    return Config(sata)
        .Entry(0, kCreateMember, 0, 0, 2, kRoleOrdinary, 0x11)
        .Entry(1, kCreateMember, 0, 1, 3, kRoleOrdinary, 0x22)
        .Descriptor(0, kLevelMirror, 2, 2, 0x0004, 0, 0xAAAA, 0xBBBB);
}

TEST(RaidConfig, CreationBuildsTheVolumeAndForgetsTheChipId) {
    Controller controller = FiveDisks();
    Request name(0x02, 0x04, true);
    // Byte 12 picks the port and the name starts at byte 14. The 13 characters fill bytes 14 to
    // 26, byte 27 is the zero that ends them, and the X put at byte 34 must not show up in the
    // name.
    name.bytes[12] = 2;
    const std::string text = "Mirror Of Two";
    std::copy(text.begin(), text.end(), name.bytes.begin() + 14);
    name.bytes[14 + 20] = 'X';  // after the name's zero byte: not part of it
    ASSERT_EQ(Send(controller, name), kStatusDone);
    EXPECT_EQ(controller.disks[2].pageName, text);

    // The name has to be stored before this creation, because the new volume takes its model from
    // the page name already held for port 2.
    ASSERT_EQ(Send(controller, Mirror()), kStatusDone);
    const Volume &volume = controller.volumes[0];
    EXPECT_TRUE(volume.present);
    EXPECT_EQ(volume.model, text);
    EXPECT_EQ(volume.levelCode, kLevelMirror);
    EXPECT_EQ(volume.stateWord, kVolumeNormal);
    EXPECT_EQ(volume.flagWord, 0x0004);
    EXPECT_EQ(volume.capacitySectors, kMemberSectors);  // a whole mirror when no capacity is asked for
    EXPECT_EQ(volume.valueA, 0xAAAAu);
    EXPECT_EQ(volume.valueB, 0xBBBBu);
    // The creation request carries no rebuild count, so the volume starts with the default of its
    // interface.
    EXPECT_EQ(volume.rebuildCount, kDefaultRebuildCountSata);
    EXPECT_TRUE(volume.members[0].used);
    // byte0 of a member holds its port number: slot 0 is port 2 and slot 1 is port 3.
    EXPECT_EQ(volume.members[0].byte0, 2);
    EXPECT_EQ(volume.members[1].byte0, 3);
    EXPECT_EQ(volume.members[1].value, 0x22u);
    EXPECT_FALSE(volume.members[2].used);
    EXPECT_EQ(controller.disks[2].portState, kPortMember);
    EXPECT_EQ(controller.disks[3].portState, kPortMember);
    EXPECT_EQ(controller.disks[0].portState, kPortFree);
    // FiveDisks had set 12; a successful creation resets it to 1.
    EXPECT_EQ(controller.chipId, 1);
}

TEST(RaidConfig, ANewVolumeNeverTakesTheSerialOfOneTheControllerHas) {
    Controller controller = FiveDisks();
    // A described volume with the serial the controller's first creation would give.
    Volume &described = controller.volumes[4];
    // The described volume sits at index 4 and the new one goes to index 0, so a clash can be
    // found just by comparing with the other volumes, not by looking at the place being filled.
    described.present = true;
    described.serial = "XQV00000001";
    ASSERT_EQ(Send(controller, Mirror()), kStatusDone);
    // Number 1 is taken, so the controller moves on to the next one.
    EXPECT_EQ(controller.volumes[0].serial, "XQV00000002");
}

TEST(RaidConfig, TheKnobKeepsTheChipIdAndSpareChangesNeverForgetIt) {
    Controller keeping = FiveDisks();
    // With this set, the creation below succeeds as usual but leaves the 12 in place.
    keeping.keepChipId = true;
    ASSERT_EQ(Send(keeping, Mirror()), kStatusDone);
    EXPECT_EQ(keeping.chipId, 12);

    Controller spares = FiveDisks();
    ASSERT_EQ(Send(spares, Mirror()), kStatusDone);
    // The creation has just reset the chip ID to 1. It is put back to 12 so that the next check
    // tells what the spare request alone does.
    spares.chipId = 12;
    ASSERT_EQ(Send(spares, Config().Entry(0, kAddSpare, 0, kSpareSlot, 4, kRoleSpareDisk)), kStatusDone);
    EXPECT_EQ(spares.chipId, 12);
}

// A volume's size follows its members, whatever their sizes: the disks of the built-in machine's ports 2
// (3,907,029,168 sectors of 512 bytes) and 3 (976,754,646 sectors of 4096 bytes) give a volume whole
// 32 MiB units beside the metadata, and no volume reports more than its members report.
TEST(RaidConfig, AVolumeHoldsWhatItsMembersHold) {
    // Both sizes are rounded down to whole units. Port 2 leaves 34,992 sectors over and port 3,
    // counted as 7,814,037,168 sectors of 512 bytes, leaves 48,816. The metadata fits in those
    // remainders, so no further unit is lost, unlike with the 2^24-sector disks.
    const uint64_t port2 = 3906994176;  // 59,616 units of 65,536 sectors of 512 bytes
    const uint64_t port3 = 7813988352;  // 119,232 units, in sectors of the 512-byte presented drive
    struct Case {
        uint8_t level;
        uint64_t capacity;
    } cases[] = {{kLevelMirror, port2}, {kLevelStripe, 2 * port2}, {kLevelSpan, port2 + port3}};
    // A mirror is as large as its smaller member, a stripe is the smaller member times two, and a
    // span adds both sizes, so it is the one level here that uses the whole larger disk.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int(c.level));
        Controller controller = FiveDisks();
        controller.disks[2].capacitySectors = 3907029168;
        controller.disks[3].capacitySectors = 976754646;
        // The capacity above counts sectors of this size, so the controller has to multiply by 8
        // to compare the disk with port 2.
        controller.disks[3].sectorSize = 4096;
        Request request = Config()
                              .Entry(0, kCreateMember, 0, 0, 2, kRoleOrdinary)
                              .Entry(1, kCreateMember, 0, 1, 3, kRoleOrdinary)
                              .Descriptor(0, c.level, 2, 2);
        ASSERT_EQ(Send(controller, request), kStatusDone);
        const Volume &volume = controller.volumes[0];
        EXPECT_EQ(volume.capacitySectors, c.capacity);
        // Each member records what its own disk can give, even where the level uses less of it: in
        // the mirror, port 3 still shows its full 119,232 units.
        EXPECT_EQ(volume.members[0].capacitySectors, port2);
        EXPECT_EQ(volume.members[1].capacitySectors, port3);
        // A volume may not be asked for more than that either.
        Controller again = FiveDisks();
        // Copying the disks brings along the port state they got as members. Without the reset to
        // free, the request would be refused as kStatusPortUnavailable and the capacity would not
        // be tested.
        again.disks[2] = controller.disks[2];
        again.disks[3] = controller.disks[3];
        again.disks[2].portState = again.disks[3].portState = kPortFree;
        // The copy of the request keeps its two entries, and the second Descriptor call writes
        // over the first. One sector more than the limit is enough for a refusal.
        EXPECT_EQ(Send(again, Request(request).Descriptor(0, c.level, 2, 2, 0, c.capacity + 1)), kStatusNoRoom);
    }
    // A disk with no whole unit beside the metadata holds nothing for a volume.
    Controller tiny = FiveDisks();
    // The disk is exactly one unit long, so once the metadata is set aside less than a whole unit
    // is left and the usable size rounds down to zero.
    tiny.disks[0].capacitySectors = 65536;
    EXPECT_EQ(Send(tiny, Config().Entry(0, kCreateMember, 0, 0, 0, kRoleOrdinary).Descriptor(0, kLevelSpan, 1)),
              kStatusNoRoom);
    EXPECT_FALSE(tiny.volumes[0].present);
}

TEST(RaidConfig, LevelsTakeTheMemberCountsTheyCanCarry) {
    struct Case {
        uint8_t level;
        int members;
        uint64_t capacity;  // 0: refused
    };
    // A stripe needs at least two members. A mirror takes two or four, and with four it holds the
    // size of two members. Parity gives up one member's worth, so five members hold four. Codes 2
    // and 6 are refused as levels.
    const Case cases[] = {
        {kLevelStripe, 1, 0},
        {kLevelStripe, 3, 3 * kMemberSectors},
        {kLevelMirror, 2, kMemberSectors},
        {kLevelMirror, 3, 0},
        {kLevelMirror, 4, 2 * kMemberSectors},
        {kLevelSpan, 1, kMemberSectors},
        {kLevelParity, 2, 0},
        {kLevelParity, 5, 4 * kMemberSectors},
        {2, 2, 0},
        {6, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int(c.level) << ", " << c.members << " members");
        Controller controller = FiveDisks();
        Request request = Config();
        for (int k = 0; k < c.members; ++k) request.Entry(k, kCreateMember, 0, k, k, kRoleOrdinary);
        // The count always matches the number of entries. A mismatch would be refused as
        // kStatusBadRequest, which would hide the level check that this test is after.
        request.Descriptor(0, c.level, static_cast<uint8_t>(c.members));
        const uint8_t status = Send(controller, request);
        if (c.capacity == 0) {
            EXPECT_EQ(status, kStatusBadLevel);
            EXPECT_FALSE(controller.volumes[0].present);
        } else {
            EXPECT_EQ(status, kStatusDone);
            EXPECT_EQ(controller.volumes[0].capacitySectors, c.capacity);
        }
    }
}

TEST(RaidConfig, NvmeReadsCapacitiesInItsOwnLayoutAndTakesNoPageName) {
    Controller controller = FiveDisks(CHIP_NVME_A);
    // The asked capacity is larger than one disk but below the 33,423,360 sectors that the two
    // members hold, so it is accepted. It is stored as asked, with the odd 5 sectors, and not
    // rounded to whole units.
    Request request = Config(false)
                          .Entry(0, kCreateMember, 0, 0, 0, kRoleOrdinary)
                          .Entry(1, kCreateMember, 0, 1, 1, kRoleOrdinary)
                          .Descriptor(0, kLevelStripe, 2, 0, 0, kDiskSectors + 5);
    ASSERT_EQ(Send(controller, request), kStatusDone);
    EXPECT_EQ(controller.volumes[0].capacitySectors, kDiskSectors + 5);
    EXPECT_EQ(controller.volumes[0].model, "XQSIM NVMe RAID");  // an NVMe volume's model holds 16 characters
    EXPECT_EQ(controller.volumes[0].rebuildCount, kDefaultRebuildCountNvme);
    // This request has no entries or descriptors, so its sata argument changes no byte; the
    // refusal comes from the controller being NVMe.
    Request name(0x02, 0x04, true);
    EXPECT_EQ(Send(controller, name), kStatusWrongInterface);
}

TEST(RaidConfig, TypeTwoMembersBecomeTheNewVolumesSpares) {
    Controller controller = FiveDisks();
    // The spare's entry stands between the two members on purpose: member slots come from the slot
    // field and not from the entry's place, so port 2 still becomes member 1. The descriptor's
    // count of 3 includes the spare.
    Request request = Config()
                          .Entry(0, kCreateMember, 0, 0, 0, kRoleOrdinary)
                          .Entry(1, kCreateTypeTwoMember, 0, kSpareSlot, 1, kRoleSpareDisk)
                          .Entry(2, kCreateMember, 0, 1, 2, kRoleOrdinary)
                          .Descriptor(0, kLevelMirror, 3);
    ASSERT_EQ(Send(controller, request), kStatusDone);
    // A spare is listed as its port and its type; type 0 is the ordinary kind.
    EXPECT_EQ(controller.volumes[0].spares, (std::vector<VolumeSpare>{{1, 0}}));
    EXPECT_EQ(controller.disks[1].portState, kPortSpare);
    EXPECT_EQ(controller.volumes[0].members[1].byte0, 2);
}

// Every request here is refused with its status, and the controller is exactly what it was.
TEST(RaidConfig, RefusedRequestsChangeNothing) {
    struct Case {
        const char *what;
        Request request;
        uint8_t status;
    };
    // The cases assume the controller built in the loop below: ports 0 and 1 form a mirror in RAID
    // port 0, ports 2 and 3 are free, and port 4 is empty. Each request has one reason to be
    // refused. A two-member mirror, for instance, is deleted with kDeleteMirrorMember, so
    // kDeleteMember for both of its members is a bad request.
    const Case cases[] = {
        {"empty port",
         Config()
             .Entry(0, kCreateMember, 0, 0, 4, 0)
             .Entry(1, kCreateMember, 0, 1, 3, 0)
             .Descriptor(0, kLevelMirror, 2),
         kStatusPortUnavailable},
        {"already a member",
         Config()
             .Entry(0, kCreateMember, 0, 0, 0, 0)
             .Entry(1, kCreateMember, 0, 1, 2, 0)
             .Descriptor(0, kLevelMirror, 2),
         kStatusPortUnavailable},
        {"one port twice",
         Config()
             .Entry(0, kCreateMember, 0, 0, 2, 0)
             .Entry(1, kCreateMember, 0, 1, 2, 0)
             .Descriptor(0, kLevelMirror, 2),
         kStatusPortUnavailable},
        {"port above 4", Config().Entry(0, kCreateMember, 0, 0, 5, 0).Descriptor(0, kLevelSpan, 1), kStatusBadPort},
        {"member count unlike the entries", Config().Entry(0, kCreateMember, 0, 0, 2, 0).Descriptor(0, kLevelSpan, 2),
         kStatusBadRequest},
        {"entry of no descriptor", Config().Entry(0, kCreateMember, 1, 0, 2, 0).Descriptor(0, kLevelSpan, 0),
         kStatusBadRequest},
        {"mode-1 entry in an ordinary volume",
         Config().Entry(0, kCreateModeOneMember, 0, 0, 2, kRoleModeOne).Descriptor(0, kLevelSpan, 1),
         kStatusBadRequest},
        {"role unlike the action",
         Config().Entry(0, kCreateMember, 0, 0, 2, kRoleSpareDisk).Descriptor(0, kLevelSpan, 1), kStatusBadRequest},
        {"unknown action", Config().Entry(0, 0x55, 0, 0, 2, 0), kStatusBadRequest},
        {"more capacity than the members hold",
         Config().Entry(0, kCreateMember, 0, 0, 2, 0).Descriptor(0, kLevelSpan, 1, 2, 0, kDiskSectors + 1),
         kStatusNoRoom},
        {"deletion of a volume that does not exist", Config().Entry(0, kDeleteMember, 0, 0, 2, 0), kStatusNoVolume},
        {"deletion of a mirror with the wrong action",
         Config().Entry(0, kDeleteMember, 0, 0, 0, 0).Entry(1, kDeleteMember, 0, 1, 1, 0), kStatusBadRequest},
        {"deletion naming one member of two", Config().Entry(0, kDeleteMirrorMember, 0, 0, 0, 0), kStatusNoVolume},
        {"spare for a volume that does not exist", Config().Entry(0, kAddSpare, 3, kSpareSlot, 2, kRoleSpareDisk),
         kStatusNoVolume},
        {"spare that is a member", Config().Entry(0, kAddSpare, 0, kSpareSlot, 1, kRoleSpareDisk),
         kStatusPortUnavailable},
        {"removal of a spare the volume lacks", Config().Entry(0, kRemoveSpare, 0, kSpareSlot, 2, kRoleSpareDisk),
         kStatusPortUnavailable},
        {"other port without a disk", Config().Entry(0, kOtherPort, 0, 0, 4, 0), kStatusPortUnavailable},
        // A good creation beside a bad one: the whole request is refused.
        {"good and bad together",
         Config()
             .Entry(0, kCreateMember, 0, 0, 2, 0)
             .Descriptor(0, kLevelSpan, 1)
             .Entry(1, kCreateMember, 1, 0, 4, 0)
             .Descriptor(1, kLevelSpan, 1),
         kStatusPortUnavailable},
    };
    // Each case gets a fresh controller, so a request that did change something could not affect
    // the cases after it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Controller controller = FiveDisks();
        // A default Disk stands for an empty port, which is what the cases using port 4 rely on.
        controller.disks[4] = Disk{};
        // A mirror of ports 0 and 1 in RAID port 0.
        ASSERT_EQ(Send(controller, Config()
                                       .Entry(0, kCreateMember, 0, 0, 0, 0)
                                       .Entry(1, kCreateMember, 0, 1, 1, 0)
                                       .Descriptor(0, kLevelMirror, 2)),
                  kStatusDone);
        // Creating the mirror has reset the chip ID, so it is set again before the state is
        // recorded.
        controller.chipId = 12;
        // The whole controller is compared as text, so a partly applied request shows up wherever
        // it left a trace.
        const std::string before = DescribeController(controller);
        EXPECT_EQ(Send(controller, c.request), c.status);
        EXPECT_EQ(DescribeController(controller), before);
        EXPECT_EQ(controller.chipId, 12);
    }
}

TEST(RaidConfig, NoFreeRaidPortRefusesACreation) {
    Controller controller = FiveDisks();
    // The disks stay free while all places for volumes are taken. The creation therefore fails for
    // want of a RAID port and not for want of a disk.
    for (Volume &volume : controller.volumes) volume.present = true;
    EXPECT_EQ(Send(controller, Config().Entry(0, kCreateMember, 0, 0, 2, 0).Descriptor(0, kLevelSpan, 1)),
              kStatusNoRoom);
    EXPECT_EQ(controller.disks[2].portState, kPortFree);
}

TEST(RaidConfig, DeletionFreesTheMembersAndSparesAndWipesTheirPages) {
    struct Case {
        uint8_t level;
        int members;
        uint16_t flags;
        uint8_t action;
    };
    // The action that deletes a volume depends on its shape: two-member mirrors and one-disk spans
    // use kDeleteMirrorMember, four-member mirrors and stripes use kDeleteMember, and a mode-1
    // volume uses kDeleteModeOneMember. The flags 0xA1 mark the mode-1 case.
    const Case cases[] = {{kLevelMirror, 2, 0, kDeleteMirrorMember},
                          {kLevelSpan, 1, 0, kDeleteMirrorMember},
                          {kLevelMirror, 4, 0, kDeleteMember},
                          {kLevelStripe, 2, 0, kDeleteMember},
                          {kLevelMirror, 2, 0xA1, kDeleteModeOneMember}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int(c.level) << ", " << c.members << " members");
        Controller controller = FiveDisks();
        // Mode-1 volumes need their own action and role in each entry; the two kinds cannot be
        // mixed in one volume.
        const uint8_t action = c.flags ? kCreateModeOneMember : kCreateMember;
        const uint16_t role = c.flags ? kRoleModeOne : kRoleOrdinary;
        Request create = Config();
        for (int k = 0; k < c.members; ++k) create.Entry(k, action, 0, k, k, role);
        // A type-2 member: in mode 1 it keeps the mode-1 action and role.
        if (c.flags)
            create.Entry(c.members, kCreateModeOneMember, 0, kSpareSlot, 4, kRoleModeOne);
        else
            create.Entry(c.members, kCreateTypeTwoMember, 0, kSpareSlot, 4, kRoleSpareDisk);
        // The spare on port 4 counts as one of the descriptor's members, hence the one added.
        create.Descriptor(0, c.level, static_cast<uint8_t>(c.members + 1), 0, c.flags);
        // The name is stored directly, without a request, so that its disappearance after the
        // deletion can be checked.
        controller.disks[0].pageName = "old name";
        ASSERT_EQ(Send(controller, create), kStatusDone);
        controller.chipId = 12;

        Request remove = Config();
        // The deletion names all members but not the spare, which is released with the volume. The
        // role is the ordinary one even where the members were created in mode 1.
        for (int k = 0; k < c.members; ++k) remove.Entry(k, c.action, 0, k, k, kRoleOrdinary);
        ASSERT_EQ(Send(controller, remove), kStatusDone);
        EXPECT_FALSE(controller.volumes[0].present);
        for (const Disk &disk : controller.disks) EXPECT_EQ(disk.portState, kPortFree);
        EXPECT_TRUE(controller.disks[0].pageName.empty());
        EXPECT_EQ(controller.chipId, 1);
    }
}

TEST(RaidConfig, SparesComeAndGoByTypeAndVolume) {
    Controller controller = FiveDisks();
    ASSERT_EQ(Send(controller, Mirror()), kStatusDone);
    // The mirror holds ports 2 and 3, so 0 and 1 are free. One request may add several spares, and
    // each entry's action decides the type that is stored: 0 for port 0 and 1 for port 1.
    ASSERT_EQ(Send(controller, Config()
                                   .Entry(0, kAddSpare, 0, kSpareSlot, 0, kRoleSpareDisk)
                                   .Entry(1, kAddSpareTypeOne, 0, kSpareSlot, 1, kRoleSpareTypeOneDisk)),
              kStatusDone);
    EXPECT_EQ(controller.volumes[0].spares, (std::vector<VolumeSpare>{{0, 0}, {1, 1}}));
    EXPECT_EQ(controller.disks[1].portState, kPortSpare);
    // Removal names the spare's type: port 1 is a spare of type 1, not an ordinary one.
    EXPECT_EQ(Send(controller, Config().Entry(0, kRemoveSpare, 0, kSpareSlot, 1, kRoleSpareDisk)),
              kStatusPortUnavailable);
    EXPECT_EQ(Send(controller, Config().Entry(0, kRemoveSpareTypeOne, 0, kSpareSlot, 1, kRoleSpareTypeOneDisk)),
              kStatusDone);
    // Removing one spare leaves the other in place and frees just the removed port.
    EXPECT_EQ(controller.volumes[0].spares, (std::vector<VolumeSpare>{{0, 0}}));
    EXPECT_EQ(controller.disks[1].portState, kPortFree);
}

TEST(RaidConfig, ModifyStoresTheWireValues) {
    struct Case {
        _XQChipType chip;
        uint32_t count;
        uint32_t standby;
        uint32_t storedCount;
        uint32_t storedStandby;
    };
    // The SATA request carries 16-bit fields at 88 and 90, the NVMe request 32-bit fields at 88 and 92.
    const Case cases[] = {{CHIP_SATA_B, 0x12345678, 0x9ABCDEF0, 0x5678, 0xDEF0},
                          {CHIP_NVME_A, 0x12345678, 0x9ABCDEF0, 0x12345678, 0x9ABCDEF0}};
    for (const Case &c : cases) {
        const bool sata = c.chip != CHIP_NVME_A;
        Controller controller = FiveDisks(c.chip);
        ASSERT_EQ(Send(controller, Mirror(sata)), kStatusDone);
        Request modify(0x03, 0x06, sata);
        // Byte 12 names the volume and byte 13 says which of the two values to store. The request
        // carries both values each time.
        modify.bytes[12] = 0;
        modify.bytes[13] = kModifyRebuildCount;
        DWORDToLEData(c.count, modify.bytes.data() + 88);
        // The order matters on SATA: this 32-bit write at 90 covers the upper half of the count
        // written at 88. What remains is 0x5678 at 88 and 0xDEF0 at 90, the two low halves.
        DWORDToLEData(c.standby, modify.bytes.data() + (sata ? 90 : 92));
        if (sata) modify.bytes[92] = 0x77;  // beyond the SATA request: not read
        ASSERT_EQ(Send(controller, modify), kStatusDone);
        EXPECT_EQ(controller.volumes[0].rebuildCount, c.storedCount);
        // The standby value is in the request too, but byte 13 selected the count, so the timer is
        // untouched.
        EXPECT_EQ(controller.volumes[0].standbyTimer, 0u);
        modify.bytes[13] = kModifyStandby;
        ASSERT_EQ(Send(controller, modify), kStatusDone);
        EXPECT_EQ(controller.volumes[0].standbyTimer, c.storedStandby);

        modify.bytes[13] = 5;
        EXPECT_EQ(Send(controller, modify), kStatusBadRequest);
        modify.bytes[13] = kModifyRebuildCount;
        // A count of zero is refused and the stored count stays. On SATA the rebuild rate is a
        // number divided by this count, so zero could give no rate.
        DWORDToLEData(0, modify.bytes.data() + 88);
        EXPECT_EQ(Send(controller, modify), kStatusBadRequest);
        EXPECT_EQ(controller.volumes[0].rebuildCount, c.storedCount);
        // The count in the request is still zero, yet the answer is kStatusNoVolume: the volume is
        // looked at before the value. Volume 1 is a valid index with nothing in it, while 5 is
        // past the last index and gets kStatusBadPort.
        modify.bytes[12] = 1;
        EXPECT_EQ(Send(controller, modify), kStatusNoVolume);
        modify.bytes[12] = 5;
        EXPECT_EQ(Send(controller, modify), kStatusBadPort);
    }
}

// A SATA mirror of ports 2 and 3 with a spare on port 4, at simulated time 1 s.
Controller MirrorWithSpare(_XQChipType chip = CHIP_SATA_A) {
    const bool sata = chip != CHIP_NVME_A;
    Controller controller = FiveDisks(chip);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a controller. Both commands run at 1 s, so rebuild times in the tests
    // count from there.
    EXPECT_EQ(Send(controller, Mirror(sata), kSecond), kStatusDone);
    EXPECT_EQ(Send(controller, Config(sata).Entry(0, kAddSpare, 0, kSpareSlot, 4, kRoleSpareDisk), kSecond),
              kStatusDone);
    return controller;
}

TEST(RaidConfig, AFailedMemberIsRebuiltOnTheSpareAtTheRateOfTheRebuildCount) {
    Controller controller = MirrorWithSpare();
    Volume &volume = controller.volumes[0];
    ASSERT_FALSE(controller.alarm.Audible());
    // The second argument is the member's slot, not its port: slot 1 is the disk on port 3.
    ASSERT_TRUE(controller.FailMember(0, 1));
    EXPECT_TRUE(controller.alarm.Audible()) << "a volume losing a member sounds the alarm";
    EXPECT_EQ(controller.disks[3].portState, kPortFailed);
    EXPECT_EQ(volume.stateWord, kVolumeRebuilding);
    // The spare takes over the failed member's slot at once. It leaves the spare list and becomes
    // a member, although none of its sectors are rebuilt yet.
    EXPECT_EQ(volume.members[1].byte0, 4);
    EXPECT_EQ(volume.members[1].byte7, kMemberRebuilding);
    EXPECT_TRUE(volume.spares.empty());
    EXPECT_EQ(controller.disks[4].portState, kPortMember);
    EXPECT_EQ(volume.rebuiltSectors, 0u);
    // Count 0x1000 on SATA: 2^34 / 2^12 = 2^22 sectors a second, so the mirror's 2^24 - 2^16 sectors
    // take just under 4 seconds.
    controller.Advance(kSecond + kSecond / 2);
    EXPECT_EQ(volume.rebuiltSectors, 1u << 21);
    // Three seconds after the start, 3 * 2^22 = 12,582,912 of the 16,711,680 sectors are done.
    controller.Advance(4 * kSecond);
    EXPECT_EQ(volume.rebuiltSectors, 3u << 22);
    EXPECT_EQ(volume.stateWord, kVolumeRebuilding);
    // Four seconds would give 2^24 sectors, more than a member holds. The progress stops at the
    // member's size, and reaching it brings the volume and the member back to normal.
    controller.Advance(5 * kSecond);
    EXPECT_EQ(volume.rebuiltSectors, kMemberSectors);
    EXPECT_EQ(volume.stateWord, kVolumeNormal);
    EXPECT_EQ(volume.members[1].byte7, kMemberOnline);
    // Time never runs backwards.
    controller.Advance(2 * kSecond);
    EXPECT_EQ(volume.stateWord, kVolumeNormal);
}

TEST(RaidConfig, RebuildRateFollowsTheCountOfEachChip) {
    struct Case {
        _XQChipType chip;
        uint32_t count;
        uint64_t sectorsPerSecond;
    };
    // SATA counts fall as the priority rises, NVMe counts rise; both run from 2^20 to 2^24 a second.
    const Case cases[] = {{CHIP_SATA_A, 0x4000, 1u << 20},
                          {CHIP_SATA_A, 0x0400, 1u << 24},
                          {CHIP_NVME_A, 0x1000, 1u << 20},
                          {CHIP_NVME_A, 0x10000, 1u << 24},
                          {CHIP_SATA_A, 3, (1ull << 34) / 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        Controller controller = MirrorWithSpare(c.chip);
        // The count is set directly, before the failure, so the rebuild runs at this rate from its
        // start.
        controller.volumes[0].rebuildCount = c.count;
        ASSERT_TRUE(controller.FailMember(0, 0));
        // A quarter of a second at a time, so that the parts of sectors are carried over.
        for (int q = 1; q <= 4; ++q) controller.Advance(kSecond + q * kSecond / 4);
        // Two of the rates are above the size of a member, 2^24 and 2^34 / 3, so after one second
        // those rebuilds are complete and show the member's size instead.
        EXPECT_EQ(controller.volumes[0].rebuiltSectors, std::min(c.sectorsPerSecond, kMemberSectors));
    }
}

TEST(RaidConfig, WithoutASpareTheVolumeStaysDegradedUntilTheDiskIsReplaced) {
    Controller controller = FiveDisks();
    ASSERT_EQ(Send(controller, Mirror(), kSecond), kStatusDone);
    ASSERT_TRUE(controller.FailMember(0, 0));
    // The slot has already failed, so failing it again reports false and changes nothing that the
    // next check looks at.
    EXPECT_FALSE(controller.FailMember(0, 0));
    EXPECT_EQ(controller.volumes[0].stateWord, kVolumeDegraded);
    // Time passing does not start a rebuild by itself; without a disk to write to, the progress
    // stays at zero.
    controller.Advance(10 * kSecond);
    EXPECT_EQ(controller.volumes[0].rebuiltSectors, 0u);

    Disk fresh;
    fresh.capacitySectors = kDiskSectors;
    // The new disk goes into the same port and takes the failed member's slot again. The rebuild
    // starts at the clock's last value, 10 s, and needs just under 4 s, so it is over by 20 s.
    controller.ReplaceDisk(2, fresh);
    EXPECT_EQ(controller.disks[2].portState, kPortMember);
    EXPECT_EQ(controller.volumes[0].stateWord, kVolumeRebuilding);
    controller.Advance(20 * kSecond);
    EXPECT_EQ(controller.volumes[0].stateWord, kVolumeNormal);

    // A second failure of a stripe loses the volume; a spare added later cannot help it.
    Controller stripe = FiveDisks();
    ASSERT_EQ(Send(stripe, Config()
                               .Entry(0, kCreateMember, 0, 0, 0, 0)
                               .Entry(1, kCreateMember, 0, 1, 1, 0)
                               .Descriptor(0, kLevelStripe, 2)),
              kStatusDone);
    // A stripe keeps no second copy of its data, so one failed member takes it straight to
    // kVolumeFailed without passing through kVolumeDegraded.
    ASSERT_TRUE(stripe.FailMember(0, 1));
    EXPECT_EQ(stripe.volumes[0].stateWord, kVolumeFailed);
    // The request is accepted, since the disk is free and the volume exists, but a failed volume
    // has nothing to rebuild from.
    ASSERT_EQ(Send(stripe, Config().Entry(0, kAddSpare, 0, kSpareSlot, 2, kRoleSpareDisk)), kStatusDone);
    EXPECT_EQ(stripe.volumes[0].stateWord, kVolumeFailed);
}

TEST(RaidConfig, AddingASpareToADegradedVolumeStartsItsRebuild) {
    Controller controller = FiveDisks();
    ASSERT_EQ(Send(controller, Mirror(), kSecond), kStatusDone);
    ASSERT_TRUE(controller.FailMember(0, 1));
    ASSERT_EQ(Send(controller, Config().Entry(0, kAddSpare, 0, kSpareSlot, 0, kRoleSpareDisk), kSecond), kStatusDone);
    // The rebuild begins within the command itself, before any call of Advance, and the new spare
    // on port 0 goes straight into the failed slot 1.
    EXPECT_EQ(controller.volumes[0].stateWord, kVolumeRebuilding);
    EXPECT_EQ(controller.volumes[0].members[1].byte0, 0);
}

TEST(RaidConfig, TimeBeforeTheFirstCommandIsNotCounted) {
    Controller controller = FiveDisks();
    // The volume is set up by hand because sending a command would already start the clock.
    controller.volumes[0].present = true;
    controller.volumes[0].capacitySectors = kDiskSectors;
    controller.volumes[0].stateWord = kVolumeRebuilding;
    controller.volumes[0].rebuildCount = 0x1000;
    // The first call merely sets the starting point, so the 1000 s before it add nothing. The
    // second call is 1 s later and adds 2^34 / 2^12 = 2^22 sectors.
    controller.Advance(1000 * kSecond);
    EXPECT_EQ(controller.volumes[0].rebuiltSectors, 0u);
    controller.Advance(1001 * kSecond);
    EXPECT_EQ(controller.volumes[0].rebuiltSectors, 1u << 22);
}

}  // namespace
}  // namespace xqsim
