// Everything of the simulator in one include.
#pragma once

#include "firmware.h"
#include "partition_table.h"
#include "sector_store.h"
#include "sim_platform.h"

#if __has_include("controller.h")
#include "controller.h"
#endif
#if __has_include("machine.h")
#include "machine.h"
#endif
