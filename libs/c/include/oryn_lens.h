/**
 * @file oryn_lens.h
 * @brief Lens liboryn4c assumes for its output depth when no lens
 * correction is calibrated.
 *
 * Without calibrated lens data the library turns radial distance into axial
 * depth (and computes the point cloud) through a pinhole of this focal length
 * in pixels, at full resolution, centred in the image. The intrinsics it
 * reports (OrynSDKGetIntrinsic) are these values then. Simulated cameras
 * render through the same lens so that their depth reads right across the
 * image.
 */
#ifndef ORYN_LENS_H
#define ORYN_LENS_H

/** Focal length in pixels, both axes, at full resolution without binning. */
#define ORYN_DEFAULT_FOCAL_PX 528.0

#endif
