// Calibration data acquisition: the private copy of the caller's blob, the
// EEPROM reader with its header and CRC-32, and the calibration-file search.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cali_algo.h"
#include "cali_load_fixture.h"
#include "cali_writer.h"
#include "log_wrapper.h"
#include "support/temp_dir.h"

namespace {

namespace cw = cali_writer;
namespace fs = std::filesystem;
using OrynSdk::CaliAlgo;

// Collects the SDK log while alive.
class LogCapture {
  public:
    // Turns the SDK logger up to trace so every message is emitted, mutes each existing sink after
    // saving its level, and adds a sink that writes into out_. While one capture is alive,
    // creating another mutes this capture's sink as well, so only the newest capture records until
    // it ends and restores the levels it saved.
    LogCapture()
    {
        Logger::GetInstance()->SetLogLevel("trace", true);
        logger_ = Logger::GetInstance()->GetLogger();
        // Keep the console quiet while capturing.
        for (auto &s : logger_->sinks()) {
            // Each sink's level is kept so the destructor can put it back exactly; without this, a
            // test would leave the console sinks muted for the rest of the run.
            quieted_.emplace_back(s, s->level());
            s->set_level(spdlog::level::off);
        }
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        // "%v" writes only the message text, without time or level, so has() can look for the
        // exact wording the SDK logs.
        sink_->set_pattern("%v");
        logger_->sinks().push_back(sink_);
    }
    // Removes only this capture's sink and restores the saved levels, then sets the SDK log level
    // to "off" whatever it was before the capture began.
    ~LogCapture()
    {
        auto &sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        for (auto &[s, level] : quieted_) s->set_level(level);
        Logger::GetInstance()->SetLogLevel("off", true);
    }
    // A substring search over everything logged since construction, so earlier messages of the
    // same test still match.
    bool has(const std::string &text) const { return out_.str().find(text) != std::string::npos; }
    std::string text() const { return out_.str(); }

  private:
    // Declared before sink_, so the stream exists before the sink that writes into it and is
    // destroyed after it.
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::vector<std::pair<spdlog::sink_ptr, spdlog::level::level_enum>> quieted_;
};

// A fresh temporary directory that is the working directory while alive.
class TempDir {
  public:
    // Paths lie inside the temporary directory, which is also the working directory, so a search
    // of the working directory sees the files written here.
    fs::path path(const std::string &name) const { return dir_.file(name); }
    void write(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        dir_.write(name, std::string(bytes.begin(), bytes.end()));
    }

