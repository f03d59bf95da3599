// The print layer: each view rendered once per form. The JSON objects have the stable shapes the
// README documents (the tool's --json and the service's API print the same); the tables and lines are
// what people read on a terminal.
#pragma once

#include <string>
#include <vector>

#include "output.h"
#include "views.h"

namespace xqraid {

// ---- JSON ----------------------------------------------------------------------------------------
// withSpareFor: the disk as list and show give it, with the RAID port a spare serves.
Json ToJson(const DiskView &disk, bool withSpareFor = false);
Json ToJson(const VolumeView &volume);
Json ToJson(const std::vector<VolumeView> &volumes);
Json ToJson(const ControllerView &controller);
Json ToJson(const FirmwareView &firmware);
// {"controller", "port", "interface", "verdict", "attributes" | "smart_log"}
Json ToJson(const SmartView &smart);
Json ToJson(const RebuildView &rebuild);

// ---- Tables and lines ----------------------------------------------------------------------------
// One row per controller, as list prints them.
void PrintControllerList(const std::vector<ControllerView> &controllers);
// A controller's header line, its disk and volume tables, a firmware block.
void PrintControllerHeader(const ControllerView &controller);
void PrintDisks(const ControllerView &controller, const std::string &indent = "  ");
void PrintVolumes(const std::vector<VolumeView> &volumes, const std::string &indent = "  ");
void PrintFirmware(const FirmwareView &firmware, const std::string &indent = "  ");
// One disk port or one volume as FIELD VALUE rows (disk and volume).
void PrintDiskFields(const std::string &controller, const DiskView &disk);
void PrintVolumeFields(const std::string &controller, const VolumeView &volume);
// The verdict line, then the attributes or the health log.
void PrintSmart(const SmartView &smart);
// "sata-a:0 RAID port 0: rebuilding, 42%, about 01:10 left"
std::string RebuildText(const RebuildView &rebuild);

}  // namespace xqraid
