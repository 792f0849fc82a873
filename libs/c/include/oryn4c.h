/**
 * @file oryn4c.h
 * @brief Function interface of liboryn4c, the ToF processing SDK.
 *
 * A raw capture goes in through OrynSDKGetPhaseImage, passes the correction
 * and post-processing threads of the pipeline and comes back as float depth
 * in millimetres, amplitude and confidence (0 ... 255).
 *
 * Calling order: OrynSDKCreate; optionally OrynSDKSetSingleFreq;
 * OrynSDKInit; OrynSDKSetCaliData; OrynSDKSetConfig; OrynSDKStart; then per
 * capture OrynSDKGetPhaseImage (and OrynSDKGetIntrinsic); finally
 * OrynSDKDestroy. A handle is used from one thread at a time, except that
 * OrynSDKSetDeFlyPixel may come from another thread while frames run.
 *
 * Results: 1 for success and 0 for failure unless a function says
 * otherwise; every handle function returns its failure value for a null
 * handle. No function throws.
 */
#ifndef ORYN4C_H
#define ORYN4C_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define ORYN4C_API __attribute__((visibility("default")))
#else
#define ORYN4C_API
#endif

/** The opaque handle. */
typedef struct OrynSDKWrapper OrynSDKWrapper;

/** Creates a handle with the default settings (dual frequency, de-fly-pixel
 *  level 3, valid distance 0 ... 4500 mm); logging off. 0 for a null out. */
ORYN4C_API int OrynSDKCreate(OrynSDKWrapper **out);
/** Stops the pipeline, frees the handle and sets *handle to null. Returns
 *  promptly in every state. The pipeline of a process runs once: after
 *  Destroy no handle of this process can start again. */
ORYN4C_API void OrynSDKDestroy(OrynSDKWrapper **handle);
/** Frame size of the captures. 0 for a geometry the pipeline cannot carve
 *  (width not a multiple of 4, larger than 640 x 480, or needing more than
 *  one add-info line per phase image). */
ORYN4C_API int OrynSDKInit(OrynSDKWrapper *handle, int width, int height);
/** Calibration blob (copied); call after Init and before Start. */
ORYN4C_API int OrynSDKSetCaliData(OrynSDKWrapper *handle, const unsigned char *data, int size);
/** Directory of "ConfigCamera.json" and "ConfigAlgorithm.json" (copied);
 *  null keeps the previous one. The working directory is searched too. */
ORYN4C_API int OrynSDKSetConfig(OrynSDKWrapper *handle, const char *configDir);
/** Reads the configuration, initialises both stages and starts the
 *  pipeline. */
ORYN4C_API int OrynSDKStart(OrynSDKWrapper *handle);
/** Single frequency (one frame of five phase images per capture) or dual
 *  frequency (two frames). Takes effect at the next Init; refused (no
 *  change) once the handle has started. */
ORYN4C_API void OrynSDKSetSingleFreq(OrynSDKWrapper *handle, bool single);
ORYN4C_API bool OrynSDKIsSingleFreq(OrynSDKWrapper *handle);
/** Outlier-removal level 0 ... 5. Before Start it is stored and applied at
 *  Start; after Start the stages are reconfigured between two frames. */
ORYN4C_API int OrynSDKSetDeFlyPixel(OrynSDKWrapper *handle, int level);
/** The level, or -1 for a null handle. */
ORYN4C_API int OrynSDKGetDeFlyPixel(OrynSDKWrapper *handle);
/** Processes one capture of width x (height + 1) x 5 16-bit words per
 *  frequency (right-aligned 12-bit samples, one add-info line after each
 *  phase image) and fills width x height floats into each output. Waits
 *  about 2 s at most; 0 when the capture produced no result. */
ORYN4C_API int OrynSDKGetPhaseImage(OrynSDKWrapper *handle, const unsigned char *raw, float *depth, float *amplitude,
                                    float *confidence);
/** fx, fy, cx, cy of the last result (zeros before the first). */
ORYN4C_API int OrynSDKGetIntrinsic(OrynSDKWrapper *handle, float *out);
/** "trace", "debug", "info", "warn", "error", "critical" or "off". */
ORYN4C_API void OrynSDKSetLogLevel(const char *level, int toConsole);
/** Sensor words (12-bit, big-endian, left-aligned) to right-aligned values
 *  in place, and each phase image's add-info values packed one per byte at
 *  the start of its add-info area. 0 (nothing changed) for a null buffer,
 *  negative or inconsistent sizes, or a width below 116 with add-info
 *  lines. */
ORYN4C_API int OrynSDKConvertEndian(unsigned short *data, int numPhases, int width, int height, int addInfoLines);

#ifdef __cplusplus
}
#endif

#endif /* ORYN4C_H */
