/*
 * Turns a snapshot into labelled samples and writes them in the Prometheus text format or as JSON.
 * SnapshotMetrics declares the metric families first, because Add accepts only declared names,
 * then adds the samples of the controllers and after them those of the disks' health. The order of
 * declaration, not that of the Add calls, decides the order of the output. Samples are held as
 * doubles, so flags become 0 or 1.
 */
#include "metrics.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "health.h"
#include "names.h"

namespace xqraid {

namespace {

// Two labels come out as {controller="x",port="0"}. Without labels the result is empty, so that
// the metric name stands alone.
std::string LabelText(const Labels &labels) {
    if (labels.empty()) return "";
    std::string text = "{";
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i) text += ",";
        text += labels[i].first + "=\"";
        // Model texts and names are the controller's: escaped first, as everywhere they are shown.
        for (char c : Escaped(labels[i].second)) {
            // A bare quote would end the label value early and a bare backslash would change the
            // character after it. A model text containing a backslash or quote after Escaped gets
            // one more backslash before each.
            if (c == '\\' || c == '"') text += '\\';
            text += c;
        }
        text += "\"";
    }
    return text + "}";
}

// A snapshot's controllers have their stable names; one read on its own has its identity.
std::string SeriesName(const ControllerView &controller) {
    return controller.stableName.empty() ? controller.Identity() : controller.stableName;
}

// The name given here labels the series, while controller.name is the current slot. The slot is
// still needed for the slot label and to find the rebuild times, which are kept by it.
void AddControllerMetrics(MetricSet &set, const ControllerView &controller, const std::string &name,
                          const RebuildTimes *rebuildLeft) {
    // The facts are in the labels and the value is fixed at 1, so that queries can join them to
    // other series by the controller label.
    set.Add("xqraid_controller_info",
            {{"controller", name},
             {"chip", controller.chip},
             {"interface", controller.interface},
             {"drive", controller.drive},
             {"controller_number", std::to_string(controller.controllerNumber)},
             {"password_set", controller.passwordSet ? "1" : "0"},
             {"slot", controller.name}},
            1);
    // The volume each disk serves, as a member or as a spare.
    std::map<uint8_t, uint8_t> volumeOf;
    for (const VolumeView &volume : controller.volumes)
        for (const MemberView &member : volume.members) volumeOf[member.port] = volume.raidPort;
    // Filled by the disk loop and read by the volume loop, so the disks must come first.
    std::map<uint8_t, int> spares;
    bool alarmCondition = false;
    for (const DiskView &disk : controller.disks) {
        const Labels labels{{"controller", name}, {"port", std::to_string(disk.port)}};
        // Sent for empty ports as well, with the value 0. The other disk series exist only while a
        // disk is present.
        set.Add("xqraid_disk_present", labels, disk.present);
        if (!disk.present) continue;
        // Tests whether a value is there, not whether it is nonzero, so a spare for RAID port 0
        // counts. The spare's entry replaces one that a member list may have set for the same
        // disk.
        if (disk.spareFor) {
            volumeOf[disk.port] = static_cast<uint8_t>(*disk.spareFor);
            ++spares[static_cast<uint8_t>(*disk.spareFor)];
        }
        // A disk that serves no volume gets an empty raid_port, which Prometheus treats like a
        // missing label.
        const auto volume = volumeOf.find(disk.port);
        set.Add("xqraid_disk_info",
                {{"controller", name},
                 {"port", std::to_string(disk.port)},
                 {"state", disk.state},
                 {"model", disk.model},
                 {"serial", disk.serial},
                 {"raid_port", volume == volumeOf.end() ? "" : std::to_string(volume->second)}},
                1);
        set.Add("xqraid_disk_state_code", labels, disk.stateCode);
        set.Add("xqraid_disk_size_bytes", labels, static_cast<double>(disk.bytes));
        // Without a reading there is no sample, since a 0 would pass for a real temperature.
        if (disk.temperatureCelsius) set.Add("xqraid_disk_temperature_celsius", labels, *disk.temperatureCelsius);
    }
    for (const VolumeView &volume : controller.volumes) {
        const Labels labels{{"controller", name}, {"raid_port", std::to_string(volume.raidPort)}};
        set.Add("xqraid_volume_info",
                {{"controller", name},
                 {"raid_port", std::to_string(volume.raidPort)},
                 {"level", volume.level},
                 {"state", volume.state},
                 {"name", volume.model}},
                1);
        set.Add("xqraid_volume_state_code", labels, volume.stateCode);
        set.Add("xqraid_volume_size_bytes", labels, static_cast<double>(volume.bytes));
        set.Add("xqraid_volume_degraded", labels, volume.degraded);
        set.Add("xqraid_volume_rebuilding", labels, volume.rebuilding);
        // From the sectors, not the whole percent: a slow rebuild's progress shows between two readings.
        set.Add("xqraid_volume_rebuilt_ratio", labels,
                volume.sectors == 0
                    ? 0.0
                    : std::min(1.0, static_cast<double>(volume.rebuiltSectors) / static_cast<double>(volume.sectors)));
        set.Add("xqraid_volume_rebuild_priority", labels, volume.rebuildPriority);
        // Indexing the map yields 0 for a volume that has no spare.
        set.Add("xqraid_volume_spares", labels, spares[volume.raidPort]);
        // The series exists only during a rebuild for which the caller has an estimate;
        // rebuildLeft may be null.
        if (rebuildLeft && volume.rebuilding) {
            const auto left = rebuildLeft->find({controller.name, volume.raidPort});
            if (left != rebuildLeft->end()) set.Add("xqraid_volume_rebuild_seconds_remaining", labels, left->second);
        }
        alarmCondition |= volume.degraded || volume.rebuilding;
    }
    // One sample for the controller, 1 as soon as one of its volumes is degraded or rebuilding,
    // and 0 if it has no volumes.
    set.Add("xqraid_alarm_condition", {{"controller", name}}, alarmCondition);
}

