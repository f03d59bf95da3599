// The changes to a controller's lights and its alarm: an identify of disk ports for a while, the
// identify LEDs lit or put back, the alarm muted.
#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "changes.h"
#include "names.h"

namespace xqraid {

// The library saves the LED values when an identify begins and writes them back when it ends, but it
// keeps them in the memory of the process; another process that ended the identify would write values
// it never saved (0 on every port, a failed disk's fault LED among them). So the identify lasts in this
// process, for the seconds asked or until stopped, and this process puts back what it saved.
Json IdentifyFor(Session &session, const std::string &name, const std::vector<std::string> &texts, double seconds,
                 const IdentifySteps &steps) {
    std::vector<uint8_t> ports;
    for (const std::string &text : texts) {
        const uint8_t port = DiskPortArgument(text);
        if (std::find(ports.begin(), ports.end(), port) != ports.end())
            Fail(kExitUsage, fmt::format("disk port {}: named twice", port));
        ports.push_back(port);
    }
    if (ports.empty()) Fail(kExitUsage, "identify: name the disk ports to light");
    if (seconds < 0) Fail(kExitUsage, "--seconds: must be 0 (until interrupted) or more");
    if (steps.checked) steps.checked();
    const Found controller = session.Resolve(name);
    const std::string what = fmt::format("identify disk port{} {} of {}", ports.size() == 1 ? "" : "s",
                                         fmt::join(ports, ","), controller.Name());
    session.Check(XQIdentifyDisk(controller.index, ports.data(), static_cast<uint8_t>(ports.size()), true), what);
    if (steps.lit) steps.lit(what);
    auto stopped = [&] { return steps.stop && steps.stop(); };
    // A duration is waited on the simulator's clock where there is one; an identify until interrupted
    // waits for a person, on the host's clock.
    double waited = 0;
    while (!stopped() && (seconds == 0 || waited < seconds)) {
        const double step = seconds == 0 ? 0.2 : std::min(0.2, seconds - waited);
        if (seconds == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        else
            session.Pause(step);
        waited += step;
    }
    session.Check(XQIdentifyDisk(controller.index, ports.data(), static_cast<uint8_t>(ports.size()), false),
                  fmt::format("put back the LEDs of {}", controller.Name()));
    session.SaveState();
    return Json{{"controller", controller.Name()},
                {"ports", ports},
                {"seconds", waited},
                {"interrupted", stopped()},
                {"restored", true}};
}

Json LightDisks(Session &session, const std::string &name, const std::vector<uint8_t> &ports, bool on) {
    const Found controller = session.Resolve(name);
    session.Check(XQIdentifyDisk(controller.index, ports.data(), static_cast<uint8_t>(ports.size()), on),
                  fmt::format("{} the LEDs of disk port{} {} of {}", on ? "light" : "put back",
                              ports.size() == 1 ? "" : "s", fmt::join(ports, ","), controller.Name()));
    session.SaveState();
    return Json{{"controller", controller.Name()}, {"ports", ports}, {"lit", on}};
}

Json MuteAlarm(Session &session, const std::string &name) {
    const Found controller = session.Resolve(name);
    session.Check(XQSetAlarmMute(controller.index), fmt::format("mute the alarm of {}", controller.Name()));
    session.SaveState();
    return Json{{"controller", controller.Name()}, {"alarm", "muted"}};
}

}  // namespace xqraid