  private:
    // dir_ is declared before cwd_, so the directory exists when cwd_ enters it and is removed
    // only after cwd_ has been destroyed.
    testsupport::TempDir dir_{"cali_algo_"};
    testsupport::ScopedWorkingDir cwd_{dir_.path()};
};

// A V3_1 blob at 100 and 80 MHz, 16 x 12 pixels, with neutral records; the end-to-end test reads
// its width back as 16.
std::vector<uint8_t> smallBlob() { return cw::buildBlob(cw::neutralContents(cw::Version::V3_1, {100, 80}, 16, 12)); }

// A CaliAlgo whose EEPROM is the file `path`.
struct EepromCali {
    // pathBuf holds a NUL-terminated copy whose address becomes eepromPath; it is declared before
    // cali, so it outlives cali and the pointer stays valid for every call made through cali.
    explicit EepromCali(const fs::path &path) : pathText(path.string())
    {
        pathBuf.assign(pathText.begin(), pathText.end());
        pathBuf.push_back('\0');
        OrynSdk::TofConfig cfg;
        cfg.eepromPath = pathBuf.data();
        cali.setTofConfig(cfg);
    }
    std::string pathText;
    std::vector<char> pathBuf;
    CaliAlgo cali;
};

// A null pointer is refused with kSetCaliDataFailed and leaves no data. A valid call replaces any
// earlier copy with one of exactly the given size. A size of 0 is refused without touching the
// copy already held.
TEST(CaliAlgoSetCaliData, KeepsAPrivateCopyWithItsSize)
{
    LogCapture log;
    CaliAlgo cali;
    // The log line echoes the size given even though the pointer was null.
    EXPECT_EQ(cali.setCaliData(nullptr, 100), CaliAlgo::kSetCaliDataFailed);
    EXPECT_TRUE(log.has("data is null, size=100 , please check!"));
    EXPECT_EQ(cali.getCaliData(), nullptr);
    EXPECT_FALSE(cali.isCaliDataFromUser());

    std::vector<unsigned char> blob = {1, 2, 3, 4, 5};
    ASSERT_EQ(cali.setCaliData(blob.data(), 5), 0u);
    EXPECT_TRUE(log.has("set Cali Data success from user!"));
    blob[0] = 99;  // the copy is private
    ASSERT_NE(cali.getCaliData(), nullptr);
    EXPECT_EQ(cali.getCaliData()[0], 1);
    EXPECT_EQ(cali.getCaliDataSize(), 5u);
    EXPECT_TRUE(cali.isCaliDataFromUser());

    std::vector<unsigned char> second = {7, 8};
    // A second set replaces the first copy: five bytes become two.
    ASSERT_EQ(cali.setCaliData(second.data(), 2), 0u);
    EXPECT_EQ(cali.getCaliData()[0], 7);
    EXPECT_EQ(cali.getCaliDataSize(), 2u);

    // Size 0 fails at the allocation step, as the message shows, and the two-byte copy from before
    // stays.
    EXPECT_EQ(cali.setCaliData(second.data(), 0), CaliAlgo::kSetCaliDataFailed);
    EXPECT_TRUE(log.has("malloc 0 bytes failed!"));
    EXPECT_EQ(cali.getCaliDataSize(), 2u);  // the earlier copy stays
}

TEST(CaliAlgoSetCaliData, CopyBoundsTheLoader)
{
    // A blob whose header claims more than the copy holds is refused by the
    // loader, which is given the copy's size.
    std::vector<uint8_t> blob = smallBlob();
    // The first half of the blob: its header still declares the full length, which is more than
    // the copy's size.
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + blob.size() / 2);
    CaliAlgo cali;
    ASSERT_EQ(cali.setCaliData(cut.data(), static_cast<unsigned>(cut.size())), 0u);
    calib_test::LoadedCali L;
    // The loader's size comes from getCaliDataSize, so its bound is the copy and not the header;
    // the half copy is therefore refused with 0.
    NAMESPACE_CORR::CALI_BLOB b{reinterpret_cast<const char *>(cali.getCaliData()), cali.getCaliDataSize()};
    EXPECT_EQ(NAMESPACE_CORR::CALI_LoadCaliParas(b, nullptr, nullptr, &L.targets, &L.fix, nullptr), 0);

    // The whole blob through the same object loads (1), so the refusal above came from the size
    // alone.
    ASSERT_EQ(cali.setCaliData(blob.data(), static_cast<unsigned>(blob.size())), 0u);
    NAMESPACE_CORR::CALI_BLOB full{reinterpret_cast<const char *>(cali.getCaliData()), cali.getCaliDataSize()};
    calib_test::LoadedCali F;
    EXPECT_EQ(NAMESPACE_CORR::CALI_LoadCaliParas(full, nullptr, nullptr, &F.targets, &F.fix, nullptr), 1);
}

// readNvm reads count bytes from an offset. A short read is logged but still returns 0, with the
// byte count in got, while an empty or null path returns 2.
TEST(CaliAlgoReadNvm, OpensReadsAndReportsShortReads)
{
    LogCapture log;
    TempDir dir;
    dir.write("nvm.bin", {10, 11, 12, 13, 14});
    CaliAlgo cali;
    unsigned char buf[8] = {};
    size_t got = 0;
    // Worked case: the file holds 10..14, and offset 2 with count 8 leaves only 12, 13 and 14, so
    // got is 3 and buf[0..2] hold them.
    EXPECT_EQ(cali.readNvm(dir.path("nvm.bin").c_str(), 2, 8, buf, &got), 0u);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[0], 12);
    EXPECT_EQ(buf[2], 14);
    EXPECT_TRUE(log.has("readNvm open success"));
    EXPECT_TRUE(log.has("failed to read from eeprom, 3 < 8"));
    EXPECT_TRUE(log.has("readNvm 3 bytes success"));
    // The empty path is printed between the two spaces of "readNvm  failed!".
    EXPECT_EQ(cali.readNvm("", 0, 4, buf), 2u);
    EXPECT_TRUE(log.has("readNvm  failed!"));
    EXPECT_EQ(cali.readNvm(nullptr, 0, 4, buf), 2u);
}

