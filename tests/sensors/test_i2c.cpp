// The I2C bus helper: adapter parameters and their messages, opening a bus,
// the adapter list from procfs or sysfs, bus lookup by name, bus and chip
// address texts. Runs on the scripted kernel (its i2c-dev adapter and a fake
// /proc and /sys below its root).
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include "FakeKernel.h"
#include "VeltorI2C.h"

using namespace Veltor;
using namespace Veltor::testing;

namespace {

// A Jetson fake kernel whose i2c-dev adapter 30 is opened with no name buffer and errors printed;
// fd stays negative if the open fails, which is why the tests assert it.
struct Adapter {
    FakeKernel fake{PLATFORM_JETSON};  // sensor adapter: /dev/i2c-30
    int fd = -1;
    Adapter() { fd = i2c::openDev(fake, 30, nullptr, 0, 0); }
};

// Returns everything f printed to stderr, so a test can demand both a silent success and an exact
// error text.
std::string captured(const std::function<void()>& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace

// sent is the argument that reaches the ioctl: a timeout of 0 goes out as 3 and retries of 0 as 2,
// while other values pass unchanged; the failure text still quotes the value asked for.
TEST(I2cHelper, AdapterParametersTakeTheirDefaultsAndReportFailures) {
    const struct {
        unsigned long request;
        int value;
        long sent;
        std::string message;  // on failure, with the value given
    } rows[] = {
        {I2C_TIMEOUT, 0, 3, "Error: Could not set timeout to 0: Input/output error\n"},
        {I2C_TIMEOUT, 7, 7, "Error: Could not set timeout to 7: Input/output error\n"},
        {I2C_RETRIES, 0, 2, "Error: Could not set retries to 0: Input/output error\n"},
        {I2C_RETRIES, 5, 5, "Error: Could not set retries to 5: Input/output error\n"},
        {I2C_SLAVE, 0x0C, 0x0C, "Error: Could not set address to 0x0c: Input/output error\n"},
        {I2C_SLAVE_FORCE, 0x0C, 0x0C, "Error: Could not set address to 0x0c: Input/output error\n"},
    };
    // I2C_SLAVE and I2C_SLAVE_FORCE both go through setSlaveAddr, differing only in the force
    // flag.
    auto call = [](unsigned long request, VeltorSystem& sys, int fd, int value) {
        if (request == I2C_TIMEOUT) return i2c::setAdapterTimeout(sys, fd, value);
        if (request == I2C_RETRIES) return i2c::setAdapterRetries(sys, fd, value);
        return i2c::setSlaveAddr(sys, fd, value, request == I2C_SLAVE_FORCE);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // A fresh fake for each row keeps the failure injected below from carrying into the next
        // row.
        Adapter a;
        ASSERT_GE(a.fd, 0);
        EXPECT_EQ(captured([&] { EXPECT_EQ(call(row.request, a.fake, a.fd, row.value), 0); }), "");
        EXPECT_EQ(a.fake.i2cArgs[row.request], row.sent);
        // The helper returns the negated errno and prints its strerror text.
        a.fake.fail(row.request, EIO);
        EXPECT_EQ(captured([&] { EXPECT_EQ(call(row.request, a.fake, a.fd, row.value), -EIO); }), row.message);
    }
}

TEST(I2cHelper, FunctionalityAndItsFailure) {
    Adapter a;
    unsigned long funcs = 0;
    EXPECT_EQ(i2c::getFunctionality(a.fake, a.fd, &funcs), 0);
    EXPECT_EQ(funcs, a.fake.i2cFuncs);
    a.fake.fail(I2C_FUNCS, ENOTTY);
    EXPECT_EQ(captured([&] { EXPECT_EQ(i2c::getFunctionality(a.fake, a.fd, &funcs), -ENOTTY); }),
              "Error: Could not get adapter functionality: Inappropriate ioctl for device\n");
}

// The path is written into name even when the open fails. Flag 1 silences the message. A 6-byte
// buffer holds only "/dev/" plus the terminator, and then nothing is opened even though bus 30
// exists.
TEST(I2cHelper, OpeningAMissingBusNamesItsNumber) {
    FakeKernel fake(PLATFORM_JETSON);
    char name[20];
    EXPECT_EQ(captured([&] { EXPECT_LT(i2c::openDev(fake, 7, name, sizeof name, 0), 0); }),
              "Error: Could not open file `/dev/i2c-7': No such file or directory\n");
    EXPECT_STREQ(name, "/dev/i2c-7");
    EXPECT_EQ(captured([&] { EXPECT_LT(i2c::openDev(fake, 7, name, sizeof name, 1), 0); }), "") << "quiet";
    char tiny[6];
    EXPECT_LT(i2c::openDev(fake, 30, tiny, sizeof tiny, 1), 0) << "a cut file name opens nothing";
    EXPECT_STREQ(tiny, "/dev/");
    // The exported function calls the real system.
    EXPECT_EQ(captured([] { EXPECT_LT(i2c_open_i2c_dev(1048575, nullptr, 0, 0), 0); }),
              "Error: Could not open file `/dev/i2c-1048575': No such file or directory\n");
}

TEST(I2cHelper, FindsBusesByNameInProcfs) {
    FakeKernel fake(PLATFORM_JETSON);
    // The lines are tab-separated: i2c-N, kind, name, algorithm. Blanks padding the kind column
    // are trimmed, and "dup" names two buses.
    fake.writeFile("/proc/bus/i2c",
                   "i2c-0\ti2c       \tTegra I2C adapter\tI2C adapter\n"
                   "i2c-30\ti2c\tveltor cam\tI2C adapter\n"
                   "i2c-2\tsmbus\tdup\tSMBus adapter\n"
                   "i2c-3\ti2c\tdup\tI2C adapter\n");
    std::vector<i2c::Adapter> list;
    ASSERT_TRUE(i2c::gatherAdapters(fake, list));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].kind, i2c::AdapterKind::I2c) << "the kind column is padded with blanks";
    EXPECT_EQ(list[1].number, 30);
    EXPECT_EQ(list[1].name, "veltor cam");
    EXPECT_EQ(list[2].kind, i2c::AdapterKind::Smbus);
    EXPECT_EQ(list[3].kind, i2c::AdapterKind::I2c);

