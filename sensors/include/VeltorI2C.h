#pragma once
/// @file VeltorI2C.h
/// I2C bus helper: opening Linux i2c-dev adapters, setting their parameters,
/// finding a bus by adapter name, and the register transfers of the CSI
/// sensor. Diagnostics go to standard error. The exported C functions call
/// the real system; the Veltor::i2c functions take the system seam, which is
/// what the CSI back-end uses.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Formats "/dev/i2c-<bus>" into filename (at most size bytes) and opens it
/// read-write; the descriptor, or a negative value. quiet suppresses the
/// messages.
int i2c_open_i2c_dev(int bus, char* filename, size_t size, int quiet);
/// I2C_FUNCS into funcs: 0, or -errno.
int i2c_get_functionality(int fd, unsigned long* funcs);
/// I2C_SLAVE_FORCE when force is non-zero, else I2C_SLAVE: 0, or -errno.
int i2c_set_slave_addr(int fd, int address, int force);
/// I2C_TIMEOUT (0 means 3): 0, or -errno.
int i2c_set_adapter_timeout(int fd, int timeout);
/// I2C_RETRIES (0 means 2): 0, or -errno.
int i2c_set_adapter_retries(int fd, int retries);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace Veltor {

class VeltorSystem;

namespace i2c {

enum class AdapterKind { Unknown, Dummy, Isa, I2c, Smbus };

struct Adapter {
    int number = -1;
    std::string name;
    AdapterKind kind = AdapterKind::Unknown;
};

int openDev(VeltorSystem& sys, int bus, char* filename, size_t size, int quiet);
int getFunctionality(VeltorSystem& sys, int fd, unsigned long* funcs);
int setSlaveAddr(VeltorSystem& sys, int fd, int address, int force);
int setAdapterTimeout(VeltorSystem& sys, int fd, int timeout);
int setAdapterRetries(VeltorSystem& sys, int fd, int retries);

/// The adapters present: from /proc/bus/i2c, else from sysfs (the mount
/// point found in /proc/mounts). False when neither can be read.
bool gatherAdapters(VeltorSystem& sys, std::vector<Adapter>& adapters);
/// Number of the one adapter whose name equals name; -1 (after the message)
/// when none or several match, or no list can be built.
int lookupBusByName(VeltorSystem& sys, const std::string& name);
/// Bus number from a bus text: a plain number (any base prefix) or an
/// adapter name. -1 after a message when it matches no bus, several buses,
/// or is above 0xFFFFF.
int parseBus(VeltorSystem& sys, const std::string& text);
/// Checks a chip address text such as "0x0c"; the address, or -1 after a
/// message when it is not a number or outside 0x03..0x77.
int parseChipAddress(const std::string& text);

/// One I2C_RDWR transaction to a 16-bit register: write the register
/// address (high byte first), then read count bytes into out. 0, or -2.
int readRegister(VeltorSystem& sys, int fd, uint16_t chip, uint16_t reg, uint8_t* out, uint16_t count);
/// One I2C_RDWR write of the register address (high byte first) followed by
/// count data bytes. 0, or -2.
int writeRegister(VeltorSystem& sys, int fd, uint16_t chip, uint16_t reg, const uint8_t* data, uint16_t count);

}  // namespace i2c
}  // namespace Veltor
#endif
