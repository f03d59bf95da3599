/* A C11 program that sees only the public header and links the library. */
#include <stdio.h>
#include <string.h>

#include <xqraidapi.h>

/* A C callback of the log: counts the error lines it receives. */
static void CountErrors(uint8_t level, const char *message, void *context) {
    if (level == XQ_LOG_ERROR && message != NULL && message[0] != '\0') ++*(int *)context;
}

int main(void) {
    char version[16];
    memset(version, 0x7E, sizeof(version));
    XQGetSDKVersion(version);
    if (strcmp(version, "v0.0.0.32") != 0 || version[10] != 0x7E) {
        printf("0 passed, 1 failed: version text is \"%.10s\"\n", version);
        return 1;
    }
    if (Level2CountSATA(3) != 4096 || Count2LevelNVMe(0xC000) != 4) {
        printf("1 passed, 1 failed: level conversions\n");
        return 1;
    }
    int errors = 0;
    XQSetLogCallback(CountErrors, &errors, XQ_LOG_ALL);
    XQGetSDKVersion(NULL);
    XQSetLogCallback(NULL, NULL, 0);
    XQGetSDKVersion(NULL);
    if (errors != 1) {
        printf("2 passed, 1 failed: %d error lines for one null version buffer\n", errors);
        return 1;
    }
    {
        /* The progress is plain 8-bit data to a C caller, and the getter copies the same value. */
        uint8_t progress = 0xEE;
        if (sizeof(g_UpgradePercentage) != 1 || XQGetUpgradeFirmwarePercentage(&progress) != 1 ||
            progress != g_UpgradePercentage) {
            printf("3 passed, 1 failed: upgrade progress\n");
            return 1;
        }
    }
    printf("4 passed, 0 failed\n");
    return 0;
}
