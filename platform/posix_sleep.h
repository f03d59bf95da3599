// The posix backend's sleep, with the host's sleep call as an argument, so that a test can see the
// calling thread's timer slack while it sleeps and the intervals it asks for after an interruption.
#pragma once

#include <cstdint>
#include <ctime>

#include <xqraidapi.h>

// Sleeps for the whole interval through nap (nanosleep's contract), resuming with the remainder
// whenever a signal interrupts it; for the sleep's duration the calling thread's timer slack is 1 us
// (on Linux), and afterwards the slack it had is put back.
XQRAIDAPI void PosixSleep(uint64_t seconds, uint32_t nanoseconds,
                          int (*nap)(const struct timespec *request, struct timespec *remaining));
