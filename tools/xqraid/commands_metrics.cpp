// metrics: controllers, disks, volumes, rebuild progress, disk health and the alarm condition in the
// Prometheus text exposition format, for node_exporter's textfile collector.
#include <map>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "names.h"
#include "output.h"
#include "snapshot.h"

namespace xqraid {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Metric families in the order first declared; every sample of a family is printed together, as the
// format requires.
class MetricSet {
public:
    // A second declaration of a name is ignored, so the first type and help stand and the name
    // stays in m_Order once. Without the check the later assignment would replace the family and
    // drop samples already added.
    void Declare(const std::string &name, const std::string &type, const std::string &help) {
        if (m_Families.count(name)) return;
        m_Order.push_back(name);
        m_Families[name] = Family{type, help, {}};
    }
    // The family has to be declared before its first sample: at() throws std::out_of_range for a
    // name Declare has not seen, so a misspelt metric name ends the command instead of printing
    // without a type.
    void Add(const std::string &name, const Labels &labels, double value) {
        m_Families.at(name).samples.push_back({labels, value});
    }
    void Print() const {
        for (const std::string &name : m_Order) {
            const Family &family = m_Families.at(name);
            // A declared family may get no samples, as the NVMe ones do when no NVMe health log
            // was read; its HELP and TYPE lines are then left out too.
            if (family.samples.empty()) continue;
            std::printf("# HELP %s %s\n# TYPE %s %s\n", name.c_str(), family.help.c_str(), name.c_str(),
                        family.type.c_str());
            // fmt's "{}" writes the shortest decimal that reads back as the same double, so 0.35
            // stays 0.35 and large byte counts keep their digits, where "%f" would cut fractions
            // to six places.
            for (const auto &[labels, value] : family.samples) std::printf("%s%s %s\n", name.c_str(), LabelText(labels).c_str(), fmt::format("{}", value).c_str());
        }
    }
    // Flattens the families into one array with an object per sample, the name repeated in each.
    // Type and help are not carried over, and label values go in as they were added, without the
    // escaping that LabelText applies.
    Json ToJson() const {
        Json out = Json::array();
        for (const std::string &name : m_Order)
            for (const auto &[labels, value] : m_Families.at(name).samples) {
                Json labelObject = Json::object();
                for (const auto &[key, text] : labels) labelObject[key] = text;
                out.push_back(Json{{"name", name}, {"labels", labelObject}, {"value", value}});
            }
        return out;
    }

private:
    struct Family {
        std::string type, help;
        std::vector<std::pair<Labels, double>> samples;
    };
    // Builds the label part of a sample line, such as {controller="c",port="0"}, in the order the
    // labels were given. No labels give an empty string, so the value follows the bare metric
    // name.
    static std::string LabelText(const Labels &labels) {
        if (labels.empty()) return "";
        std::string text = "{";
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i) text += ",";
            text += labels[i].first + "=\"";
            // Model texts and names are the controller's: escaped first, as everywhere they are shown.
            for (char c : Escaped(labels[i].second)) {
                // A backslash or quote inside a label value must be preceded by a backslash, or
                // the value would end early. This runs on the output of Escaped, so a backslash
                // found there is doubled and a reader of the metric gets back exactly what Escaped
                // wrote.
                if (c == '\\' || c == '"') text += '\\';
                text += c;
            }
            text += "\"";
        }
        return text + "}";
    }
    // Kept beside the map because std::map sorts by name and would lose the order of declaration.
    // Declare fills both together, which is what lets Print and ToJson use at() without a check.
    std::vector<std::string> m_Order;
    std::map<std::string, Family> m_Families;
};

