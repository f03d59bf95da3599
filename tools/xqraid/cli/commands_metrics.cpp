// metrics: the snapshot's metrics in the Prometheus text exposition format, for node_exporter's
// textfile collector.
#include <cstdio>

#include "commands.h"
#include "metrics.h"

namespace xqraid {

namespace {

int RunMetrics(Session &session, const Printer &printer) {
    const Snapshot snapshot = TakeSnapshot(session);
    session.FailOnJournalFailure();
    const MetricSet set = SnapshotMetrics(snapshot);
    printer.Show({Json{{"metrics", set.ToJson()}}, [&set] { std::fputs(set.Text().c_str(), stdout); }});
    return kExitOk;
}

}  // namespace

void AddMetricsCommand(CLI::App &app, Commands &commands) {
    CLI::App *metricsApp =
        app.add_subcommand("metrics", "Print controllers, disks, volumes and health in the Prometheus text format");
    commands.push_back({metricsApp, [](Session &s, const Printer &p) { return RunMetrics(s, p); }});
}

}  // namespace xqraid
