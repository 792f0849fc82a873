/**
 * @file oryntpp.h
 * @brief C interface of the ToF post-processing library in liboryn4c.
 *
 * The post-processing library runs after the correction library on every
 * depth frame, in place on the caller's images: temporal and spatial
 * denoising of depth and gray, removal of flying pixels and outliers,
 * confidence, valid-distance limiting, point cloud, depth encoding and gray
 * mapping.
 *
 * Calling order: oryntppInit once for an image size; oryntppSetDynamicConfig
 * before the first frame and whenever a parameter changes; then
 * oryntppRunPostProcess once per frame; oryntppRelease at the end. A handle
 * is used by one thread at a time.
 *
 * Every call that takes a success word and an abnormal word clears both and
 * ORs bits into them. A non-zero success word means the call failed. Log
 * switches enable their text log file (in the working directory) only when
 * they equal 1.
 *
 * Usable from C and C++; in C++ the types live in namespace NAMESPACE_PP
 * (the shared small types of oryntcorr_types.h are brought in) and the
 * functions keep their unmangled C names.
 */
#ifndef ORYNTPP_H
#define ORYNTPP_H

#include "oryntcorr_types.h"

#if defined(__GNUC__)
#define ORYNTPP_API __attribute__((visibility("default")))
#else
#define ORYNTPP_API
#endif

