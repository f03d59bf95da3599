// What the simulated controller shows an administrator standing next to it: the LED of each disk port
// and the alarm.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace xqsim {

// The light command covers six LED bytes, one more than the controller has disk ports.
inline constexpr size_t kLedPortCount = 6;
// The LED value that puts a port into the identify state. Every other value is the controller's own
// (normal, activity, fault, rebuild ...) and opaque to the library.
inline constexpr uint8_t kLedIdentify = 0x0A;

struct PortLeds {
    std::array<uint8_t, kLedPortCount> values{};
    bool Identifying(size_t port) const { return values[port] == kLedIdentify; }
};

// The alarm sounds when a volume degrades; a mute silences it until the next degradation.
struct Alarm {
    bool sounding = false;
    bool muted = false;
    uint32_t mutes = 0;  // mute commands received
    bool Audible() const { return sounding && !muted; }
};

}  // namespace xqsim
