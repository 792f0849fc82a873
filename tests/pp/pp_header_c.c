/* The public header compiles as C and the API links from a C program. */
#include <stdio.h>
#include <string.h>

#include "oryntpp.h"

/* Runs one init, configure, run, release sequence on a 16 x 8 handle from C, returns 1 at the
   first result that differs from what is expected, and returns 0 after printing the version string
   when every check holds. */
int main(void) {
    /* Both flags start at 1, so the zero checks below pass only once the calls have written them. */
    unsigned int uiSucc = 1, uiAbn = 1;
    void* pHandle;
    char cVersion[ORYNTPP_VERSION_BYTES];
    uint16_t ausDepth[16 * 8];
    PP_IMG stDepth;
    PP_DATAS stDatas;
    PP_DYNPARA stDyn;
    int i;

    pHandle = oryntppInit(&uiSucc, 16, 8, 0, 0);
    if (pHandle == NULL || uiSucc != PP_INIT_SUCCESS) {
        fprintf(stderr, "Init: handle %p, success %u\n", pHandle, uiSucc);
        return 1;
    }
    memset(&stDyn, 0, sizeof(stDyn));
    /* The memset leaves the rectangle all zero, and 7 is not one of the named levels, so the call
       must report exactly the ROI and temporal-level abnormal bits while its success value stays
       0. */
    stDyn.eTDenoiseLvl_Depth = (PP_DENOISE_LEVEL)7;
    stDyn.usValidDistMaxMM = 10000;
    oryntppSetDynamicConfig(pHandle, &stDyn, 16, 8, &uiSucc, &uiAbn, 0);
    if (uiSucc != 0 || uiAbn != (unsigned int)(PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI |
                                               PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL)) {
        fprintf(stderr, "SetDynamicConfig: success %u, abnormal %u\n", uiSucc, uiAbn);
        return 1;
    }
    for (i = 0; i < 16 * 8; ++i) ausDepth[i] = 1000;
    memset(&stDepth, 0, sizeof(stDepth));
    stDepth.eName = OIMG_NAME_DEPTH;
    stDepth.pcBuffer = (char*)ausDepth;
    stDepth.usWidth = 16;
    stDepth.usHeight = 8;
    stDepth.eInDataType = OIMG_DTYPE_UINT16;
    stDepth.eOutDataType = OIMG_DTYPE_UINT16;
    stDepth.stInfo.stDepthInfo.fUnitOfDepthMM = 1.0f;
    memset(&stDatas, 0, sizeof(stDatas));
    stDatas.pstDepth = &stDepth;
    oryntppRunPostProcess(pHandle, &stDatas, &uiSucc, &uiAbn, 0);
    /* A flat plane of 1000 with everything else off is expected to leave pixel 40 unchanged. */
    if (uiSucc != 0 || ausDepth[40] != 1000) {
        fprintf(stderr, "Run: success %u, abnormal %u, depth %u\n", uiSucc, uiAbn, ausDepth[40]);
        return 1;
    }
    oryntppRelease(&pHandle, 0);
    /* Release takes the handle's address and must set the caller's pointer to NULL. */
    if (pHandle != NULL) return 1;
    oryntppGetVersion(cVersion);
    if (strncmp(cVersion, ORYNTPP_VERSION_PREFIX, strlen(ORYNTPP_VERSION_PREFIX)) != 0) return 1;
    /* sizeof does not evaluate its operand, so the null pointer is never read; this only checks
       that a C compiler lays out stInfo in 48 bytes. */
    if (sizeof(((PP_IMG*)0)->stInfo) != 48) return 1;
    printf("%s\n", cVersion);
    return 0;
}