// Adds the samples that come from one controller's record: its own facts, then its five disk
// ports, then its five RAID ports, and last the alarm condition gathered from the volumes.
void AddControllerMetrics(MetricSet &set, const Found &controller) {
    const _CONTROLLER &record = controller.record;
    const std::string name = controller.Name();
    bool password = false;
    // One nonzero byte is enough to set the flag. Just this 0 or 1 goes into the labels below; the
    // bytes themselves must stay out of the output.
    for (uint8_t byte : record.SuperUserPassword) password |= byte != 0;
    // An info metric has the constant value 1 and carries its facts as labels, to be joined with
    // the other metrics by their controller label.
    set.Add("xqraid_controller_info",
            {{"controller", name}, {"chip", ChipEnumName(controller.family)}, {"interface", InterfaceName(record.InterfaceType)},
             {"drive", FieldText(record.DriveName)}, {"password_set", password ? "1" : "0"}},
            1);
    bool alarmCondition = false;
    for (uint8_t p = 0; p < 5; ++p) {
        const _DISK_PORT &disk = record.DiskPort[p];
        const Labels labels{{"controller", name}, {"port", std::to_string(p)}};
        // Written for all five ports before the check for a disk, so that an empty port reads 0
        // instead of having no series. The other disk samples follow for occupied ports.
        set.Add("xqraid_disk_present", labels, DiskPresent(disk));
        if (!DiskPresent(disk)) continue;
        set.Add("xqraid_disk_info",
                {{"controller", name}, {"port", std::to_string(p)}, {"state", DiskStateName(disk.PortState)},
                 {"model", FieldText(disk.ModelNumber)}, {"serial", FieldText(disk.SerialNumber)}},
                1);
        // The state is also a label of xqraid_disk_info, where a change of state starts a new
        // series. Here the labels stay the same and the value changes, which suits graphs and
        // alert rules.
        set.Add("xqraid_disk_state_code", labels, disk.PortState);
        // A disk's sectors are counted in its own SectorSize, a volume's further down in the
        // SectorSize of the controller record. The two must not be swapped.
        set.Add("xqraid_disk_size_bytes", labels,
                static_cast<double>(Sectors(disk.CapacityHigh, disk.CapacityLow) * disk.SectorSize));
    }
    for (uint8_t r = 0; r < 5; ++r) {
        const _RAID_PORT &volume = record.RAIDPort[r];
        // An empty RAID port gets no sample at all, unlike an empty disk port, so the series of a
        // deleted volume simply end.
        if (!VolumePresent(volume)) continue;
        const Labels labels{{"controller", name}, {"raid_port", std::to_string(r)}};
        set.Add("xqraid_volume_info",
                {{"controller", name}, {"raid_port", std::to_string(r)}, {"level", LevelName(volume.RAIDLevel)},
                 {"state", VolumeStateName(volume.RAIDPortState)}, {"name", FieldText(volume.ModelNumber)}},
                1);
        set.Add("xqraid_volume_state_code", labels, volume.RAIDPortState);
        set.Add("xqraid_volume_size_bytes", labels,
                static_cast<double>(Sectors(volume.CapacityHigh, volume.CapacityLow) * record.SectorSize));
        set.Add("xqraid_volume_degraded", labels, VolumeDegraded(volume.RAIDPortState));
        set.Add("xqraid_volume_rebuilding", labels, VolumeRebuilding(volume.RAIDPortState));
        // RebuildShare counts in percent while the metric is a ratio: 35 becomes 0.35.
        set.Add("xqraid_volume_rebuilt_ratio", labels, RebuildShare(volume) / 100.0);
        set.Add("xqraid_volume_rebuild_priority", labels, volume.RebuildPriority);
        // Gathers over the volumes: one degraded or rebuilding volume is enough, and a later
        // healthy one does not clear it.
        alarmCondition |= VolumeDegraded(volume.RAIDPortState) || VolumeRebuilding(volume.RAIDPortState);
    }
    // Written once per controller, also for one without volumes, where it is 0.
    set.Add("xqraid_alarm_condition", {{"controller", name}}, alarmCondition);
}

