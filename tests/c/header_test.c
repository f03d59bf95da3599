/* A C11 program that sees only the public header and links the library. */
#include <stdio.h>
#include <string.h>

#include <xqraidapi.h>

int main(void) {
    char version[16];
    memset(version, 0x7E, sizeof(version));
    XQGetSDKVersion(version);
    if (strcmp(version, "v0.0.0.32") != 0 || version[10] != 0x7E) {
        printf("1 failed: version text is \"%.10s\"\n", version);
        return 1;
    }
    if (Level2CountSATA(3) != 4096 || Count2LevelNVMe(0xC000) != 4) {
        printf("0 passed, 1 failed: level conversions\n");
        return 1;
    }
    printf("2 passed, 0 failed\n");
    return 0;
}