// A sample's value as the format writes it: infinities and NaN by their names.
std::string SampleText(double value) {
    // Handled before the general case because fmt would write nan and inf in lower case and
    // without the plus sign.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Gives the shortest decimal text that reads back as the same double.
    return fmt::format("{}", value);
}

// A disk whose health could not be read gets only the health_read sample with 0, so a failed read
// can be told from a disk without faults.
void AddHealthMetrics(MetricSet &set, const std::string &controller, uint8_t port, const SmartView *health) {
    const Labels disk{{"controller", controller}, {"port", std::to_string(port)}};
    set.Add("xqraid_disk_health_read", disk, health != nullptr);
    if (!health) return;
    if (health->nvme) {
        const _NVME_SMART_INFO &log = health->log;
        set.Add("xqraid_nvme_critical_warning", disk, static_cast<double>(CounterLow(log.CriticalWarning)));
        // The log gives the temperature in kelvin: 310 becomes 37 degrees Celsius.
        set.Add("xqraid_nvme_temperature_celsius", disk,
                static_cast<double>(CounterLow(log.CompositeTemperature)) - 273.0);
        // The log holds whole percents, so 95 becomes 0.95.
        set.Add("xqraid_nvme_available_spare_ratio", disk, static_cast<double>(CounterLow(log.AvailableSpare)) / 100.0);
        set.Add("xqraid_nvme_available_spare_threshold_ratio", disk,
                static_cast<double>(CounterLow(log.AvailableSpareThreshold)) / 100.0);
        // NVMe lets this figure pass 100 percent, so the ratio may exceed 1: 120 becomes 1.2.
        set.Add("xqraid_nvme_percentage_used_ratio", disk, static_cast<double>(CounterLow(log.PercentageUsed)) / 100.0);
        // The counters are 128 bits wide; a metric carries the whole value as a floating point number.
        set.Add("xqraid_nvme_data_read_bytes_total", disk,
                CounterValue(log.DataUnitsRead) * static_cast<double>(kNvmeDataUnitBytes));
        set.Add("xqraid_nvme_data_written_bytes_total", disk,
                CounterValue(log.DataUnitsWritten) * static_cast<double>(kNvmeDataUnitBytes));
        set.Add("xqraid_nvme_power_cycles_total", disk, CounterValue(log.PowerCycles));
        // The log counts whole hours, so the value moves in steps of 3600: 10 hours are 36000
        // seconds.
        set.Add("xqraid_nvme_power_on_seconds_total", disk, CounterValue(log.PowerOnHours) * 3600.0);
        set.Add("xqraid_nvme_unsafe_shutdowns_total", disk, CounterValue(log.UnsafeShutdowns));
        set.Add("xqraid_nvme_media_errors_total", disk, CounterValue(log.MediaErrors));
        // An NVMe disk has no SATA attribute table, so the loop below is not for it.
        return;
    }
    for (const AttributeView &attribute : health->attributes) {
        // The id and the name are part of the labels, which makes each attribute of a disk a
        // series of its own.
        const Labels labels{{"controller", controller},
                            {"port", std::to_string(port)},
                            {"id", std::to_string(attribute.id)},
                            {"name", attribute.name}};
        set.Add("xqraid_smart_attribute_value", labels, attribute.value);
        set.Add("xqraid_smart_attribute_worst", labels, attribute.worst);
        set.Add("xqraid_smart_attribute_threshold", labels, attribute.threshold);
        set.Add("xqraid_smart_attribute_raw", labels, static_cast<double>(attribute.raw));
        set.Add("xqraid_smart_attribute_at_threshold", labels, attribute.failing);
        // Only bit 0 is looked at: flags of 0x0033 give 1, 0x0032 give 0.
        set.Add("xqraid_smart_attribute_prefailure", labels, (attribute.flags & 0x0001) != 0);
    }
}

