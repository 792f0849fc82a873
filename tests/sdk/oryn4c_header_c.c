/* The SDK header compiles as C99 and its functions link from C. */
#include <stdio.h>
#include <string.h>

#include "oryn4c.h"

int main(void) {
    unsigned short words[116 * 2];
    unsigned char be[2] = {0xAB, 0xC0};
    OrynSDKWrapper* none = NULL;
    bool single = OrynSDKIsSingleFreq(none);
    int i;
    /* Each word holds the bytes AB C0, big-endian 0xABC0, which the conversion must turn into the
       12-bit value 0xABC. */
    for (i = 0; i < 116 * 2; ++i) memcpy(&words[i], be, 2);
    if (OrynSDKConvertEndian(words, 1, 116, 2, 1) != 1 || words[0] != 0xABC) {
        fprintf(stderr, "OrynSDKConvertEndian failed\n");
        return 1;
    }
    /* A null handle must read as not single-frequency with de-fly pixel -1, and Create with no out
       pointer must return 0. */
    if (single || OrynSDKGetDeFlyPixel(none) != -1 || OrynSDKCreate(NULL) != 0) {
        fprintf(stderr, "null handle results\n");
        return 1;
    }
    OrynSDKSetLogLevel(NULL, 1);
    OrynSDKDestroy(&none);
    return 0;
}