// Each case writes an EEPROM image with its header and CRC-32, may edit it, and reads it into a
// buffer of kCaliBinBufferBytes (320000, as the "length beyond buffer" message shows) filled with
// 0x55. Only the unedited image returns 0; every other case returns 2 with its own log message.
TEST(CaliAlgoReadFromEeprom, AcceptsOnlyAMatchingChecksum)
{
    TempDir dir;
    const std::vector<uint8_t> blob = smallBlob();
    using HeaderEdit = void (*)(cw::EepromHeader &);
    using ImageEdit = void (*)(std::vector<uint8_t> &);
    struct Case {
        const char *name;
        HeaderEdit editHeader;
        ImageEdit editImage;
        unsigned destSize;
        unsigned expected;
        const char *message;
    } cases[] = {
        {"valid", nullptr, nullptr, CaliAlgo::kCaliBinBufferBytes, 0, "*********EEPROM INFO*********"},
        {"chip", [](cw::EepromHeader &h) { h.chipName = "KRX999"; }, nullptr, CaliAlgo::kCaliBinBufferBytes, 2,
         "read chipName KRX999 is error"},
        {"flipped byte", nullptr, [](std::vector<uint8_t> &img) { img[200] ^= 0x01; }, CaliAlgo::kCaliBinBufferBytes, 2,
         "calc eeprom checksum"},
        {"wrong crc", [](cw::EepromHeader &h) { h.crcOverride = 0x12345678; }, nullptr, CaliAlgo::kCaliBinBufferBytes,
         2, "!= 305419896"},
        {"length beyond buffer", [](cw::EepromHeader &h) { h.lengthOverride = 400000; }, nullptr,
         CaliAlgo::kCaliBinBufferBytes, 2, "caliDataLen 400000 exceeds the 320000 byte buffer"},
        {"small buffer", nullptr, nullptr, 100, 2, "exceeds the 100 byte buffer"},
        // Cut inside the header: the data bytes are missing and read as zero.
        {"header only", nullptr, [](std::vector<uint8_t> &img) { img.resize(40); }, CaliAlgo::kCaliBinBufferBytes, 2,
         "failed to read from eeprom, 0 < "},
    };
    // Each case gets its own log capture and rewrites "e2p", so the messages and bytes of earlier
    // cases cannot satisfy a later one.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        LogCapture log;
        cw::EepromHeader h;
        // A data offset of 96 is logged as caliDataStartAddr 0x0060.
        h.dataOffset = 96;
        if (tc.editHeader) tc.editHeader(h);
        std::vector<uint8_t> image = cw::writeEeprom(h, blob);
        if (tc.editImage) tc.editImage(image);
        dir.write("e2p", image);
        EepromCali e(dir.path("e2p"));
        // The 0x55 fill shows whether calibration bytes were copied in.
        std::vector<char> dest(CaliAlgo::kCaliBinBufferBytes, 0x55);
        unsigned length = 0;
        // tc.destSize is the size reported to readFromEeprom, independent of dest's real size; the
        // "small buffer" case reports 100, so a valid image is refused as too long for it.
        EXPECT_EQ(e.cali.readFromEeprom(dest.data(), tc.destSize, &length), tc.expected);
        EXPECT_TRUE(log.has(tc.message)) << log.text();
        if (tc.expected == 0) {
            EXPECT_EQ(length, blob.size());
            EXPECT_EQ(std::memcmp(dest.data(), blob.data(), blob.size()), 0);
            EXPECT_TRUE(log.has("chipName: KRX5830"));
            EXPECT_TRUE(log.has("caliDataStartAddr: 0x0060"));
            EXPECT_TRUE(log.has("subWorkMode: 11"));
        } else if (std::string(tc.name) == "chip" || std::string(tc.name) == "length beyond buffer") {
            EXPECT_EQ(dest[0], 0x55);  // no calibration byte was read
        }
    }
    // No device at all.
    LogCapture log;
    // A path with no file behind it: the call with its default length argument returns 2.
    EepromCali missing(dir.path("absent"));
    char dest[16];
    EXPECT_EQ(missing.cali.readFromEeprom(dest, sizeof dest), 2u);
    EXPECT_TRUE(log.has("failed to read from eeprom"));
}

