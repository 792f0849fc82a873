/*
 * Wraps the Linux i2c-dev interface: it finds I2C adapters, turns a bus given as a number or
 * adapter name into a bus number, and opens /dev/i2c-N. It also sets the slave address, timeout
 * and retries, and moves register reads and writes as I2C_RDWR transfers. Every system call goes
 * through a VeltorSystem passed in by the caller, and the extern "C" functions at the end bind the
 * shared VeltorSystem::real(). Adapter discovery reads /proc/bus/i2c first and falls back to the
 * i2c-dev class directory under the sysfs mount named in /proc/mounts. Failing helpers print to
 * stderr and return a negative value.
 */
#include "VeltorI2C.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VeltorSystem.h"

namespace Veltor {
namespace i2c {

namespace {

// Largest bus number parseBus takes as numeric; anything above is reported out of range instead of
// being narrowed to int.
constexpr unsigned long kMaxBus = 0xFFFFF;
// Each /proc/bus/i2c line is cut to this length before it is split, so tabs past it are never
// seen.
constexpr size_t kProcLineMax = 120;

// ioctl requests of i2c-dev that take their argument by value.
void* byValue(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

// Taken by value so the trim leaves the caller's text alone; trailing blanks are dropped, then the
// match is exact and case-sensitive, so "smbus  " is Smbus but "SMBus" is Unknown.
AdapterKind kindFromText(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (text == "i2c") return AdapterKind::I2c;
    if (text == "smbus") return AdapterKind::Smbus;
    if (text == "isa") return AdapterKind::Isa;
    if (text == "dummy") return AdapterKind::Dummy;
    return AdapterKind::Unknown;
}

// Only the leading "i2c-<integer>" has to match and trailing text is ignored, so "i2c-3x" gives 3.
bool parseBusNumber(const std::string& entry, int& number) {
    return std::sscanf(entry.c_str(), "i2c-%d", &number) == 1;
}

// "/proc/bus/i2c": bus name, kind, adapter name and algorithm, split at the
// last three tabs (the adapter name itself may hold tabs).
bool gatherFromProc(VeltorSystem& sys, std::vector<Adapter>& adapters) {
    std::vector<std::string> lines;
    if (!sys.readLines("/proc/bus/i2c", lines)) return false;
    // Copied per iteration so the resize below cannot alter the vector.
    for (std::string line : lines) {
        if (line.size() > kProcLineMax) line.resize(kProcLineMax);
        const size_t algoTab = line.rfind('\t');
        // Position 0 is refused because the next search starts at algoTab - 1, which would wrap to
        // npos and find this same tab again.
        if (algoTab == std::string::npos || algoTab == 0) continue;
        const size_t nameTab = line.rfind('\t', algoTab - 1);
        if (nameTab == std::string::npos || nameTab == 0) continue;
        const size_t kindTab = line.rfind('\t', nameTab - 1);
        if (kindTab == std::string::npos) continue;
        Adapter adapter;
        // Example: "i2c-1\ti2c\tmy adapter\talgo" gives number 1, kind I2c and name "my adapter";
        // the field after the last tab is dropped, and lines not starting with i2c- are skipped.
        if (!parseBusNumber(line.substr(0, kindTab), adapter.number)) continue;
        adapter.kind = kindFromText(line.substr(kindTab + 1, nameTab - kindTab - 1));
        adapter.name = line.substr(nameTab + 1, algoTab - nameTab - 1);
        adapters.push_back(adapter);
    }
    // True once the file is readable, even if no line parsed, so gatherAdapters then does not try
    // sysfs.
    return true;
}

// Uses the second and third space-separated fields of each line (mount point and type) and returns
// the first mount whose type is sysfs in any case.
bool findSysfsMount(VeltorSystem& sys, std::string& mount) {
    std::vector<std::string> lines;
    if (!sys.readLines("/proc/mounts", lines)) return false;
    for (const std::string& line : lines) {
        char where[256] = {0};
        char type[64] = {0};
        if (std::sscanf(line.c_str(), "%*[^ ] %255[^ ] %63[^ ] %*s", where, type) != 2) continue;
        if (strcasecmp(type, "sysfs") == 0) {
            mount = where;
            return true;
        }
    }
    return false;
}

// A name starting "ISA " settles the kind without opening anything. Otherwise the device is opened
// quietly and I2C_FUNCS decides: plain I2C wins over SMBus, and SMBus needs byte, byte-data or
// word-data support. An adapter with none of these is Dummy, and a failed open or ioctl gives
// Unknown.
AdapterKind probeKind(VeltorSystem& sys, const Adapter& adapter) {
    if (adapter.name.compare(0, 4, "ISA ") == 0) return AdapterKind::Isa;
    char filename[32];
    const int fd = openDev(sys, adapter.number, filename, sizeof filename, 1);
    if (fd < 0) return AdapterKind::Unknown;
    unsigned long funcs = 0;
    AdapterKind kind = AdapterKind::Unknown;
    if (sys.ioctl(fd, I2C_FUNCS, &funcs) == 0) {
        if (funcs & I2C_FUNC_I2C)
            kind = AdapterKind::I2c;
        else if (funcs & (I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA))
            kind = AdapterKind::Smbus;
        else
            kind = AdapterKind::Dummy;
    }
    // The descriptor is closed on both the success and the ioctl-failure paths.
    sys.close(fd);
    return kind;
}

// The name of each entry comes from <entry>/name, then <entry>/device/name, then the name file of
// the first i2c-* child of device; an entry with none of these is skipped.
bool gatherFromSysfs(VeltorSystem& sys, std::vector<Adapter>& adapters) {
    std::string mount;
    if (!findSysfsMount(sys, mount)) return false;
    const std::string classDir = mount + "/class/i2c-dev";
    std::vector<std::string> entries;
    if (!sys.listDirectory(classDir, entries)) return false;
    for (const std::string& entry : entries) {
        if (entry == "." || entry == "..") continue;
        const std::string base = classDir + "/" + entry;
        std::string name;
        if (!sys.readFirstLine(base + "/name", name) && !sys.readFirstLine(base + "/device/name", name)) {
            std::vector<std::string> sub;
            bool found = false;
            if (sys.listDirectory(base + "/device", sub)) {
                for (const std::string& s : sub) {
                    if (s.compare(0, 4, "i2c-") != 0) continue;
                    const std::string path = base + "/device/" + s + "/name";
                    if (!sys.readFirstLine(path, name)) {
                        std::fprintf(stderr, "%s: read error\n", path.c_str());
                        // A read failure here ends the whole scan, keeping the adapters gathered
                        // so far and returning true.
                        return true;
                    }
                    found = true;
                    break;
                }
            }
            if (!found) continue;
        }
        Adapter adapter;
        // Entries not named i2c-<n> are dropped only after their name has been looked up.
        if (!parseBusNumber(entry, adapter.number)) continue;
        adapter.name = name;
        adapter.kind = probeKind(sys, adapter);
        adapters.push_back(adapter);
    }
    return true;
}

}  // namespace

// With a null filename or zero size the path goes into a local buffer and the caller gets only the
// descriptor. A nonzero quiet silences all messages. errno is saved before printing and put back,
// so callers still see the open error.
int openDev(VeltorSystem& sys, int bus, char* filename, size_t size, int quiet) {
    char local[32];
    if (filename == nullptr || size == 0) {
        filename = local;
        size = sizeof local;
    }
    std::snprintf(filename, size, "/dev/i2c-%d", bus);
    const int fd = sys.open(filename, O_RDWR);
    if (fd < 0 && quiet == 0) {
        const int err = errno;
        // For a missing device the path is rebuilt from bus rather than read from the caller's
        // buffer.
        if (err == ENOENT) {
            std::fprintf(stderr, "Error: Could not open file `/dev/i2c-%d': %s\n", bus, std::strerror(err));
        } else {
            std::fprintf(stderr, "Error: Could not open file `%s': %s\n", filename, std::strerror(err));
            if (err == EACCES) std::fprintf(stderr, "Run as root?\n");
        }
        errno = err;
    }
    return fd;
}

// funcs may be null, in which case the mask lands in a local and is thrown away; the result is 0
// or -errno.
int getFunctionality(VeltorSystem& sys, int fd, unsigned long* funcs) {
    unsigned long local = 0;
    if (sys.ioctl(fd, I2C_FUNCS, funcs != nullptr ? funcs : &local) < 0) {
        const int err = errno;
        std::fprintf(stderr, "Error: Could not get adapter functionality: %s\n", std::strerror(err));
        return -err;
    }
    return 0;
}

int setSlaveAddr(VeltorSystem& sys, int fd, int address, int force) {
    // A nonzero force uses I2C_SLAVE_FORCE, which takes the address even while a kernel driver
    // holds it.
    if (sys.ioctl(fd, force != 0 ? I2C_SLAVE_FORCE : I2C_SLAVE, byValue(address)) < 0) {
        const int err = errno;
        std::fprintf(stderr, "Error: Could not set address to 0x%02x: %s\n", address, std::strerror(err));
        return -err;
    }
    return 0;
}

int setAdapterTimeout(VeltorSystem& sys, int fd, int timeout) {
    if (sys.ioctl(fd, I2C_TIMEOUT, byValue(timeout != 0 ? timeout : 3)) < 0) {
        const int err = errno;
        std::fprintf(stderr, "Error: Could not set timeout to %d: %s\n", timeout, std::strerror(err));
        return -err;
    }
    return 0;
}

int setAdapterRetries(VeltorSystem& sys, int fd, int retries) {
    if (sys.ioctl(fd, I2C_RETRIES, byValue(retries != 0 ? retries : 2)) < 0) {
        const int err = errno;
        std::fprintf(stderr, "Error: Could not set retries to %d: %s\n", retries, std::strerror(err));
        return -err;
    }
    return 0;
}

// The vector is cleared first so results never mix with an earlier call, and it is emptied again
// on allocation failure.
bool gatherAdapters(VeltorSystem& sys, std::vector<Adapter>& adapters) {
    adapters.clear();
    try {
        if (gatherFromProc(sys, adapters)) return true;
        return gatherFromSysfs(sys, adapters);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Error: Out of memory!\n");
        adapters.clear();
        return false;
    }
}

// Names must match exactly; two adapters with the same name give -1 instead of one of them, and a
// failed gather ends in the "doesn't match" message.
int lookupBusByName(VeltorSystem& sys, const std::string& name) {
    std::vector<Adapter> adapters;
    int found = -1;
    if (gatherAdapters(sys, adapters)) {
        for (const Adapter& a : adapters) {
            if (a.name != name) continue;
            if (found >= 0) {
                std::fprintf(stderr, "Error: I2C bus name is not unique!\n");
                return -1;
            }
            found = a.number;
        }
    }
    if (found < 0) std::fprintf(stderr, "Error: I2C bus name doesn't match any bus present!\n");
    return found;
}

// Text counts as a number only if strtoul uses all of it and it has no sign. Base 0 reads "0x10"
// as 16 and "010" as 8. Anything else, empty text included, is looked up as an adapter name.
int parseBus(VeltorSystem& sys, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || end == nullptr || *end != '\0' || text[0] == '-' || text[0] == '+')
        return lookupBusByName(sys, text);
    if (errno == ERANGE || value > kMaxBus) {
        std::fprintf(stderr, "Error: I2C bus out of range!\n");
        return -1;
    }
    return static_cast<int>(value);
}

// Base 0 as in parseBus; the value must lie in 0x03-0x77, so "2", "0x78" and "-1" are all refused
// with -1.
int parseChipAddress(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || end == nullptr || *end != '\0') {
        std::fprintf(stderr, "Error: Chip address is not a number!\n");
        return -1;
    }
    if (value < 0x03 || value > 0x77) {
        std::fprintf(stderr, "Error: Chip address out of range (0x03-0x77)!\n");
        return -1;
    }
    return static_cast<int>(value);
}

// One I2C_RDWR with two messages and no stop between them: a write of the 16-bit register address,
// high byte first, then a read of count bytes into out. Example: reg 0x1234 sends 0x12, 0x34.
// Returns 0 or -2.
int readRegister(VeltorSystem& sys, int fd, uint16_t chip, uint16_t reg, uint8_t* out, uint16_t count) {
    if (fd < 0 || out == nullptr) return -2;
    uint8_t address[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg & 0xFF)};
    i2c_msg messages[2] = {};
    messages[0].addr = chip;
    messages[0].flags = 0;
    messages[0].len = 2;
    messages[0].buf = address;
    messages[1].addr = chip;
    messages[1].flags = I2C_M_RD;
    messages[1].len = count;
    messages[1].buf = out;
    i2c_rdwr_ioctl_data transfer{messages, 2};
    return sys.ioctl(fd, I2C_RDWR, &transfer) < 0 ? -2 : 0;
}

