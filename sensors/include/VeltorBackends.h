#pragma once
/// @file VeltorBackends.h
/// Registration of the sensor back-ends and device models this layer builds.

#include "VeltorBackendFactory.h"

namespace Veltor {

/// The back-ends and models compiled into this library: the USB back-end
/// and the four-phase model today. A kind left empty makes the camera's open
/// of that kind report -1.
VeltorBackendFactory builtInBackends();

}  // namespace Veltor