// Adds the health samples of one disk, either from the NVMe log or from the SATA attributes. The
// controller and port labels are spelled as in AddControllerMetrics, so that both sets of series
// can be joined.
void AddHealthMetrics(MetricSet &set, const std::string &controller, uint8_t port, const DiskHealth &health) {
    const Labels disk{{"controller", controller}, {"port", std::to_string(port)}};
    // Comes before the return below, so that a failed reading shows up as 0. The other health
    // metrics are then absent rather than filled with values nobody read.
    set.Add("xqraid_disk_health_read", disk, health.read);
    if (!health.read) return;
    if (health.nvme) {
        const _NVME_SMART_INFO &log = health.log;
        set.Add("xqraid_nvme_critical_warning", disk, static_cast<double>(CounterLow(log.CriticalWarning)));
        // The NVMe log gives the temperature in whole kelvins: 310 becomes 37 degrees Celsius.
        set.Add("xqraid_nvme_temperature_celsius", disk, static_cast<double>(CounterLow(log.CompositeTemperature)) - 273.0);
        set.Add("xqraid_nvme_available_spare_ratio", disk, static_cast<double>(CounterLow(log.AvailableSpare)) / 100.0);
        set.Add("xqraid_nvme_available_spare_threshold_ratio", disk,
                static_cast<double>(CounterLow(log.AvailableSpareThreshold)) / 100.0);
        // The log counts in percent, so 4 becomes 0.04. NVMe lets this figure pass 100 once the
        // rated endurance is used up, so the ratio can rise above 1.
        set.Add("xqraid_nvme_percentage_used_ratio", disk, static_cast<double>(CounterLow(log.PercentageUsed)) / 100.0);
        // The counters are 128 bits wide; a metric carries the whole value as a floating point number.
        set.Add("xqraid_nvme_data_read_bytes_total", disk,
                CounterValue(log.DataUnitsRead) * static_cast<double>(kNvmeDataUnitBytes));
        set.Add("xqraid_nvme_data_written_bytes_total", disk,
                CounterValue(log.DataUnitsWritten) * static_cast<double>(kNvmeDataUnitBytes));
        set.Add("xqraid_nvme_power_cycles_total", disk, CounterValue(log.PowerCycles));
        // The disk counts hours and the metric seconds, the base unit Prometheus uses: 10 hours
        // become 36000, and the value moves in steps of 3600.
        set.Add("xqraid_nvme_power_on_seconds_total", disk, CounterValue(log.PowerOnHours) * 3600.0);
        set.Add("xqraid_nvme_unsafe_shutdowns_total", disk, CounterValue(log.UnsafeShutdowns));
        set.Add("xqraid_nvme_media_errors_total", disk, CounterValue(log.MediaErrors));
        return;
    }
    for (const _SATA_SMART_ATTRIBUTE &attribute : health.attributes) {
        // Identifier 0 marks an unused slot of the SMART table.
        if (attribute.AttributeId == 0) continue;
        const Labels labels{{"controller", controller},
                            {"port", std::to_string(port)},
                            {"id", std::to_string(attribute.AttributeId)},
                            {"name", SmartAttributeName(attribute.AttributeId)}};
        set.Add("xqraid_smart_attribute_value", labels, attribute.Current);
        set.Add("xqraid_smart_attribute_worst", labels, attribute.Worst);
        set.Add("xqraid_smart_attribute_threshold", labels, attribute.Threshold);
        // A double holds whole numbers exactly up to 2^53; a larger raw value would be rounded.
        set.Add("xqraid_smart_attribute_raw", labels, static_cast<double>(AttributeRaw(attribute)));
        // The same AttributeFailing test decides the monitor's SmartThreshold events, so the
        // metric and the events agree.
        set.Add("xqraid_smart_attribute_at_threshold", labels, AttributeFailing(attribute));
    }
}

