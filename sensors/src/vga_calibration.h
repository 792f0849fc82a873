// Calibration files of the 640 x 480 module as the VGA model finds them:
// a file named by TOF_CALIBRATION_PATH, else "cali.bin" in the working
// directory, mapped read-only for the life of the process; and the copy of
// the module's EEPROM block saved as "cali.out.bin".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Veltor {

struct CalibrationBlob {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::string source;  // path it came from, "" when none
};

/// Maps a non-empty regular file read-only; false (nothing mapped) when it
/// cannot be opened, is empty or cannot be mapped. The mapping is never
/// undone: the processing library may hold on to it.
bool mapCalibrationFile(const std::string& path, CalibrationBlob& out);

/// TOF_CALIBRATION_PATH, then "cali.bin" in the working directory; a blob
/// with no data when neither gives one.
CalibrationBlob findCalibrationFile();

/// Writes size bytes to path (created 0666 before the umask, truncated) with
/// plain writes, each checked, retried after an interruption and continued
/// after a short write. False on any failure (the file may then be partial).
bool saveCalibrationCopy(const std::string& path, const uint8_t* data, size_t size);

}  // namespace Veltor