// A null buffer pointer returns 3. Otherwise loadBinFile tries the EEPROM first and, when that
// fails, the first file in the working directory that isCaliBinFileName accepts. It returns a
// buffer the caller releases with std::free.
TEST(CaliAlgoLoadBinFile, FallsBackToTheFirstCalibrationFile)
{
    CaliAlgo cali;
    EXPECT_EQ(cali.loadBinFile(nullptr), 3u);

    TempDir dir;
    const std::vector<uint8_t> blob = smallBlob();
    // The .txt name and the lower-case "cali_" name are not calibration file names, so only
    // Cali_KRX5830_x.bin qualifies.
    dir.write("Cali_KRX5830_y.txt", {1, 2, 3});
    dir.write("cali_KRX5830_z.bin", {4, 5, 6});
    dir.write("Cali_KRX5830_x.bin", blob);
    LogCapture log;
    char *buf = nullptr;
    unsigned length = 0;
    // No TofConfig is set on this object, so eepromPath is empty and readNvm fails before the file
    // search starts.
    EXPECT_EQ(cali.loadBinFile(&buf, &length), 0u);  // empty eepromPath: EEPROM fails, file search
    ASSERT_NE(buf, nullptr);
    EXPECT_TRUE(log.has("readNvm  failed!"));
    EXPECT_TRUE(log.has("try to read cali data from cali bin file!"));
    EXPECT_TRUE(log.has("local fine Name Cali_KRX5830_x.bin"));
    EXPECT_TRUE(log.has("Load bin file Cali_KRX5830_x.bin"));
    EXPECT_EQ(length, blob.size());
    EXPECT_EQ(std::memcmp(buf, blob.data(), blob.size()), 0);
    std::free(buf);
    buf = nullptr;

    // A file larger than the buffer is treated as missing.
    fs::remove(dir.path("Cali_KRX5830_x.bin"));
    // One byte more than kCaliBinBufferBytes: the file is skipped as if absent, and loadBinFile
    // still returns 0, with length 0.
    dir.write("Cali_KRX5831_big.bin", std::vector<uint8_t>(CaliAlgo::kCaliBinBufferBytes + 1, 7));
    LogCapture log2;
    EXPECT_EQ(cali.loadBinFile(&buf, &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(log2.has("cannot find local bin file!"));
    fs::remove(dir.path("Cali_KRX5831_big.bin"));
    EXPECT_EQ(cali.loadBinFile(&buf, &length), 0u);  // frees the previous buffer
    EXPECT_EQ(length, 0u);
    std::free(buf);
}

// The EEPROM image is read and its length matches the blob, so the three-byte Cali_ file beside it
// was not used; the EEPROM is tried before the file search.
TEST(CaliAlgoLoadBinFile, EepromImageEndToEnd)
{
    // Writer -> EEPROM image -> loadBinFile -> setCaliData -> loader.
    TempDir dir;
    const std::vector<uint8_t> blob = smallBlob();
    dir.write("e2p", cw::writeEeprom(cw::EepromHeader{}, blob));
    dir.write("Cali_KRX5830_other.bin", {9, 9, 9});
    EepromCali e(dir.path("e2p"));
    char *buf = nullptr;
    unsigned length = 0;
    ASSERT_EQ(e.cali.loadBinFile(&buf, &length), 0u);
    ASSERT_EQ(length, blob.size());
    // The buffer is freed right after setCaliData, so the loader below reads only the private
    // copy.
    ASSERT_EQ(e.cali.setCaliData(reinterpret_cast<unsigned char *>(buf), length), 0u);
    std::free(buf);
    calib_test::LoadedCali L;
    NAMESPACE_CORR::CALI_BLOB b{reinterpret_cast<const char *>(e.cali.getCaliData()), e.cali.getCaliDataSize()};
    ASSERT_EQ(NAMESPACE_CORR::CALI_LoadCaliParas(b, nullptr, nullptr, &L.targets, &L.fix, nullptr), 1);
    EXPECT_EQ(L.fix.stCaliSensorStatus.usCaliWidth, 16);
    // Slot 1 is the 80 MHz slot of LoadedCali's default handle; its WIG record loading shows that
    // the second frequency's records arrived intact.
    EXPECT_EQ(L.rWIG[1].ok, 1);
}

// In these cases a name is accepted when it starts with "Cali_KRX5" with a capital C and ends
// exactly in ".bin". A lower-case prefix, another extension, text after ".bin" or no ".bin" at all
// is refused.
TEST(CaliAlgoLoadBinFile, CalibrationFileNames)
{
    struct Case {
        const char *name;
        bool ok;
    } cases[] = {{"Cali_KRX5830_a.bin", true},  {"Cali_KRX58.bin", true},      {"Cali_KRX5830.a.bin", true},
                 {"cali_KRX5830_a.bin", false}, {"Cali_KRX5830_a.txt", false}, {"Cali_KRX5830_a.bin.bak", false},
                 {"Cali_KRX5", false},          {"Cali_KRX5830", false}};
    for (const auto &tc : cases) EXPECT_EQ(CaliAlgo::isCaliBinFileName(tc.name), tc.ok) << tc.name;
}

}  // namespace