// The order of the rows is the order of the output, gauges before counters. A metric name used
// with Add anywhere above needs its row here, since Add throws for an undeclared one.
void DeclareFamilies(MetricSet &set) {
    // Each row is a name and its help text. Print writes the help as it stands, so it must hold no
    // line break or backslash, which the format would want escaped.
    const char *kGauges[][2] = {
        {"xqraid_controllers", "Controllers found, by chip family."},
        {"xqraid_controller_info", "A controller found, with its chip, interface and drive."},
        {"xqraid_disk_present", "1 when a disk is on the disk port."},
        {"xqraid_disk_info", "A disk with its state, model and serial number."},
        {"xqraid_disk_state_code", "State code of the disk port as the controller reports it."},
        {"xqraid_disk_size_bytes", "Capacity of the disk."},
        {"xqraid_volume_info", "A volume with its level, state and name."},
        {"xqraid_volume_state_code", "State word of the RAID port as the controller reports it."},
        {"xqraid_volume_size_bytes", "Capacity of the volume."},
        {"xqraid_volume_degraded", "1 when the volume is degraded."},
        {"xqraid_volume_rebuilding", "1 when the volume is rebuilding."},
        {"xqraid_volume_rebuilt_ratio", "Rebuilt share of the volume, 0 to 1."},
        {"xqraid_volume_rebuild_priority", "Rebuild priority level, 1 to 5 (0: not set)."},
        {"xqraid_alarm_condition", "1 when a volume of the controller is degraded or rebuilding, the condition its alarm sounds for."},
        {"xqraid_disk_health_read", "1 when the disk's SMART data or health log was read."},
        {"xqraid_smart_attribute_value", "Current normalised value of a SATA SMART attribute."},
        {"xqraid_smart_attribute_worst", "Worst normalised value of a SATA SMART attribute."},
        {"xqraid_smart_attribute_threshold", "Threshold of a SATA SMART attribute."},
        {"xqraid_smart_attribute_raw", "Raw value of a SATA SMART attribute."},
        {"xqraid_smart_attribute_at_threshold", "1 when the attribute's value is at or below its threshold."},
        {"xqraid_nvme_critical_warning", "NVMe critical warning bits (0: none)."},
        {"xqraid_nvme_temperature_celsius", "NVMe composite temperature."},
        {"xqraid_nvme_available_spare_ratio", "NVMe available spare, 0 to 1."},
        {"xqraid_nvme_available_spare_threshold_ratio", "NVMe available spare threshold, 0 to 1."},
        {"xqraid_nvme_percentage_used_ratio", "NVMe estimate of the life used, 1 at the rated endurance."},
    };
    // Values that only grow, apart from a reset or a new disk; the type tells Prometheus that
    // rate() and increase() apply. By convention their names end in _total.
    const char *kCounters[][2] = {
        {"xqraid_nvme_data_read_bytes_total", "Bytes read from the NVMe disk by the host."},
        {"xqraid_nvme_data_written_bytes_total", "Bytes written to the NVMe disk by the host."},
        {"xqraid_nvme_power_cycles_total", "NVMe power cycles."},
        {"xqraid_nvme_power_on_seconds_total", "NVMe power-on time (counted by the disk in hours)."},
        {"xqraid_nvme_unsafe_shutdowns_total", "NVMe unsafe shutdowns."},
        {"xqraid_nvme_media_errors_total", "NVMe media and data integrity errors."},
    };
    for (const auto &family : kGauges) set.Declare(family[0], "gauge", family[1]);
    for (const auto &family : kCounters) set.Declare(family[0], "counter", family[1]);
}

// Takes one snapshot and derives all samples from it, so that disks, volumes and health belong to
// the same reading. A degraded volume does not change the exit code: it is reported in the
// metrics, unlike in monitor --oneshot.
int RunMetrics(Session &session) {
    const Snapshot snapshot = TakeSnapshot(session);
    MetricSet set;
    DeclareFamilies(set);
    // Each family in kFamilies gets a sample, 0 included, so an alert on a vanished controller has
    // a value to compare and not a missing series.
    for (_XQChipType family : kFamilies) {
        int count = 0;
        for (const Found &controller : snapshot.controllers) count += controller.family == family;
        set.Add("xqraid_controllers", {{"family", FamilyName(family)}}, count);
    }
    for (const Found &controller : snapshot.controllers) AddControllerMetrics(set, controller);
    // The map's key is the pair of controller name and disk port, which become the labels.
    for (const auto &[key, health] : snapshot.health) AddHealthMetrics(set, key.first, key.second, health);
    if (session.Options().json)
        PrintJson(Json{{"metrics", set.ToJson()}});
    else
        set.Print();
    return kExitOk;
}

}  // namespace

// The command has no options of its own, so the handler captures nothing and needs no argument
// structure, unlike those of the other commands.
void AddMetricsCommand(CLI::App &app, Commands &commands) {
    CLI::App *metricsApp =
        app.add_subcommand("metrics", "Print controllers, disks, volumes and health in the Prometheus text format");
    commands.push_back({metricsApp, [](Session &s) { return RunMetrics(s); }});
}

}  // namespace xqraid
