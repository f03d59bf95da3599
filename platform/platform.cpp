#include "platform.h"

namespace {
const XQ_PLATFORM *g_Platform = nullptr;
}

void InstallPlatform(const XQ_PLATFORM *platform) { g_Platform = platform; }

const XQ_PLATFORM *CurrentPlatform() { return g_Platform != nullptr ? g_Platform : HostPlatform(); }
