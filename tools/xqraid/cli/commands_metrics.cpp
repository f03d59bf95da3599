// metrics: the snapshot's metrics in the Prometheus text exposition format, for node_exporter's
// textfile collector and windows_exporter's: printed, or with --textfile DIR written to DIR/xqraid.prom
// as such a collector takes a file: under a temporary name (which it does not read) and renamed in
// place, so that it never reads half a file.
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "commands.h"
#include "host.h"
#include "metrics.h"

namespace xqraid {

namespace {

// The file's name in the collector's folder; the collector reads the files ending in .prom only.
constexpr const char *kTextfileName = "xqraid.prom";

int RunMetrics(Session &session, const Printer &printer, const std::string &textfile) {
    if (!textfile.empty() && session.Options().json)
        Fail(kExitUsage, "metrics: --textfile writes the text format; leave out --json");
    if (!textfile.empty() && host::Look(textfile).kind != host::Kind::Folder)
        Fail(kExitUsage, fmt::format("metrics --textfile {}: not a folder", textfile));
    const Snapshot snapshot = TakeSnapshot(session);
    session.FailOnJournalFailure();
    const MetricSet set = SnapshotMetrics(snapshot);
    if (!textfile.empty()) {
        const bool separated = textfile.back() == '/' || textfile.back() == '\\';
        const std::string path = textfile + (separated ? "" : "/") + kTextfileName;
        std::string reason;
        if (!host::WriteFileReplacing(path, set.Text(), &reason))
            Fail(kExitFailed, fmt::format("metrics --textfile {}: {}", textfile, reason));
        return kExitOk;
    }
    printer.Show({Json{{"metrics", set.ToJson()}}, [&set] { std::fputs(set.Text().c_str(), stdout); }});
    return kExitOk;
}

}  // namespace

void AddMetricsCommand(CLI::App &app, Commands &commands) {
    CLI::App *metricsApp =
        app.add_subcommand("metrics", "Print controllers, disks, volumes and health in the Prometheus text format");
    auto textfile = std::make_shared<std::string>();
    metricsApp
        ->add_option("--textfile", *textfile,
                     "Write them to DIR/xqraid.prom for a textfile collector (node_exporter's, windows_exporter's), "
                     "renamed in place from a temporary name")
        ->type_name("DIR");
    commands.push_back({metricsApp, [textfile](Session &s, const Printer &p) { return RunMetrics(s, p, *textfile); }});
}

}  // namespace xqraid
