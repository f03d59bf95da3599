/* An application's view of the installed library: a C program that includes <xqraidapi.h>, links the
 * installed library and runs discovery and port queries against the in-process simulator. It checks
 * what the simulator's default machine holds, so that a library that installs but does not work (a
 * wrong header, a stale library, a broken simulator link) fails here. */
#include <stdio.h>
#include <string.h>

#include <xqraidapi.h>
#include <xqsim/xqsim_c.h>

static int failures = 0;

static void Check(int condition, const char *what) {
    if (!condition) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

/* Discovers one chip family and returns the index of the one controller expected, or -1. */
static int DiscoverOne(_XQChipType family, _XQInterfaceType interfaceType, const char *driveName) {
    _CONTROLLER controllers[8];
    int found = -1;
    memset(controllers, 0, sizeof(controllers));
    XQSetChipType(family);
    Check(XQGetControllerList(controllers) == 1, "discovery finds one controller of the family");
    for (int i = 0; i < 8; ++i) {
        if (controllers[i].UsedFlag != 1) continue;
        Check(controllers[i].InterfaceType == interfaceType, "the controller's interface type");
        Check(strcmp(controllers[i].DriveName, driveName) == 0, "the controller's drive name");
        found = i;
    }
    return found;
}

int main(void) {
    char version[16];
    XQGetSDKVersion(version);
    Check(strcmp(version, "v0.0.0.32") == 0, "version text");

    const uint8_t count = XQSimInstallDefaultMachine();
    Check(count == 3, "the default machine has three drives");
    if (count == 0) return 1;
    /* Discovery sees the simulated drives only, and only these names. */
    Check(XQSetCandidateDriveList(XQSimDriveNames(), count) == 1, "narrowing discovery to the simulated drives");
    XQInitAPISettings();

    const int sata = DiscoverOne(CHIP_SATA_A, INTERFACE_SATA, "sim0");
    if (sata >= 0) {
        _DISK_PORT port;
        memset(&port, 0, sizeof(port));
        Check(XQGetDiskPortInfo((uint8_t)sata, 0, &port) == 1, "SATA disk port 0 is read");
        Check(strncmp(port.ModelNumber, "XQSIM SATA SSD 1TB", 18) == 0, "SATA disk port 0 model text");
        Check(port.FirmwareRevision[8] == '\0', "the firmware revision is zero-terminated");
        Check(XQGetDiskPortInfo((uint8_t)sata, 5, &port) == 0, "disk port 5 is refused");
        _RAID_PORT volume;
        memset(&volume, 0, sizeof(volume));
        Check(XQGetRAIDPortInfo((uint8_t)sata, 0, &volume) == 1, "RAID port 0 is read");
        Check(volume.RAIDLevel == 1, "RAID port 0 holds the RAID 1 volume");
    }

    const int nvme = DiscoverOne(CHIP_NVME_A, INTERFACE_NVME, "sim1");
    if (nvme >= 0) {
        _FIRMWARE_INFO info;
        Check(XQGetFirmwareInfo((uint8_t)nvme, &info) == 1, "NVMe firmware information is read");
    }
    Check(XQGetFirmwareInfo(8, NULL) == 0, "index 8 is refused");

    XQSimUninstall();
    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("simulated discovery through the installed library: SATA controller %d, NVMe controller %d\n", sata, nvme);
    return 0;
}
