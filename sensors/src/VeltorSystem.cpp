/*
 * Default VeltorSystem, whose descriptor-level calls pass straight to the POSIX functions of the
 * same name. The path-based helpers (readFirstLine, readLines, listDirectory, readLink) send each
 * path through rooted() first, while open() uses the path as given. real() hands out one shared
 * default-constructed instance.
 */
#include "VeltorSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace Veltor {

VeltorSystem::VeltorSystem(std::string root) : rootPrefix(std::move(root)) {}

VeltorSystem::~VeltorSystem() = default;

// O_CLOEXEC is always added so these descriptors are not inherited across exec; the path is not
// passed through rooted().
int VeltorSystem::open(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }

int VeltorSystem::close(int fd) { return ::close(fd); }

int VeltorSystem::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

void* VeltorSystem::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int VeltorSystem::munmap(void* addr, size_t length) { return ::munmap(addr, length); }

int VeltorSystem::poll(struct pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

ssize_t VeltorSystem::read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }

ssize_t VeltorSystem::write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }

int VeltorSystem::fstat(int fd, struct stat* out) { return ::fstat(fd, out); }

void VeltorSystem::sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

void trimLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

}  // namespace

// The buffer of maxChars + 2 leaves room for one newline and the terminator. The line end is
// stripped and the text is then cut to maxChars. An empty or unreadable file gives false and
// leaves line unchanged.
bool VeltorSystem::readFirstLine(const std::string& path, std::string& line, size_t maxChars) {
    std::FILE* file = std::fopen(rooted(path).c_str(), "r");
    if (file == nullptr) return false;
    std::vector<char> buffer(maxChars + 2, '\0');
    const bool ok = std::fgets(buffer.data(), static_cast<int>(buffer.size()), file) != nullptr;
    std::fclose(file);
    if (!ok) return false;
    line.assign(buffer.data());
    trimLineEnd(line);
    if (line.size() > maxChars) line.resize(maxChars);
    return true;
}

// Splits on '\n' only, so a '\r' stays at the line end. A last line without a newline is kept, but
// an empty one after the final newline is not. A read error looks like end of file.
bool VeltorSystem::readLines(const std::string& path, std::vector<std::string>& lines) {
    std::FILE* file = std::fopen(rooted(path).c_str(), "r");
    if (file == nullptr) return false;
    lines.clear();
    std::string current;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    if (!current.empty()) lines.push_back(current);
    std::fclose(file);
    return true;
}

// Names come in readdir order and include "." and "..", which callers have to skip.
bool VeltorSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(rooted(path).c_str());
    if (dir == nullptr) return false;
    names.clear();
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return true;
}

bool VeltorSystem::readLink(const std::string& path, std::string& target) {
    char buffer[4096];
    // readlink writes no terminator, so exactly n bytes are copied; targets longer than 4095 bytes
    // come back cut short.
    const ssize_t n = ::readlink(rooted(path).c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return false;
    target.assign(buffer, static_cast<size_t>(n));
    return true;
}

// Built on first call by a function-local static, which C++ initialises once even under concurrent
// calls.
std::shared_ptr<VeltorSystem> VeltorSystem::real() {
    static const std::shared_ptr<VeltorSystem> system = std::make_shared<VeltorSystem>();
    return system;
}

}  // namespace Veltor
