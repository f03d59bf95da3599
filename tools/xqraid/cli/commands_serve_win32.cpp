// serve on Windows: the service's connection layer and its HTTP parts are Linux's, so the subcommand
// is there to say so, whatever options it is given.
#include "commands.h"

namespace xqraid {

void AddServeCommand(CLI::App &app, Commands &commands) {
    CLI::App *serveApp = app.add_subcommand(
        "serve", "Serve metrics, a JSON API, monitor events and a page over HTTP (not available on Windows)");
    serveApp->allow_extras();
    commands.push_back({serveApp, [](Session &) -> int {
                            Fail(kExitUsage, "serve: not available on Windows (use xqraid metrics --textfile DIR "
                                             "with windows_exporter's textfile collector)");
                        }});
}

}  // namespace xqraid
