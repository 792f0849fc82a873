/*
 * Allocates and frees the per-handle images: the output images the library owns (buffer type
 * OIMG_BUFFER_INNER) and the dynamic working buffers sized from the output and calibration
 * dimensions. Every allocation goes through GLB_CallocArray with the handle's uiDynBufferBytes
 * counter. A failure is logged by name and allocation goes on, so one call reports every failed
 * buffer and then returns 0. GLB_AllocateDynBuffers reads which output images exist and adds a
 * temporary for each missing amplitude, flag, confidence or point cloud output, so it needs
 * GLB_AllocateInnerOutImages to have run first. The release functions hand each pointer's address
 * to GLB_FreeArray without sizes.
 */
#include "Common/glb_buffers.h"
#include "Common/glb_log.h"

namespace NAMESPACE_CORR {

// Returns 0 without allocating when either record is missing. Otherwise it always allocates the
// parameter line, and allocates each image whose buffer type is OIMG_BUFFER_INNER.
BBOOL GLB_AllocateInnerOutImages(GLB_BUFFERS *pstGlbBuffers, const GLB_LogFile &log)
{
    GLB_FIXVAR *pstFix = pstGlbBuffers->pstGlbFixVars;
    GLB_OUTDATAS *pstOut = pstGlbBuffers->pstGlbOutDatas;
    if (pstFix == nullptr || pstOut == nullptr) return 0;
    uint32_t *puiBytes = &pstGlbBuffers->uiDynBufferBytes;
    // The product is taken in size_t because two 16-bit sizes multiplied as int could overflow.
    // For example, 640 x 480 gives 307200 pixels, which is 614400 bytes for a uint16_t image.
    const size_t n = static_cast<size_t>(pstFix->usOutWidth) * pstFix->usOutHeight;
    BBOOL bOk = 1;
    // A failure only clears bOk and logs. Later allocations still run, so the result is 0 if any
    // one buffer failed.
    auto check = [&](const void *p, const char *pcName) {
        if (p == nullptr) {
            bOk = 0;
            log.Write("    ------ pstGlbBuffers->pstGlbOutDatas->%s allocated failed\n", pcName);
        }
    };

    pstOut->pcOutParasLn = GLB_CallocArray<char>(CORR_PARALN_BYTES, puiBytes);
    check(pstOut->pcOutParasLn, "pcOutParasLn");
    if (pstFix->eOutBufferType_PointCloud == OIMG_BUFFER_INNER) {
        // Bytes per point depend on the configured point cloud type, so the image is n times that
        // size.
        pstOut->pcOutPointCloud =
            GLB_CallocArray<char>(n * GLB_PointCloudPointBytes(pstFix->eOutPointCloudType), puiBytes);
        check(pstOut->pcOutPointCloud, "pcOutPointCloud");
    }
    if (pstFix->eOutBufferType_Depth == OIMG_BUFFER_INNER) {
        pstOut->pusOutDepth = GLB_CallocArray<uint16_t>(n, puiBytes);
        check(pstOut->pusOutDepth, "pusOutDepth");
    }
    if (pstFix->eOutBufferType_Amp == OIMG_BUFFER_INNER) {
        pstOut->pusOutAmp = GLB_CallocArray<uint16_t>(n, puiBytes);
        check(pstOut->pusOutAmp, "pusOutAmp");
    }
    if (pstFix->eOutBufferType_Gray == OIMG_BUFFER_INNER) {
        pstOut->pusOutGray = GLB_CallocArray<uint16_t>(n, puiBytes);
        check(pstOut->pusOutGray, "pusOutGray");
    }
    if (pstFix->eOutBufferType_Bg == OIMG_BUFFER_INNER) {
        // One image per background of the use case, back to back, so that
        // two INNER background outputs never share memory.
        const size_t szBgNum = pstFix->ucBgNum > 1 ? 2u : 1u;
        pstOut->pusOutBg = GLB_CallocArray<uint16_t>(n * szBgNum, puiBytes);
        check(pstOut->pusOutBg, "pusOutBg");
    }
    if (pstFix->eOutBufferType_Confidence == OIMG_BUFFER_INNER) {
        pstOut->pucOutConfidence = GLB_CallocArray<uint8_t>(n, puiBytes);
        check(pstOut->pucOutConfidence, "pucOutConfidence");
    }
    if (pstFix->eOutBufferType_Flag == OIMG_BUFFER_INNER) {
        pstOut->pucOutFlag = GLB_CallocArray<FLAG_PIXEL>(n, puiBytes);
        check(pstOut->pucOutFlag, "pucOutFlag");
    }
    if (pstFix->eOutBufferType_RegRgb == OIMG_BUFFER_INNER) {
        // The registered RGB image takes three bytes per pixel.
        pstOut->pucOutRegRgb = GLB_CallocArray<uint8_t>(n * 3u, puiBytes);
        check(pstOut->pucOutRegRgb, "pucOutRegRgb");
    }
    return bOk;
}

void GLB_ReleaseInnerOutImages(GLB_OUTDATAS *pstOut)
{
    // A null record is ignored.
    if (pstOut == nullptr) return;
    // Sizes are not needed here: the handle's totals are cleared at release.
    GLB_FreeArray(&pstOut->pcOutParasLn, 0, nullptr);
    GLB_FreeArray(&pstOut->pcOutPointCloud, 0, nullptr);
    GLB_FreeArray(&pstOut->pusOutDepth, 0, nullptr);
    GLB_FreeArray(&pstOut->pusOutAmp, 0, nullptr);
    GLB_FreeArray(&pstOut->pusOutGray, 0, nullptr);
    GLB_FreeArray(&pstOut->pusOutBg, 0, nullptr);
    GLB_FreeArray(&pstOut->pucOutConfidence, 0, nullptr);
    GLB_FreeArray(&pstOut->pucOutFlag, 0, nullptr);
    GLB_FreeArray(&pstOut->pucOutRegRgb, 0, nullptr);
}

// Returns 0 early only when a record is missing or the dynamic record itself cannot be allocated.
// An existing dynamic record is reused, and its fields are overwritten.
BBOOL GLB_AllocateDynBuffers(GLB_BUFFERS *pstGlbBuffers, const GLB_LogFile &log)
{
    GLB_FIXVAR *pstFix = pstGlbBuffers->pstGlbFixVars;
    GLB_OUTDATAS *pstOut = pstGlbBuffers->pstGlbOutDatas;
    if (pstFix == nullptr || pstOut == nullptr) return 0;
    uint32_t *puiBytes = &pstGlbBuffers->uiDynBufferBytes;
    BBOOL bOk = 1;

    if (pstGlbBuffers->pstGlbDynBuffers == nullptr) {
        pstGlbBuffers->pstGlbDynBuffers = GLB_CallocArray<GLB_DYN_BUFFERS>(1, puiBytes);
        if (pstGlbBuffers->pstGlbDynBuffers == nullptr) {
            log.Write("    ------ pstGlbBuffers->pstDynBuffers allocated failed\n");
            return 0;
        }
    }
    GLB_DYN_BUFFERS *pstDyn = pstGlbBuffers->pstGlbDynBuffers;
    const size_t n = static_cast<size_t>(pstFix->usOutWidth) * pstFix->usOutHeight;
    // The frequency count is clamped to CORR_MAX_MOD_FREQS so that every per-frequency array index
    // stays in range.
    const int iFreqs = pstFix->ucModFreqsNum > CORR_MAX_MOD_FREQS ? CORR_MAX_MOD_FREQS : pstFix->ucModFreqsNum;
    // Calibration sizes count only when the parameters loaded and both dimensions are positive.
    // Otherwise they are 0, and the calibration-sized buffers are skipped.
    const bool bCali = pstFix->bLoadCaliParasSuccFlag == 1 && pstFix->stCaliSensorStatus.usCaliWidth > 0 &&
                       pstFix->stCaliSensorStatus.usCaliHeight > 0;
    const size_t szCaliW = bCali ? pstFix->stCaliSensorStatus.usCaliWidth : 0u;
    const size_t szCaliH = bCali ? pstFix->stCaliSensorStatus.usCaliHeight : 0u;

    // A non-negative iIndex logs the array slot, for example piDepths[1]; -1 logs the plain field
    // name.
    auto check = [&](const void *p, const char *pcName, int iIndex) {
        if (p != nullptr) return;
        bOk = 0;
        if (iIndex >= 0) {
            log.Write("    ------ pstGlbBuffers->pstDynBuffers->%s[%d] allocated failed\n", pcName, iIndex);
        } else {
            log.Write("    ------ pstGlbBuffers->pstDynBuffers->%s allocated failed\n", pcName);
        }
    };

    for (int f = 0; f < iFreqs; ++f) {
        pstDyn->piDepths[f] = GLB_CallocArray<int32_t>(n, puiBytes);
        check(pstDyn->piDepths[f], "piDepths", f);
    }
    // The fusion and median buffers are allocated only with two or more frequencies.
    if (iFreqs >= 2) {
        pstDyn->piDepthFusion = GLB_CallocArray<int32_t>(n, puiBytes);
        check(pstDyn->piDepthFusion, "piDepthFusion", -1);
        // The median image has a one-pixel border on every side, so 640 x 480 needs 642 x 482 =
        // 309444 entries.
        const size_t szExpand =
            (static_cast<size_t>(pstFix->usOutWidth) + 2) * (static_cast<size_t>(pstFix->usOutHeight) + 2);
        pstDyn->piMedianExpandImg = GLB_CallocArray<int32_t>(szExpand, puiBytes);
        check(pstDyn->piMedianExpandImg, "piMedianExpandImg", -1);
    }
    for (int f = 0; f < iFreqs; ++f) {
        pstDyn->pusAmps[f] = GLB_CallocArray<uint16_t>(n, puiBytes);
        check(pstDyn->pusAmps[f], "pusAmps", f);
    }
    // The amplitude, flag and confidence temporaries exist only when the matching output image is
    // absent.
    if (pstOut->pusOutAmp == nullptr) {
        pstDyn->pusAmpTemp = GLB_CallocArray<uint16_t>(n, puiBytes);
        check(pstDyn->pusAmpTemp, "pusAmpTemp", -1);
    }
    for (int f = 0; f < iFreqs; ++f) {
        pstDyn->pucFlags[f] = GLB_CallocArray<FLAG_PIXEL>(n, puiBytes);
        check(pstDyn->pucFlags[f], "pucFlags", f);
    }
    if (pstOut->pucOutFlag == nullptr) {
        pstDyn->pucFlagTemp = GLB_CallocArray<FLAG_PIXEL>(n, puiBytes);
        check(pstDyn->pucFlagTemp, "pucFlagTemp", -1);
    }
    if (pstOut->pucOutConfidence == nullptr) {
        pstDyn->pucConfidenceTemp = GLB_CallocArray<uint8_t>(n, puiBytes);
        check(pstDyn->pucConfidenceTemp, "pucConfidenceTemp", -1);
    }
    // A point cloud temporary is needed only when there is no output point cloud and point cloud
    // calculation is enabled.
    if (pstOut->pcOutPointCloud == nullptr && pstFix->ucEnableCalcPointCloud == 1) {
        pstDyn->pcPointCloudTemp =
            GLB_CallocArray<char>(n * GLB_PointCloudPointBytes(pstFix->eOutPointCloudType), puiBytes);
        check(pstDyn->pcPointCloudTemp, "pcPointCloudTemp", -1);
    }
    if (bCali) {
        pstDyn->piXMapLUTOfCaliWidth = GLB_CallocArray<int>(szCaliW, puiBytes);
        check(pstDyn->piXMapLUTOfCaliWidth, "piXMapLUTOfCaliWidth", -1);
        pstDyn->piXMapLUTTempOfCaliWidth = GLB_CallocArray<int>(szCaliW, puiBytes);
        check(pstDyn->piXMapLUTTempOfCaliWidth, "piXMapLUTTempOfCaliWidth", -1);
        pstDyn->piYMapLUTOfCaliHeight = GLB_CallocArray<int>(szCaliH, puiBytes);
        check(pstDyn->piYMapLUTOfCaliHeight, "piYMapLUTOfCaliHeight", -1);
        pstDyn->piYMapLUTTempOfCaliHeight = GLB_CallocArray<int>(szCaliH, puiBytes);
        check(pstDyn->piYMapLUTTempOfCaliHeight, "piYMapLUTTempOfCaliHeight", -1);
    }

    // Lens working image: borrow the first working image of n x 2 bytes or
    // more; only without one is it allocated (and then freed with the record).
    pstDyn->bAllocate_LENTempImg = 0;
    // The lens image is borrowed in this order: the point cloud temporary, the first amplitude
    // image (exactly n uint16_t), then the first depth image (n int32_t). Each of these is at
    // least n x 2 bytes.
    if (pstDyn->pcPointCloudTemp != nullptr) {
        pstDyn->pusLENTempImg = reinterpret_cast<uint16_t *>(pstDyn->pcPointCloudTemp);
    } else if (pstDyn->pusAmps[0] != nullptr) {
        pstDyn->pusLENTempImg = pstDyn->pusAmps[0];
    } else if (pstDyn->piDepths[0] != nullptr) {
        pstDyn->pusLENTempImg = reinterpret_cast<uint16_t *>(pstDyn->piDepths[0]);
    } else {
        pstDyn->pusLENTempImg = GLB_CallocArray<uint16_t>(n, puiBytes);
        check(pstDyn->pusLENTempImg, "pusLENTempImg", -1);
        // The flag records ownership, so release frees the lens image only when it was allocated
        // here and never when it is borrowed.
        pstDyn->bAllocate_LENTempImg = pstDyn->pusLENTempImg != nullptr ? 1 : 0;
    }
    if (bCali) {
        for (int i = 0; i < 2; ++i) {
            pstDyn->pfLENTempArrayOfCaliWidth[i] = GLB_CallocArray<float>(szCaliW, puiBytes);
            check(pstDyn->pfLENTempArrayOfCaliWidth[i], "pfLENTempArrayOfCaliWidth", i);
            pstDyn->pfLENTempArrayOfCaliHeight[i] = GLB_CallocArray<float>(szCaliH, puiBytes);
            check(pstDyn->pfLENTempArrayOfCaliHeight[i], "pfLENTempArrayOfCaliHeight", i);
        }
    }
    // Without calibration the FPPN tables take the maximum image width and height.
    const size_t szFppnW = bCali ? szCaliW : static_cast<size_t>(CORR_MAX_IMG_WIDTH);
    const size_t szFppnH = bCali ? szCaliH : static_cast<size_t>(CORR_MAX_IMG_HEIGHT);
    for (int f = 0; f < iFreqs; ++f) {
        pstDyn->piFPPNX2LUTOfCaliWidth[f] = GLB_CallocArray<int>(szFppnW, puiBytes);
        check(pstDyn->piFPPNX2LUTOfCaliWidth[f], "piFPPNX2LUTOfCaliWidth", f);
        pstDyn->piFPPNX3LUTOfCaliWidth[f] = GLB_CallocArray<int>(szFppnW, puiBytes);
        check(pstDyn->piFPPNX3LUTOfCaliWidth[f], "piFPPNX3LUTOfCaliWidth", f);
        pstDyn->piFPPNY2LUTOfCaliHeight[f] = GLB_CallocArray<int>(szFppnH, puiBytes);
        check(pstDyn->piFPPNY2LUTOfCaliHeight[f], "piFPPNY2LUTOfCaliHeight", f);
        pstDyn->piFPPNY3LUTOfCaliHeight[f] = GLB_CallocArray<int>(szFppnH, puiBytes);
        check(pstDyn->piFPPNY3LUTOfCaliHeight[f], "piFPPNY3LUTOfCaliHeight", f);
    }
    // The coordinate map, the zero image and the ten-entry wiggling table are allocated whatever
    // the configuration.
    pstDyn->piOut2PhaseCoorMap = GLB_CallocArray<int>(n, puiBytes);
    check(pstDyn->piOut2PhaseCoorMap, "piOut2PhaseCoorMap", -1);
    pstDyn->piZeroImg = GLB_CallocArray<int>(n, puiBytes);
    check(pstDyn->piZeroImg, "piZeroImg", -1);
    pstDyn->piZeroWigLUT = GLB_CallocArray<int>(10, puiBytes);
    check(pstDyn->piZeroWigLUT, "piZeroWigLUT", -1);
    return bOk;
}

// Does nothing when the handle or the record is null.
void GLB_ReleaseDynBuffers(GLB_DYN_BUFFERS **ppstDyn)
{
    if (ppstDyn == nullptr || *ppstDyn == nullptr) return;
    GLB_DYN_BUFFERS *pstDyn = *ppstDyn;
    // All CORR_MAX_MOD_FREQS slots are visited, not only the configured count, so slots never
    // allocated are passed to GLB_FreeArray as well.
    for (int f = 0; f < CORR_MAX_MOD_FREQS; ++f) {
        GLB_FreeArray(&pstDyn->piDepths[f], 0, nullptr);
        GLB_FreeArray(&pstDyn->pusAmps[f], 0, nullptr);
        GLB_FreeArray(&pstDyn->pucFlags[f], 0, nullptr);
        GLB_FreeArray(&pstDyn->piFPPNX2LUTOfCaliWidth[f], 0, nullptr);
        GLB_FreeArray(&pstDyn->piFPPNX3LUTOfCaliWidth[f], 0, nullptr);
        GLB_FreeArray(&pstDyn->piFPPNY2LUTOfCaliHeight[f], 0, nullptr);
        GLB_FreeArray(&pstDyn->piFPPNY3LUTOfCaliHeight[f], 0, nullptr);
    }
    GLB_FreeArray(&pstDyn->piDepthFusion, 0, nullptr);
    GLB_FreeArray(&pstDyn->piMedianExpandImg, 0, nullptr);
    GLB_FreeArray(&pstDyn->pusAmpTemp, 0, nullptr);
    GLB_FreeArray(&pstDyn->pucFlagTemp, 0, nullptr);
    GLB_FreeArray(&pstDyn->pucConfidenceTemp, 0, nullptr);
    GLB_FreeArray(&pstDyn->pcPointCloudTemp, 0, nullptr);
    GLB_FreeArray(&pstDyn->piXMapLUTOfCaliWidth, 0, nullptr);
    GLB_FreeArray(&pstDyn->piXMapLUTTempOfCaliWidth, 0, nullptr);
    GLB_FreeArray(&pstDyn->piYMapLUTOfCaliHeight, 0, nullptr);
    GLB_FreeArray(&pstDyn->piYMapLUTTempOfCaliHeight, 0, nullptr);
    if (pstDyn->bAllocate_LENTempImg == 1) {
        GLB_FreeArray(&pstDyn->pusLENTempImg, 0, nullptr);
    }
    // The pointer is cleared even when it was borrowed, so the record never keeps an address into
    // a buffer freed above.
    pstDyn->pusLENTempImg = nullptr;
    for (int i = 0; i < 2; ++i) {
        GLB_FreeArray(&pstDyn->pfLENTempArrayOfCaliWidth[i], 0, nullptr);
        GLB_FreeArray(&pstDyn->pfLENTempArrayOfCaliHeight[i], 0, nullptr);
    }
    GLB_FreeArray(&pstDyn->piOut2PhaseCoorMap, 0, nullptr);
    GLB_FreeArray(&pstDyn->piZeroImg, 0, nullptr);
    GLB_FreeArray(&pstDyn->piZeroWigLUT, 0, nullptr);
    // The record itself is freed last, because every field freed above is read through it.
    GLB_FreeArray(ppstDyn, 1, nullptr);
}

}  // namespace NAMESPACE_CORR