    // A name matching exactly one bus yields its number; two matches or none both yield -1 with
    // different messages.
    EXPECT_EQ(i2c::lookupBusByName(fake, "veltor cam"), 30);
    EXPECT_EQ(captured([&] { EXPECT_EQ(i2c::lookupBusByName(fake, "dup"), -1); }),
              "Error: I2C bus name is not unique!\n");
    EXPECT_EQ(captured([&] { EXPECT_EQ(i2c::lookupBusByName(fake, "nothing"), -1); }),
              "Error: I2C bus name doesn't match any bus present!\n");
}

TEST(I2cHelper, FallsBackToSysfsWhereProcfsHasNoList) {
    FakeKernel fake(PLATFORM_JETSON);
    // Without /proc/bus/i2c, the sysfs mount point comes from /proc/mounts, and the type written
    // as SysFs is still accepted. Names are read from i2c-N/name, i2c-N/device/name or
    // i2c-N/device/i2c-N/name.
    fake.writeFile("/proc/mounts", "proc /proc proc rw 0 0\nsysfs /sys SysFs rw,nosuid 0 0\n");
    fake.writeFile("/sys/class/i2c-dev/i2c-30/name", "veltor-cam\n");
    fake.writeFile("/sys/class/i2c-dev/i2c-5/device/name", "ISA main\n");
    fake.writeFile("/sys/class/i2c-dev/i2c-6/device/i2c-6/name", "nested\n");
    std::vector<i2c::Adapter> list;
    ASSERT_TRUE(i2c::gatherAdapters(fake, list));
    ASSERT_EQ(list.size(), 3u);
    std::map<int, i2c::Adapter> byNumber;
    for (const auto& a : list) byNumber[a.number] = a;
    EXPECT_EQ(byNumber[30].name, "veltor-cam");
    EXPECT_EQ(byNumber[30].kind, i2c::AdapterKind::I2c) << "probed through the adapter";
    EXPECT_EQ(byNumber[5].name, "ISA main");
    // Bus 5, whose name begins with ISA, is reported as Isa.
    EXPECT_EQ(byNumber[5].kind, i2c::AdapterKind::Isa);
    EXPECT_EQ(byNumber[6].name, "nested");
    EXPECT_EQ(byNumber[6].kind, i2c::AdapterKind::Unknown) << "not openable";
    EXPECT_EQ(i2c::lookupBusByName(fake, "veltor-cam"), 30);

    FakeKernel bare(PLATFORM_JETSON);
    // With neither a procfs list nor a sysfs mount, gathering reports false.
    EXPECT_FALSE(i2c::gatherAdapters(bare, list));
}

// Numbers are read as decimal, 0x hex or leading-zero octal ("010" is 8) up to 1048575, and larger
// or overflowing values are out of range. Text that is not a number, including "" and "-1", is
// looked up as a bus name, so "cam-bus" resolves to 12 from the procfs line.
TEST(I2cHelper, BusAndChipAddressTexts) {
    FakeKernel fake(PLATFORM_JETSON);
    fake.writeFile("/proc/bus/i2c", "i2c-12\ti2c\tcam-bus\tI2C adapter\n");
    const struct {
        const char* text;
        int bus;
        const char* err;
    } buses[] = {
        {"10", 10, ""},
        {"0x10", 16, ""},
        {"010", 8, ""},
        {"1048575", 1048575, ""},
        {"1048576", -1, "Error: I2C bus out of range!\n"},
        {"99999999999999999999", -1, "Error: I2C bus out of range!\n"},
        {"cam-bus", 12, ""},
        {"", -1, "Error: I2C bus name doesn't match any bus present!\n"},
        {"-1", -1, "Error: I2C bus name doesn't match any bus present!\n"},
    };
    for (const auto& b : buses) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(captured([&] { EXPECT_EQ(i2c::parseBus(fake, b.text), b.bus); }), b.err);
    }
    // Chip addresses are accepted from 0x03 to 0x77 inclusive, so 0x02 and 0x78 are the nearest
    // values refused.
    const struct {
        const char* text;
        int address;
        const char* err;
    } chips[] = {
        {"0x0c", 0x0C, ""},
        {"0x03", 3, ""},
        {"0x77", 0x77, ""},
        {"0x02", -1, "Error: Chip address out of range (0x03-0x77)!\n"},
        {"0x78", -1, "Error: Chip address out of range (0x03-0x77)!\n"},
        {"twelve", -1, "Error: Chip address is not a number!\n"},
    };
    for (const auto& c : chips) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(captured([&] { EXPECT_EQ(i2c::parseChipAddress(c.text), c.address); }), c.err);
    }
}
