// The posix backend's drive locks and recovery journal (posix_folders.cpp), the slots of its table that
// keep files in folders of the library's, and the drive identity they are keyed by (posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// The identity of the drive or file open as fd, as the DriveIdentity slot gives it.
bool PosixIdentityOf(int fd, XQ_DRIVE_IDENTITY *identity);

int posixTryLockDrive(void *, XQDriveHandle handle, XQDriveLock *lock, char *reason, size_t reasonSize);
void posixUnlockDrive(void *, XQDriveLock lock);
uint32_t posixDriveLockHolder(void *, XQDriveHandle handle);
bool posixJournalCreate(void *, const char *name, const void *data, uint32_t size, char *reason, size_t reasonSize);
int posixJournalRead(void *, const char *name, void *data, uint32_t capacity, uint32_t *size, char *reason,
                     size_t reasonSize);
bool posixJournalRemove(void *, const char *name, char *reason, size_t reasonSize);
void posixJournalCreateEach(void *, const char *const *names, const void *const *data, const uint32_t *sizes,
                            uint32_t count, bool *made, char *reasons, size_t reasonSize);
void posixJournalRemoveEach(void *, const char *const *names, uint32_t count, bool *removed, char *reasons,
                            size_t reasonSize);
bool posixJournalList(void *, char *names, size_t nameSize, uint32_t capacity, uint32_t *count, char *reason,
                      size_t reasonSize);