// A metric name passed to Add must be listed here first. Values that can go down belong among the
// gauges; the counters are running totals and carry the _total ending.
void DeclareFamilies(MetricSet &set) {
    const char *kGauges[][2] = {
        {"xqraid_controllers", "Controllers found, by chip family."},
        {"xqraid_controller_info",
         "A controller found, with its chip, interface, drive and the slot list names it by."},
        {"xqraid_disk_present", "1 when a disk is on the disk port."},
        {"xqraid_disk_info", "A disk with its state, model and serial number."},
        {"xqraid_disk_state_code", "State code of the disk port as the controller reports it."},
        {"xqraid_disk_size_bytes", "Capacity of the disk."},
        {"xqraid_disk_temperature_celsius",
         "Temperature of the disk (SATA attribute 194 or 190, NVMe composite temperature)."},
        {"xqraid_volume_info", "A volume with its level, state and name."},
        {"xqraid_volume_state_code", "State word of the RAID port as the controller reports it."},
        {"xqraid_volume_size_bytes", "Capacity of the volume."},
        {"xqraid_volume_degraded", "1 when the volume is degraded."},
        {"xqraid_volume_rebuilding", "1 when the volume is rebuilding."},
        {"xqraid_volume_rebuilt_ratio", "Rebuilt share of the volume, 0 to 1."},
        {"xqraid_volume_rebuild_priority", "Rebuild priority level, 1 to 5 (0: not set)."},
        {"xqraid_volume_spares", "Spare disks the controller keeps for the volume."},
        {"xqraid_volume_rebuild_seconds_remaining",
         "Seconds left of the rebuild at the pace measured over the last readings (+Inf: no progress)."},
        {"xqraid_alarm_condition",
         "1 when a volume of the controller is degraded or rebuilding, the condition its alarm sounds for."},
        {"xqraid_disk_health_read", "1 when the disk's SMART data or health log was read."},
        {"xqraid_smart_attribute_value", "Current normalised value of a SATA SMART attribute."},
        {"xqraid_smart_attribute_worst", "Worst normalised value of a SATA SMART attribute."},
        {"xqraid_smart_attribute_threshold", "Threshold of a SATA SMART attribute."},
        {"xqraid_smart_attribute_raw", "Raw value of a SATA SMART attribute."},
        {"xqraid_smart_attribute_at_threshold", "1 when the attribute's value is at or below its threshold."},
        {"xqraid_smart_attribute_prefailure",
         "1 for a pre-failure attribute (flag bit 0): at its threshold, the disk predicts its failure."},
        {"xqraid_nvme_critical_warning", "NVMe critical warning bits (0: none)."},
        {"xqraid_nvme_temperature_celsius",
         "Deprecated, use xqraid_disk_temperature_celsius: NVMe composite temperature."},
        {"xqraid_nvme_available_spare_ratio", "NVMe available spare, 0 to 1."},
        {"xqraid_nvme_available_spare_threshold_ratio", "NVMe available spare threshold, 0 to 1."},
        {"xqraid_nvme_percentage_used_ratio", "NVMe estimate of the life used, 1 at the rated endurance."},
    };
    const char *kCounters[][2] = {
        {"xqraid_nvme_data_read_bytes_total", "Bytes read from the NVMe disk by the host."},
        {"xqraid_nvme_data_written_bytes_total", "Bytes written to the NVMe disk by the host."},
        {"xqraid_nvme_power_cycles_total", "NVMe power cycles."},
        {"xqraid_nvme_power_on_seconds_total", "NVMe power-on time (counted by the disk in hours)."},
        {"xqraid_nvme_unsafe_shutdowns_total", "NVMe unsafe shutdowns."},
        {"xqraid_nvme_media_errors_total", "NVMe media and data integrity errors."},
    };
    // Gauges are declared before counters and so come first in the output, each table in its own
    // order.
    for (const auto &family : kGauges) set.Declare(family[0], "gauge", family[1]);
    for (const auto &family : kCounters) set.Declare(family[0], "counter", family[1]);
}

}  // namespace

