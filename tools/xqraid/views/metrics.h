// The metrics of a snapshot: controllers, disks, volumes, rebuild progress, disk health and the alarm
// condition, as samples of metric families in the Prometheus text exposition format (the metrics
// command prints them once, the service serves them on every scrape).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "output.h"
#include "snapshot.h"

namespace xqraid {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Metric families in the order first declared; every sample of a family is printed together, as the
// format requires.
class MetricSet {
public:
    void Declare(const std::string &name, const std::string &type, const std::string &help);
    void Add(const std::string &name, const Labels &labels, double value);
    // The text exposition format; families without a sample are left out.
    std::string Text() const;
    // [{"name", "labels": {...}, "value"}]
    Json ToJson() const;

private:
    struct Family {
        std::string type, help;
        std::vector<std::pair<Labels, double>> samples;
    };
    std::vector<std::string> m_Order;
    std::map<std::string, Family> m_Families;
};

// Seconds left of each rebuild under way, by controller name and RAID port.
using RebuildTimes = std::map<std::pair<std::string, uint8_t>, double>;

// Every family of the tool declared, and the snapshot's samples added; with rebuildLeft (the service,
// which measures the pace of each rebuild over its readings) the time left of each rebuild it knows.
MetricSet SnapshotMetrics(const Snapshot &snapshot, const RebuildTimes *rebuildLeft = nullptr);

}  // namespace xqraid
