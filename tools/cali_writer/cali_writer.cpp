/*
 * Builds calibration blobs and EEPROM images byte by byte, all little-endian. Each encode overload
 * turns one section of Contents into a record. directory places the records in module slots whose
 * order depends on the version (V3 or V3_1), and writeBlob writes the header (offsets, valid
 * flags, frequency table, geometry) followed by the records, then patches the total length.
 * neutralContents builds zero-correction contents; addGrayRecords and prescribeDepthErrors adjust
 * them. writeEeprom wraps a blob in a header with a CRC-32, and the override fields let values
 * disagree with the data.
 */
#include "cali_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cali_writer {
namespace {

// Little-endian byte sink.
class Bytes {
 public:
  void u8(uint8_t v) { b_.push_back(v); }
  void i8(int8_t v) { b_.push_back(static_cast<uint8_t>(v)); }
  // Low byte first; u32 likewise writes its low half first.
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  // Writes the float's IEEE bit pattern, copied with memcpy, as a 32-bit word.
  void f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
  }
  // Fixed-width text field, zero padded (and cut to the width).
  void text(const std::string& s, size_t width) {
    // "CALI0300" in a 9-byte field gives its 8 characters and one zero; a longer text is cut to
    // the width.
    for (size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void append(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  // Returned by reference, so writeBlob can patch bytes in place and move the buffer out.
  std::vector<uint8_t>& data() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Overwrites four bytes little-endian; at + 4 must not exceed the size.
void putU32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An explicit version text wins over the one the version implies.
std::string versionTextOf(const Header& h) {
  if (!h.versionText.empty()) return h.versionText;
  return h.version == Version::V3_1 ? "CALI0301" : "CALI0300";
}

int freqCount(const Header& h) { return static_cast<int>(h.freqsMHz.size()); }

}  // namespace

// Three slots per frequency (temperature, offset, wiggling) plus fixed ones: with two frequencies,
// V3_1 has 14 slots and V3 has 12.
int moduleCount(Version version, int freqs) {
  return version == Version::V3_1 ? 8 + 3 * freqs : 6 + 3 * freqs;
}

// Per-frequency modules take f consecutive slots, with k in 0..f-1. With f = 2, V3_1 runs BP 0,
// MASK 1, FPN 2, LEN 3, T 4-5, OFS 6-7, FPPN 8, WIG 9-10, REG 11, LUMA 12, PHASE_FPPN 13. V3 runs
// BP 0, LEN 1, T 2-3, OFS 4-5, FPPN 6, WIG 7-8, FPN 9, AE 10, REG 11. A module the version lacks
// gives -1.
int moduleIndex(Version version, int f, Module module, int k) {
  if (version == Version::V3_1) {
    switch (module) {
      case Module::BP:
        return 0;
      case Module::MASK:
        return 1;
      case Module::FPN:
        return 2;
      case Module::LEN:
        return 3;
      case Module::T:
        return 4 + k;
      case Module::OFS:
        return 4 + f + k;
      case Module::FPPN:
        return 4 + 2 * f;
      case Module::WIG:
        return 5 + 2 * f + k;
      case Module::REG:
        return 5 + 3 * f;
      case Module::LUMA:
        return 6 + 3 * f;
      case Module::PHASE_FPPN:
        return 7 + 3 * f;
      case Module::AE:
        return -1;
    }
  } else {
    switch (module) {
      case Module::BP:
        return 0;
      case Module::LEN:
        return 1;
      case Module::T:
        return 2 + k;
      case Module::OFS:
        return 2 + f + k;
      case Module::FPPN:
        return 2 + 2 * f;
      case Module::WIG:
        return 3 + 2 * f + k;
      case Module::AE:
        return 4 + 3 * f;
      case Module::REG:
        return 5 + 3 * f;
      case Module::FPN:
        return 3 + 3 * f;
      case Module::MASK:
      case Module::LUMA:
      case Module::PHASE_FPPN:
        return -1;
    }
  }
  // Reached only for a value outside the enumeration.
  return -1;
}

// Must match what writeBlob writes before the records. V3 has 42 fixed bytes (length, version,
// sensor ID, counts, three order bytes), plus 5 per module, 4 per frequency and 14 for geometry; m
// = 12 and f = 2 give 124. V3_1 has 55 fixed bytes (a 16-byte tool version, no order bytes) and 21
// after the per-frequency bytes, then 0, 4, 5, 6 or 7 optional bytes.
size_t headerBytes(const Header& h, int m) {
  const size_t f = h.freqsMHz.size();
  if (h.version == Version::V3_1) {
    static const int kOptional[5] = {0, 4, 5, 6, 7};
    const int n = std::clamp(h.optionalFields, 0, 4);
    return 55 + 5 * m + 4 * f + 21 + kOptional[n];
  }
  return 42 + 5 * m + 4 * f + 14;
}

// A 16-bit count, then per entry a signed x and the packed value; more than 65535 entries wrap the
// count.
std::vector<uint8_t> encode(const std::vector<BadPixelEntry>& bp) {
  Bytes b;
  b.u16(static_cast<uint16_t>(bp.size()));
  for (const auto& e : bp) {
    b.i16(e.x);
    b.u16(e.value);
  }
  return b.data();
}

// Packs class and coordinate as class x 1000 + coordinate, so class 2 at y 17 gives 2017. Rows and
// columns use x = -2 and -3 and carry their y or x in the value.
BadPixelEntry badPixel(int x, int y, int pixelClass) {
  return {static_cast<int16_t>(x), static_cast<uint16_t>(pixelClass * 1000 + y)};
}
BadPixelEntry badRow(int y, int pixelClass) { return {-2, static_cast<uint16_t>(pixelClass * 1000 + y)}; }
BadPixelEntry badColumn(int x, int pixelClass) { return {-3, static_cast<uint16_t>(pixelClass * 1000 + x)}; }

std::vector<uint8_t> encode(const Header& h, const Mask& mask) {
  Bytes b;
  b.u8(mask.type);
  // Types other than 1 and 2 write only the type byte.
  if (mask.type == 1) {
    // Row 0 absolute, then the change from the row above as a signed byte.
    for (const auto* cols : {&mask.firstCol, &mask.lastCol}) {
      // Row 0's value is written as 16 bits, then a signed byte per row, so {10, 12, 9} gives 10,
      // +2, -3 (0xFD). Steps outside -128..127 wrap.
      b.u16(cols->empty() ? 0 : (*cols)[0]);
      for (size_t y = 1; y < cols->size(); ++y)
        b.i8(static_cast<int8_t>(static_cast<uint16_t>((*cols)[y] - (*cols)[y - 1])));
    }
  } else if (mask.type == 2) {
    // One bit per calibration pixel, lowest bit first in each byte. Pixels beyond pixelSet stay 0,
    // and extra entries are ignored.
    const size_t n = static_cast<size_t>(h.caliWidth) * h.caliHeight;
    std::vector<uint8_t> bits((n + 7) / 8, 0);
    for (size_t i = 0; i < n && i < mask.pixelSet.size(); ++i)
      if (mask.pixelSet[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    b.append(bits);
  }
  return b.data();
}

std::vector<uint8_t> encode(const Header& h, const Fpn& fpn) {
  Bytes b;
  // V3 has no type byte.
  if (h.version == Version::V3_1) b.u8(fpn.type);
  for (int16_t e : fpn.errors) b.i16(e);
  return b.data();
}

std::vector<uint8_t> encode(const Header& h, const Lens& len) {
  Bytes b;
  for (float p : len.paras) b.f32(p);
  b.f32(len.zoom);
  // V3 writes the skew only when writeSkew asks for it.
  if (h.version == Version::V3_1 || len.writeSkew) b.f32(len.skew);
  return b.data();
}

std::vector<uint8_t> encode(const Header& h, const Temperature& t) {
  Bytes b;
  if (h.version == Version::V3_1) {
    b.u8(t.sensorType);
    b.u8(t.driverType);
    b.f32(t.tSensor);
    b.f32(t.tDriver);
    b.u8(t.fitMode);
  } else {
    // V3 packs the low bits of both types into one byte, so sensor 1 and driver 0 give 0x01.
    b.u8(static_cast<uint8_t>((t.sensorType & 1) | ((t.driverType & 1) << 1)));
    b.f32(t.tSensor);
    b.f32(t.tDriver);
    b.u32(0);  // bytes 9 to 12: not read
    b.f32(t.errPrecisionMM);
    b.u8(t.fitMode);
  }
  for (float p : t.fit) b.f32(p);
  return b.data();
}

std::vector<uint8_t> encode(const Header& h, const Offset& ofs) {
  Bytes b;
  b.f32(ofs.globalMM);
  // V3_1 writes a count byte and that many blocks. V3 always writes 16 floats, zero padded or cut.
  if (h.version == Version::V3_1) {
    b.u8(static_cast<uint8_t>(ofs.blocksMM.size()));
    for (float v : ofs.blocksMM) b.f32(v);
  } else {
    for (size_t i = 0; i < 16; ++i) b.f32(i < ofs.blocksMM.size() ? ofs.blocksMM[i] : 0.0f);
  }
  return b.data();
}

std::vector<uint8_t> encode(const Header& h, const Fppn& fppn) {
  Bytes b;
  b.u8(fppn.type);
  if (h.version == Version::V3_1)
    b.u8(fppn.placement);
  else
    b.f32(fppn.errPrecisionMM);
  // One fit per header frequency; a frequency without a fit gets a default FppnFit.
  for (int k = 0; k < freqCount(h); ++k) {
    const FppnFit fit = k < static_cast<int>(fppn.fits.size()) ? fppn.fits[k] : FppnFit{};
    b.u8(fit.fitMode);
    for (float p : fit.paras) b.f32(p);
  }
  // Only types 1 and 3 carry an image. In V3_1 the image is written only with placement 0, and an
  // image-type byte follows the zoom.
  const bool withImage = fppn.type == 1 || fppn.type == 3;
  if (h.version == Version::V3_1) {
    if (withImage && fppn.placement == 0) {
      b.u8(fppn.zoom);
      b.u8(fppn.imageType);
      b.append(fppn.image);
    }
  } else if (withImage) {
    b.u8(fppn.zoom);
    b.append(fppn.image);
  }
  return b.data();
}

std::vector<uint8_t> encode(const Header& h, const Wiggling& wig) {
  Bytes b;
  b.u8(wig.type);
  // V3 puts a precision float after the type. lutLenOverride and fitLenOverride let the count
  // disagree with the entries written. Other types write nothing more.
  if (h.version == Version::V3) b.f32(wig.errPrecisionMM);
  if (wig.type == 1) {
    b.u16(wig.lutLenOverride.value_or(static_cast<uint16_t>(wig.lut.size())));
    b.u8(wig.distZoom);
    b.u8(wig.errZoom);
    b.u16(wig.lutStartMM);
    b.u8(wig.lutStepMM);
    for (int16_t v : wig.lut) b.i16(v);
  } else if (wig.type == 2) {
    b.u8(wig.fitMode);
    b.u8(wig.fitLenOverride.value_or(static_cast<uint8_t>(wig.fit.size())));
    for (float v : wig.fit) b.f32(v);
  }
  return b.data();
}

// Four float arrays, then the side byte, in this fixed order.
std::vector<uint8_t> encode(const Registration& reg) {
  Bytes b;
  for (float v : reg.tofIntrinsic) b.f32(v);
  for (float v : reg.rgbIntrinsic) b.f32(v);
  for (float v : reg.rotation) b.f32(v);
  for (float v : reg.translation) b.f32(v);
  b.u8(reg.rgbCameraLeft);
  return b.data();
}

std::vector<uint8_t> encode(const Luma& luma) {
  Bytes b;
  b.u8(luma.type);
  b.u8(luma.blockX);
  b.u8(luma.blockY);
  for (float g : luma.gains) b.f32(g);
  return b.data();
}

std::vector<uint8_t> encodePhaseFppn(const std::vector<uint16_t>& values) {
  Bytes b;
  for (uint16_t v : values) b.u16(v);
  return b.data();
}

// Raw bytes for Fppn::image at one, two or four bytes a pixel.
std::vector<uint8_t> fppnImage(const std::vector<int8_t>& px) {
  Bytes b;
  for (int8_t v : px) b.i8(v);
  return b.data();
}
std::vector<uint8_t> fppnImage(const std::vector<int16_t>& px) {
  Bytes b;
  for (int16_t v : px) b.i16(v);
  return b.data();
}
std::vector<uint8_t> fppnImage(const std::vector<float>& px) {
  Bytes b;
  for (float v : px) b.f32(v);
  return b.data();
}

std::vector<uint8_t> writeBlob(const Header& h, const std::vector<ModuleEntry>& modules,
                               std::optional<uint32_t> totalOverride) {
  const int m = static_cast<int>(modules.size());
  const int f = freqCount(h);
  // Both counts are written as single bytes, so more than 255 of either are refused.
  if (m > 255 || f > 255) throw std::invalid_argument("too many modules or frequencies for one header");
  const size_t head = headerBytes(h, m);

  // Place the records one after the other behind the header.
  std::vector<uint32_t> offsets(m, 0);
  // Present records take consecutive positions after the header in slot order, so head 124 and
  // records of 10 and 20 bytes give 124 and 134. An explicit offset replaces this, even for a slot
  // without bytes, which otherwise keeps 0.
  size_t at = head;
  for (int i = 0; i < m; ++i) {
    if (modules[i].bytes) {
      offsets[i] = static_cast<uint32_t>(at);
      at += modules[i].bytes->size();
    }
    if (modules[i].offset) offsets[i] = *modules[i].offset;
  }

  Bytes b;
  b.u32(0);  // total length, patched below
  const std::string version = versionTextOf(h);
  b.text(version, 9);
  if (h.version == Version::V3_1) b.text(h.toolVersion, 16);
  b.text(h.sensorId, 24);
  // Characters past the ninth overwrite the next field (tool version in V3_1, sensor ID in V3)
  // from byte 13, so "CALI0300 V" puts V at byte 13.
  if (version.size() > 9) {
    // A longer version text ("CALI0300 V") runs on into the next field.
    for (size_t i = 9; i < version.size() && 4 + i < b.data().size(); ++i)
      b.data()[4 + i] = static_cast<uint8_t>(version[i]);
  }
  b.u8(static_cast<uint8_t>(f));
  b.u8(static_cast<uint8_t>(m));
  for (int i = 0; i < m; ++i) b.u32(offsets[i]);
  // A slot is flagged valid when it has bytes, unless validFlag says otherwise.
  for (int i = 0; i < m; ++i) b.u8(modules[i].validFlag.value_or(modules[i].bytes ? 1 : 0));
  if (h.version == Version::V3) {
    b.u8(h.lenCaliFirst);
    b.u8(h.tCaliFirst);
    b.u8(h.orderOfsWigFppn);
  }
  for (int k = 0; k < f; ++k) b.u16(h.freqsMHz[k]);
  // Missing exposure times are written as 0.
  for (int k = 0; k < f; ++k) b.u16(k < static_cast<int>(h.expoTimesUs.size()) ? h.expoTimesUs[k] : 0);
  b.u16(h.caliWidth);
  b.u16(h.caliHeight);
  b.u16(h.rawWidth);
  b.u16(h.rawHeight);
  b.u16(h.startX);
  b.u16(h.startY);
  b.u8(h.flipMode);
  b.u8(h.binningType);
  if (h.version == Version::V3_1) {
    b.u8(1);  // read-out steps, not read by the loader
    b.u8(1);
    b.u8(h.phaseMode);
    b.f32(h.errPrecisionMM);
    // Clamped as in headerBytes, so the computed offsets land behind the header.
    const int n = std::clamp(h.optionalFields, 0, 4);
    if (n >= 1) b.f32(h.maxFreqMHz);
    if (n >= 2) b.u8(h.wigType);
    if (n >= 3) b.u8(h.pulseMode);
    if (n >= 4) b.u8(h.twoPhaseMode);
  }
  // Records are appended in the same slot order that assigned the offsets, so the computed offsets
  // point at them.
  for (int i = 0; i < m; ++i)
    if (modules[i].bytes) b.append(*modules[i].bytes);

  std::vector<uint8_t> out = std::move(b.data());
  // The final size becomes the total length unless an override is given.
  putU32At(out, 0, totalOverride.value_or(static_cast<uint32_t>(out.size())));
  return out;
}

// A module the version has no slot for is dropped. Per-frequency lists shorter than the frequency
// count leave later slots empty, and entries past it are ignored.
std::vector<ModuleEntry> directory(const Contents& c) {
  const Header& h = c.header;
  const Version v = h.version;
  const int f = freqCount(h);
  std::vector<ModuleEntry> dir(moduleCount(v, f));
  auto put = [&](Module mod, int k, std::vector<uint8_t> bytes) {
    const int i = moduleIndex(v, f, mod, k);
    if (i >= 0) dir[i].bytes = std::move(bytes);
  };
  if (c.bp) put(Module::BP, 0, encode(*c.bp));
  if (c.mask) put(Module::MASK, 0, encode(h, *c.mask));
  if (c.fpn) put(Module::FPN, 0, encode(h, *c.fpn));
  if (c.len) put(Module::LEN, 0, encode(h, *c.len));
  for (int k = 0; k < f; ++k) {
    if (k < static_cast<int>(c.t.size()) && c.t[k]) put(Module::T, k, encode(h, *c.t[k]));
    if (k < static_cast<int>(c.ofs.size()) && c.ofs[k]) put(Module::OFS, k, encode(h, *c.ofs[k]));
    if (k < static_cast<int>(c.wig.size()) && c.wig[k]) put(Module::WIG, k, encode(h, *c.wig[k]));
  }
  if (c.fppn) put(Module::FPPN, 0, encode(h, *c.fppn));
  if (c.reg) put(Module::REG, 0, encode(*c.reg));
  if (c.luma) put(Module::LUMA, 0, encode(*c.luma));
  if (c.phaseFppn) put(Module::PHASE_FPPN, 0, encodePhaseFppn(*c.phaseFppn));
  return dir;
}

std::vector<uint8_t> buildBlob(const Contents& c) { return writeBlob(c.header, directory(c)); }

Contents neutralContents(Version version, const std::vector<uint16_t>& freqsMHz, uint16_t width,
                         uint16_t height) {
  // Accepts 1 to 4 frequencies and sizes of 1..640 x 1..480. Every correction is zero: an empty
  // bad-pixel list, zero offsets, a 160-entry zero wiggling LUT every 50 mm, and a zero FPPN image
  // of one byte per pixel at zoom 1.
  if (freqsMHz.empty() || freqsMHz.size() > 4) throw std::invalid_argument("1 to 4 frequencies");
  if (width == 0 || width > 640 || height == 0 || height > 480)
    throw std::invalid_argument("calibration size must be 1..640 x 1..480");
  Contents c;
  Header& h = c.header;
  h.version = version;
  h.freqsMHz = freqsMHz;
  h.expoTimesUs.assign(freqsMHz.size(), 1000);
  h.caliWidth = width;
  h.caliHeight = height;
  h.rawWidth = width;
  h.rawHeight = height;
  h.maxFreqMHz = 960.0f;
  const size_t n = static_cast<size_t>(width) * height;
  const size_t f = freqsMHz.size();

  c.bp = std::vector<BadPixelEntry>{};
  // The lens the library assumes without calibration: 528 px of focal
  // length, the principal point in the middle of the image (counted from 1
  // in the record), no distortion.
  Lens len;
  const float focal = 528.0f;
  // A width of 640 gives 321 here, while the registration intrinsics below use 320.
  len.paras = {focal, focal, width / 2.0f + 1.0f, height / 2.0f + 1.0f, 0, 0, 0, 0, 0};
  c.len = len;
  Temperature t;
  t.fitMode = 1;  // first-order model with zero slope: no temperature term
  c.t.assign(f, t);
  c.ofs.assign(f, Offset{0.0f, std::vector<float>(16, 0.0f)});
  Fppn fppn;
  fppn.type = 3;
  fppn.fits.assign(f, FppnFit{});
  fppn.zoom = 1;
  fppn.imageType = 0;
  fppn.image.assign(n, 0);
  c.fppn = fppn;
  Wiggling wig;
  wig.type = 1;
  wig.lutStartMM = 0;
  wig.lutStepMM = 50;
  wig.lut.assign(160, 0);
  c.wig.assign(f, wig);
  Registration reg;
  reg.tofIntrinsic = {focal, 0, width / 2.0f, 0, focal, height / 2.0f, 0, 0, 1};
  reg.rgbIntrinsic = reg.tofIntrinsic;
  reg.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  c.reg = reg;
  // Only V3_1 has a mask slot; the mask keeps every column of every row.
  if (version == Version::V3_1) {
    Mask mask;
    mask.type = 1;
    mask.firstCol.assign(height, 0);
    mask.lastCol.assign(height, static_cast<uint16_t>(width - 1));
    c.mask = mask;
  }
  return c;
}

// One zero FPN error per column. Luma is added only for V3_1, with blocks an eighth of the image
// (at least 1 pixel), so 640 x 480 gives 80 x 60 blocks and 64 unit gains.
void addGrayRecords(Contents& c) {
  const uint16_t width = c.header.caliWidth;
  const uint16_t height = c.header.caliHeight;
  Fpn fpn;
  fpn.type = 1;
  fpn.errors.assign(width, 0);
  c.fpn = fpn;
  if (c.header.version == Version::V3_1) {
    Luma luma;
    luma.blockX = static_cast<uint8_t>(std::max<int>(1, width / 8));
    luma.blockY = static_cast<uint8_t>(std::max<int>(1, height / 8));
    luma.gains.assign(static_cast<size_t>(width / luma.blockX) * (height / luma.blockY), 1.0f);
    c.luma = luma;
  }
}

// zlib's CRC-32 seeded with crc32(0, Z_NULL, 0); the size is narrowed to uInt.
uint32_t crc32Of(const std::vector<uint8_t>& data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  return static_cast<uint32_t>(crc);
}

// The header fields take 50 bytes. The output is then sized to dataOffset plus the data, and the
// data is copied at dataOffset, so offset 80 and 1000 data bytes give 1080. A totalSize of 0 means
// that size.
std::vector<uint8_t> writeEeprom(const EepromHeader& h, const std::vector<uint8_t>& data) {
  if (h.dataOffset < kEepromHeaderBytes)
    throw std::invalid_argument("calibration data must start after the 80-byte EEPROM header");
  const size_t size = h.dataOffset + data.size();
  Bytes b;
  b.text(h.e2pName, 16);
  b.text(h.chipName, 8);
  b.u32(h.waferId);
  b.u32(h.loftId);
  b.u32(h.crcOverride.value_or(crc32Of(data)));
  b.u16(h.dataOffset);
  b.u32(h.lengthOverride.value_or(static_cast<uint32_t>(data.size())));
  b.u8(h.workMode);
  b.u8(h.subWorkMode);
  b.u8(h.binningMode);
  b.u32(h.totalSize != 0 ? h.totalSize : static_cast<uint32_t>(size));
  b.u8(h.pageSize);
  std::vector<uint8_t> out = std::move(b.data());
  out.resize(size, 0);  // 30 reserved header bytes and any gap before the data stay zero
  std::copy(data.begin(), data.end(), out.begin() + h.dataOffset);
  return out;
}

// Each non-zero error goes into every frequency's record, creating missing records and resizing
// the lists to the frequency count, which drops extra entries. Offsets keep their block values. A
// wiggling span of 2000 mm gives 201 equal LUT entries every 10 mm. FPPN fits change only if an
// FPPN record exists.
void prescribeDepthErrors(Contents& c, const DepthErrors& e) {
  const size_t f = c.header.freqsMHz.size();
  if (e.offsetMM != 0.0f) {
    c.ofs.resize(f);
    for (auto& o : c.ofs) {
      if (!o) o = Offset{0.0f, std::vector<float>(16, 0.0f)};
      o->globalMM = e.offsetMM;
    }
  }
  if (e.wigglingUnits != 0) {
    c.wig.resize(f);
    for (auto& w : c.wig) {
      if (!w) w = Wiggling{};
      w->type = 1;
      w->distZoom = 1;
      w->errZoom = 1;
      w->lutStartMM = 0;
      w->lutStepMM = 10;
      w->lut.assign(static_cast<size_t>(e.wigglingSpanMM / 10 + 1), e.wigglingUnits);
    }
  }
  if (e.tempSlopeUnitsPerC != 0.0f) {
    c.t.resize(f);
    for (auto& t : c.t) {
      if (!t) t = Temperature{};
      t->sensorType = 1;
      t->driverType = 0;
      t->fitMode = 1;
      t->tSensor = e.tSensorC;
      t->fit = {};
      t->fit[0] = e.tempSlopeUnitsPerC;
    }
  }
  if (e.fppnUnits != 0.0f && c.fppn) {
    c.fppn->fits.resize(f);
    for (auto& q : c.fppn->fits) {
      q.fitMode = 2;
      q.paras = {};
      q.paras[0] = e.fppnUnits;
    }
  }
}

}  // namespace cali_writer