// A second declaration of a name is ignored, which keeps the first type and help and the samples
// already added. The names are also listed in m_Order because the map does not remember the order
// in which they came.
void MetricSet::Declare(const std::string &name, const std::string &type, const std::string &help) {
    if (m_Families.count(name)) return;
    m_Order.push_back(name);
    m_Families[name] = Family{type, help, {}};
}

// An undeclared name makes at throw std::out_of_range. Samples are not checked for duplicates, so
// callers must give each one of a family distinct labels, as Prometheus expects.
void MetricSet::Add(const std::string &name, const Labels &labels, double value) {
    m_Families.at(name).samples.push_back({labels, value});
}

// Prometheus wants the samples of a family together below its HELP and TYPE lines, hence the loop
// by family. A family without samples is left out with its header.
std::string MetricSet::Text() const {
    std::string text;
    for (const std::string &name : m_Order) {
        const Family &family = m_Families.at(name);
        if (family.samples.empty()) continue;
        text += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, family.help, name, family.type);
        // A line reads like xqraid_disk_present{controller="x",port="0"} 1.
        for (const auto &[labels, value] : family.samples)
            text += fmt::format("{}{} {}\n", name, LabelText(labels), SampleText(value));
    }
    return text;
}

// Gives a flat array with one object per sample, without type or help. Label texts go in as they
// are, without the quoting that LabelText adds for the text format.
Json MetricSet::ToJson() const {
    Json out = Json::array();
    for (const std::string &name : m_Order)
        for (const auto &[labels, value] : m_Families.at(name).samples) {
            Json labelObject = Json::object();
            for (const auto &[key, text] : labels) labelObject[key] = text;
            out.push_back(Json{{"name", name}, {"labels", labelObject}, {"value", value}});
        }
    return out;
}

// Without rebuildLeft, the series for the remaining rebuild time is left out and the rest is the
// same.
MetricSet SnapshotMetrics(const Snapshot &snapshot, const RebuildTimes *rebuildLeft) {
    MetricSet set;
    DeclareFamilies(set);
    for (_XQChipType family : kFamilies) {
        int count = 0;
        // Each match adds 1. A family without controllers still gets a sample of 0, so losing the
        // last one shows as a drop and not as a series that ends.
        for (const ControllerView &controller : snapshot.controllers) count += controller.family == FamilyName(family);
        set.Add("xqraid_controllers", {{"family", FamilyName(family)}}, count);
    }
    // Every series names its controller by its stable name, so that a series is always the same
    // controller's across discoveries; the slot that list and show name it by now (the order discovery
    // found it in) is told by the info series alone.
    for (const ControllerView &controller : snapshot.controllers)
        AddControllerMetrics(set, controller, SeriesName(controller), rebuildLeft);
    // The health is kept by the controllers' slots; its series name them as every other does.
    for (const auto &[key, health] : snapshot.health) {
        // Should the slot not be among the controllers, the slot name itself labels the series. An
        // empty health entry is passed on as nullptr and becomes a health_read of 0.
        const ControllerView *controller = snapshot.Controller(key.first);
        AddHealthMetrics(set, controller ? SeriesName(*controller) : key.first, key.second,
                         health ? &*health : nullptr);
    }
    return set;
}

}  // namespace xqraid
