// The posix backend's transfers of several drives at once (posix_transfers.cpp): on Linux through an
// io_uring of the calling thread, set up and driven by plain system calls, so that the transfers of
// a round wait for the kernel together and no thread is started; elsewhere, or where the kernel
// refuses a ring, one after another.
#pragma once

#include <cstdint>

#include "platform.h"

// Makes the transfers at once where the host allows it; a transfer the ring cannot take (none, or one
// the kernel interrupted) is made by one, which moves it as the backend's Read or Write does.
void PosixTransfers(XQ_TRANSFER *transfers, uint32_t count, void (*one)(XQ_TRANSFER *transfer));

// Syncs the files at once where the host allows it (their syncs wait for the disk together), else one
// after another; errors[i] receives 0, or the errno of the sync of fds[i] that failed.
void PosixSyncEach(const int *fds, uint32_t count, int *errors);