// One write message holding the two address bytes and then the payload; the 64-byte cap keeps it
// inside the 66-byte stack buffer. data may be null only when count is 0, and then only the
// address is written.
int writeRegister(VeltorSystem& sys, int fd, uint16_t chip, uint16_t reg, const uint8_t* data, uint16_t count) {
    if (fd < 0 || (data == nullptr && count != 0) || count > 64) return -2;
    uint8_t bytes[66];
    bytes[0] = static_cast<uint8_t>(reg >> 8);
    bytes[1] = static_cast<uint8_t>(reg & 0xFF);
    if (count != 0) std::memcpy(bytes + 2, data, count);
    i2c_msg message{};
    message.addr = chip;
    message.flags = 0;
    message.len = static_cast<uint16_t>(count + 2);
    message.buf = bytes;
    i2c_rdwr_ioctl_data transfer{&message, 1};
    return sys.ioctl(fd, I2C_RDWR, &transfer) < 0 ? -2 : 0;
}

}  // namespace i2c
}  // namespace Veltor

extern "C" {

// Each C entry point binds the shared VeltorSystem::real() and forwards its arguments unchanged.
int i2c_open_i2c_dev(int bus, char* filename, size_t size, int quiet) {
    return Veltor::i2c::openDev(*Veltor::VeltorSystem::real(), bus, filename, size, quiet);
}

int i2c_get_functionality(int fd, unsigned long* funcs) {
    return Veltor::i2c::getFunctionality(*Veltor::VeltorSystem::real(), fd, funcs);
}

int i2c_set_slave_addr(int fd, int address, int force) {
    return Veltor::i2c::setSlaveAddr(*Veltor::VeltorSystem::real(), fd, address, force);
}

int i2c_set_adapter_timeout(int fd, int timeout) {
    return Veltor::i2c::setAdapterTimeout(*Veltor::VeltorSystem::real(), fd, timeout);
}

int i2c_set_adapter_retries(int fd, int retries) {
    return Veltor::i2c::setAdapterRetries(*Veltor::VeltorSystem::real(), fd, retries);
}

}  // extern "C"
