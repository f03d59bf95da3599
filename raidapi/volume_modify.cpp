/*
 * Carries one changed setting of one volume to its controller: it opens an API frame, asks the
 * frame for the interface type, then fills and sends the request form for that interface. The
 * frame must report itself locked before its interface type or channel is used.
 */
#include "volume_modify.h"

#include "api_frame.h"
#include "controller_table.h"
#include "raid_config_commands.h"

namespace {

// Both forms are cleared first, so the field the item does not name goes out as zero.
template <typename Modify, typename Value>
void FillModify(Modify *modify, uint8_t raidPort, uint8_t item, Value value) {
    *modify = Modify{};
    modify->RAIDPort = raidPort;
    modify->ModifyItem = item;
    // Whatever is not the rebuild priority lands in the standby field, so a third kind of item
    // needs its own branch here.
    if (item == kModifyRebuildPriority)
        modify->RebuildCount = value;
    else
        modify->StandbyTime = value;
}

}  // namespace

uint8_t SendVolumeModify(const char *operation, uint8_t index, uint8_t raidPort, uint8_t item, uint16_t sataValue,
                         uint32_t nvmeValue) {
    ApiFrame frame(index, FrameInterface::Required, operation);
    if (!frame.Locked()) return 0;
    _STATUS_SECTOR status;
    if (frame.InterfaceType() == INTERFACE_NVME) {
        _CSP_RAID_MODIFY_NVME modify;
        FillModify(&modify, raidPort, item, nvmeValue);
        return RAIDModifyNVMeOn(frame.Channel(), &modify, &status);
    }
    _CSP_RAID_MODIFY_SATA modify;
    FillModify(&modify, raidPort, item, sataValue);
    return RAIDModifySATAOn(frame.Channel(), &modify, &status);
}
