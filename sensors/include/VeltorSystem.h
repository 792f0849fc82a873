#pragma once
/// @file VeltorSystem.h
/// The one seam between the CSI back-end, the I2C helper and the operating
/// system. Every device call (open, close, ioctl, mmap, munmap, poll, read,
/// write, fstat) and every sysfs, procfs and device-tree file access goes
/// through an object of this class. The base class calls the system; file
/// paths get a root prefix, so a test can lay out a fake /sys and /proc
/// below a directory of its own and script the device calls.

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Veltor {

class VeltorSystem {
  public:
    /// root is put in front of every file path ("" for the real root).
    explicit VeltorSystem(std::string root = "");
    virtual ~VeltorSystem();

    // Device calls: the system's calls unchanged (result and errno).
    virtual int open(const char* path, int flags);
    virtual int close(int fd);
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    virtual int munmap(void* addr, size_t length);
    virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMs);
    virtual ssize_t read(int fd, void* buffer, size_t count);
    virtual ssize_t write(int fd, const void* buffer, size_t count);
    virtual int fstat(int fd, struct stat* out);
    /// Waits (the EEPROM page read waits for the sensor to fetch a page).
    virtual void sleepMs(unsigned ms);

    // File-system access below the root prefix.
    /// First line of a text file without its line end, at most maxChars
    /// characters; false when the file cannot be opened or is empty.
    virtual bool readFirstLine(const std::string& path, std::string& line, size_t maxChars = 255);
    /// Every line of a text file (line ends removed); false when it cannot be
    /// opened.
    virtual bool readLines(const std::string& path, std::vector<std::string>& lines);
    /// Entry names of a directory in the order the system lists them, "."
    /// and ".." included; false when it cannot be listed.
    virtual bool listDirectory(const std::string& path, std::vector<std::string>& names);
    /// Target of a symbolic link; false when it is not one.
    virtual bool readLink(const std::string& path, std::string& target);

    const std::string& root() const { return rootPrefix; }
    std::string rooted(const std::string& path) const { return rootPrefix + path; }

    /// The real system at the real root, shared.
    static std::shared_ptr<VeltorSystem> real();

  private:
    std::string rootPrefix;
};

}  // namespace Veltor
