/*
 * Maps a calibration file read-only into memory and writes calibration bytes back out to a file.
 * findCalibrationFile tries the path in TOF_CALIBRATION_PATH first, then cali.bin relative to the
 * working directory. If neither maps, it returns the blob as default-constructed, because
 * mapCalibrationFile fills out only on success.
 */
#include "vga_calibration.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Veltor {

bool mapCalibrationFile(const std::string& path, CalibrationBlob& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Directories, devices and empty files are refused; mmap cannot map zero bytes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (p == MAP_FAILED) return false;
    out.data = static_cast<const uint8_t*>(p);
    out.size = static_cast<size_t>(st.st_size);
    out.source = path;
    return true;
}

CalibrationBlob findCalibrationFile() {
    CalibrationBlob blob;
    if (const char* env = std::getenv("TOF_CALIBRATION_PATH"); env != nullptr && *env != '\0') {
        if (mapCalibrationFile(env, blob)) return blob;
    }
    mapCalibrationFile("cali.bin", blob);
    return blob;
}

bool saveCalibrationCopy(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        // A write interrupted by a signal is retried, and a partial write continues from where it
        // stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Errors reported only at close still count as failure.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace Veltor
