/*
 * xqsim_c.h - the simulator for C programs: one process-wide simulated machine in place of the host's
 * drives, so that a program written against <xqraidapi.h> can discover and query controllers without
 * hardware and without touching a disk. The C++ interface (<xqsim/xqsim.h>) offers everything else:
 * machine descriptions, fault injection, the virtual clock and the sector trace.
 *
 * Like the library, these functions run on the caller's thread and must not overlap with each other
 * or with a library call. The program links the simulator's static library, which is C++: link with a
 * C++ compiler driver, or add the C++ runtime (the xqsim pkg-config file and the CMake target do so).
 */
#ifndef XQSIM_C_H
#define XQSIM_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the built-in default machine (drive "sim0" behind a CHIP_SATA_A controller with four disks,
 * "sim1" behind a CHIP_NVME_A controller with two, and "sim2", an ordinary disk with a GPT) and installs
 * it in place of the host's drives: from then on the library sees only these drives, and every wait of
 * the library advances a virtual clock at once. Returns the number of drives, or 0 if the machine could
 * not be built. A machine already installed by this function is replaced by a fresh one. */
uint8_t XQSimInstallDefaultMachine(void);

/* The names of the installed machine's drives, as many as XQSimInstallDefaultMachine reported, in a
 * form that XQSetCandidateDriveList takes. Null when no machine is installed. The array and the names
 * stay valid until XQSimUninstall or the next XQSimInstallDefaultMachine. */
const char *const *XQSimDriveNames(void);

/* The sector trace of the installed machine, off unless switched on: XQSimSetTraceLimit keeps a copy of
 * the newest `entries` whole sectors moved (0 switches it off again and drops what it holds), and
 * XQSimTraceLength tells how many it holds. A machine that XQSimInstallDefaultMachine builds starts with
 * the trace off, so that a program calling the library in a loop does not grow. Both do nothing (and
 * XQSimTraceLength gives 0) when no machine is installed. */
void XQSimSetTraceLimit(uint32_t entries);
uint32_t XQSimTraceLength(void);

/* Gives the host's drives back to the library and discards the simulated machine. */
void XQSimUninstall(void);

#ifdef __cplusplus
}
#endif

#endif /* XQSIM_C_H */