#ifdef __cplusplus
namespace NAMESPACE_PP {
using NAMESPACE_CORR::BBOOL;
using NAMESPACE_CORR::DEPTH_VALUE_TYPE;
using NAMESPACE_CORR::FLAG_PIXEL;
using NAMESPACE_CORR::OUT_IMAGE_DATA_TYPE;
using NAMESPACE_CORR::OUT_IMAGE_NAME;
using NAMESPACE_CORR::POINTCLOUD_DATA_TYPE;
using NAMESPACE_CORR::RECT16S;
extern "C" {
#endif

/** Version text prefix; the build date follows as YYMMDD. */
#define ORYNTPP_VERSION_PREFIX "orynalib_TofPostProc_V2.0.5.3_"
/** Room a caller provides for oryntppGetVersion (text and terminating zero). */
#define ORYNTPP_VERSION_BYTES 64
/** Largest image size oryntppInit accepts. */
#define ORYNTPP_MAX_IMG_WIDTH 640
#define ORYNTPP_MAX_IMG_HEIGHT 480
/** Bytes of the parameter line cleared every frame. */
#define ORYNTPP_PARALN_BYTES 116

typedef enum ORYNTCORR_ENUM_BASE {
    PP_DENOISE_LEVEL_0 = 0, /**< off */
    PP_DENOISE_LEVEL_1 = 1,
    PP_DENOISE_LEVEL_2 = 2,
    PP_DENOISE_LEVEL_3 = 3,
    PP_DENOISE_LEVEL_4 = 4,
    PP_DENOISE_LEVEL_5 = 5
} PP_DENOISE_LEVEL;

/** Temporal methods: median over the last frames, recursive blend. */
typedef enum ORYNTCORR_ENUM_BASE { PP_TDENOISE_METHOD_MF = 0, PP_TDENOISE_METHOD_FIR = 1 } PP_TDENOISE_METHOD;

/** Spatial methods: median, bilateral, non-local means. */
typedef enum ORYNTCORR_ENUM_BASE {
    PP_SDENOISE_METHOD_MF = 0,
    PP_SDENOISE_METHOD_BF = 1,
    PP_SDENOISE_METHOD_NLM = 2
} PP_SDENOISE_METHOD;

/** Success word of SetDynamicConfig and RunPostProcess. */
typedef enum ORYNTCORR_ENUM_BASE {
    PP_ARITH_SUCCESS = 0,
    PP_ARITH_FAIL_INVALID_OUTER_BUFFER = 1,
    PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE = 2,
    PP_ARITH_FAIL_OUTER_BUFFER_CHANGED = 4,
    PP_ARITH_FAIL_INVALID_GLB_FIXVAR_BUFFER = 8,
    PP_ARITH_FAIL_NOT_INITIALIZED = 16,
    PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER = 32,
    PP_ARITH_FAIL_CALC_POINTCLOUD = 64,
    PP_ARITH_FAIL_ALLOCATE_DYN_BUFFER = 128,
    PP_ARITH_FAIL_INVALID_GRAY_MAPPING = 256
} PP_ARTIH_SUCCESS_FLAG;

/** Abnormal word: processing went on with a corrected value or a skipped step. */
typedef enum ORYNTCORR_ENUM_BASE {
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER = 1,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ROI = 2,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_LVL = 4,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_LVL = 8,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_TDENOISE_METHOD = 16,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_SDENOISE_METHOD = 32,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_LVL = 64,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_DEFLYPIXEL_STYLE = 128,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_DEHOLES = 256,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_REPAIR_LOWCONF_TSH = 512, /**< declared; not raised */
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIALI = 1024,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_ENABLE_ANTIMCI = 2048,
    PP_ARITH_ABNORMAL_INVALID_DYNPARA_VALID_DIST_MIN_MAX_MM = 4096,
    PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH = 8192,
    PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY = 16384,
    PP_ARITH_ABNORMAL_FAIL_MALLOC = 32768,
    PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT = 65536,
    PP_ARITH_ABNORMAL_CALC_CONFIDENCE = 131072
} PP_ARITH_ABNORMAL_FLAG;

/** Success word of oryntppInit. */
typedef enum ORYNTCORR_ENUM_BASE {
    PP_INIT_SUCCESS = 0,
    PP_INIT_FAIL_GLB_BUFFER_SIZE_CALC_ERROR = 1,
    PP_INIT_FAIL_GLB_BUFFER_ALLOCATE = 2,
    PP_INIT_FAIL_INVALID_FIXPARA_POINTER = 4,
    PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH = 8,   /**< width outside 1 ... 640 */
    PP_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT = 16, /**< height outside 1 ... 480 */
    PP_INIT_FAIL_INVALID_PARA_OUT_IMG_WIDTH = 32,
    PP_INIT_FAIL_INVALID_PARA_OUT_IMG_HEIGHT = 64,
    PP_INIT_FAIL_MODULE_INIT_PRECALC = 128,
    PP_INIT_ABNORMAL_INVALID_COOR_MAP = 256
} PP_ARITH_INIT_SUCCESS_FLAG;

/** Dynamic parameters; the library validates a private copy. Defaults in
 *  brackets (what a null record gives). */
typedef struct PostProc_DynamicControlParameters {
    int16_t sXL, sYT, sXR, sYB;               /**< processing rectangle, corners in any order [whole image] */
    uint8_t ucEnableOutPointCloud;            /**< [0] */
    PP_DENOISE_LEVEL eTDenoiseLvl_Depth;      /**< [3] */
    PP_DENOISE_LEVEL eSDenoiseLvl_Depth;      /**< [3] */
    PP_TDENOISE_METHOD eTDenoiseMethod_Depth; /**< [FIR] */
    PP_SDENOISE_METHOD eSDenoiseMethod_Depth; /**< [BF] */
    PP_DENOISE_LEVEL eTDenoiseLvl_Gray;       /**< [1] */
    PP_DENOISE_LEVEL eSDenoiseLvl_Gray;       /**< [1] */
    PP_TDENOISE_METHOD eTDenoiseMethod_Gray;  /**< [FIR] */
    PP_SDENOISE_METHOD eSDenoiseMethod_Gray;  /**< [BF] */
    PP_DENOISE_LEVEL eRDOLvl;                 /**< outlier removal, 0 = off [3] */
    uint8_t ucEnableDeFlyPixelStyle;          /**< 1: skip the fly-point repair [0] */
    uint8_t ucEnableDeHoles;                  /**< low-confidence repair [0] */
    uint8_t ucThRepairLowConfidence;          /**< [0] */
    uint8_t ucEnableAntiALI;                  /**< [0] */
    uint8_t ucEnableAntiMCI;                  /**< [0] */
    uint16_t usValidDistMinMM;                /**< [0] */
    uint16_t usValidDistMaxMM;                /**< [10000] */
} PP_DYNPARA;

typedef struct {
    DEPTH_VALUE_TYPE eInDepthValueType;
    DEPTH_VALUE_TYPE eOutDepthValueType;
    float fUnitOfDepthMM; /**< mm per depth LSB */
    float fModFreqMHZ[4];
    float fLensParas[5]; /**< fx, fy, cx, cy, zoom */
} PP_DEPTH_INFO;

typedef struct {
    float fConfidenceInt2Float; /**< 1/255 */
} PP_CONFIDENCE_INFO;

/** One image, owned by the caller. */
typedef struct PostProc_Images {
    OUT_IMAGE_NAME eName;
    char *pcBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    OUT_IMAGE_DATA_TYPE eInDataType;
    OUT_IMAGE_DATA_TYPE eOutDataType;
    union {
        PP_DEPTH_INFO stDepthInfo;
        PP_CONFIDENCE_INFO stConfidInfo;
        char cBytes[48];
    } stInfo;
} PP_IMG;

/** Images of one frame; a null pointer means the image is not given. */
typedef struct PostProc_InputOutputDatas {
    PP_IMG *pstPointCloud;
    PP_IMG *pstDepth;
    PP_IMG *pstAmp;
    PP_IMG *pstGray;
    PP_IMG *pstBg[2]; /**< not used */
    PP_IMG *pstConfidence;
    PP_IMG *pstFlag;
    char *pcParasLn; /**< cleared (116 bytes) every frame when given */
    uint16_t usParasLnBytes;
} PP_DATAS;

/**
 * Creates a handle for images of iImgWidth x iImgHeight (1 ... 640 x
 * 1 ... 480), with the documented dynamic defaults installed.
 * @return the handle, or null when puiInitSuccFlag is null, a size is out
 *         of range or an allocation failed.
 */
ORYNTPP_API void *oryntppInit(unsigned int *puiInitSuccFlag, int iImgWidth, int iImgHeight,
                              unsigned char ucEnableLogFile, unsigned char ucEnableCostTimeLogFile);

/** Validates and applies the dynamic parameters (null: all defaults). */
ORYNTPP_API void oryntppSetDynamicConfig(void *pGlbBuffer, PP_DYNPARA *pstDynParas, int iImgWidth, int iImgHeight,
                                         unsigned int *puiSuccFlag, unsigned int *puiAbnormalFlag,
                                         unsigned char ucEnableLogFile);

/** Processes one frame in place. */
ORYNTPP_API void oryntppRunPostProcess(void *pGlbBuffer, PP_DATAS *pstInOutDatas, unsigned int *puiSuccFlag,
                                       unsigned int *puiAbnormalFlag, unsigned char ucEnableLogFile);

/** Frees a handle and sets *pGlbBuffer to null; a null or released handle
 *  is logged and ignored. */
ORYNTPP_API void oryntppRelease(void **pGlbBuffer, unsigned char ucEnableLogFile);

/** Writes the version text (ORYNTPP_VERSION_BYTES of room), or with a null
 *  pointer into "orynalib_tofpostproc_version.txt". */
ORYNTPP_API void oryntppGetVersion(char *pcDllVersion);

#ifdef __cplusplus
} /* extern "C" */
} /* namespace NAMESPACE_PP */
#endif

#endif /* ORYNTPP_H */
