/*
 * Builds a GIF89a file in memory from a palette and frames of palette indices, then writes it to
 * disk in one go. WriteGif checks its input, then writes the header and global colour table and,
 * for animations, a looping extension. For each frame it writes a graphic control block and an
 * image descriptor, and hands the frame's indices to LzwCompress. LzwCompress emits variable-width
 * codes through BitWriter, which packs them least significant bit first, and WriteGif cuts the
 * packed result into length-prefixed sub-blocks.
 */
#include "GifWriter.h"

#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace orvane::images {

namespace {

class BitWriter {
 public:
  // Appends the low `bits` bits of `code` above any bits already pending, then emits every full
  // byte, least significant first. `code` is not masked, so it must fit in `bits`. Fewer than 8
  // bits stay pending between calls, so a 12-bit code fits the 32-bit accumulator. Example: Put(4,
  // 3) then Put(1, 3) leaves acc 4 | 1<<3 = 12, with 6 bits pending and no byte written.
  void Put(unsigned code, unsigned bits) {
    acc_ |= static_cast<std::uint32_t>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_ & 0xFFu));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // Flushes a final partial byte, zero in its unused high bits, and hands over the buffer, leaving
  // the writer empty.
  std::vector<std::uint8_t> Finish() {
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ & 0xFFu));
    acc_ = 0;
    count_ = 0;
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::uint32_t acc_ = 0;
  unsigned count_ = 0;
};

// Little-endian, the order of every 16-bit GIF field.
void PutU16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFFu));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFFu));
}

}  // namespace

// Codes below 2^minCodeSize stand for single indices, followed by the clear and end codes, and new
// codes start after end. Example: minCodeSize 2 gives clear 4, end 5, first new code 6 and 3-bit
// codes. Empty input yields only clear and end.
std::vector<std::uint8_t> LzwCompress(const std::vector<std::uint8_t>& indices, unsigned minCodeSize) {
  if (minCodeSize < 2 || minCodeSize > 8) throw std::invalid_argument("LZW: minimum code size out of range");
  const unsigned clearCode = 1u << minCodeSize;
  const unsigned endCode = clearCode + 1;
  const unsigned maxCodes = 4096;

  BitWriter bits;
  std::unordered_map<std::uint32_t, unsigned> table;  // (prefix code << 8 | next index) -> code
  unsigned codeSize = minCodeSize + 1;
  unsigned next = endCode + 1;
  bits.Put(clearCode, codeSize);

  if (!indices.empty()) {
    // Greedy match: the current string is extended while it is in the table. On a miss, its code
    // is emitted, the string plus the next index is added, and matching restarts from that index.
    unsigned prefix = indices[0];
    if (prefix >= clearCode) throw std::invalid_argument("LZW: index outside the palette");
    for (std::size_t i = 1; i < indices.size(); ++i) {
      const unsigned c = indices[i];
      if (c >= clearCode) throw std::invalid_argument("LZW: index outside the palette");
      const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | c;
      if (auto it = table.find(key); it != table.end()) {
        prefix = it->second;
        continue;
      }
      bits.Put(prefix, codeSize);
      // At 4096 codes the table is full, so instead of adding an entry a clear code at 12 bits
      // resets the table, the width and the next code, and the decoder resets in step.
      if (next < maxCodes) {
        // With codeSize 3, adding code 8 makes next 9, which is above 8, so the width becomes 4.
        // The width stops at 12.
        table.emplace(key, next++);
        // The decoder adds its entries one code later, so it widens when it has seen this one.
        if (next > (1u << codeSize) && codeSize < 12) ++codeSize;
      } else {
        bits.Put(clearCode, codeSize);
        table.clear();
        codeSize = minCodeSize + 1;
        next = endCode + 1;
      }
      prefix = c;
    }
    // The last pending string is emitted before the end code.
    bits.Put(prefix, codeSize);
  }
  bits.Put(endCode, codeSize);
  return bits.Finish();
}

void WriteGif(const std::string& path, unsigned width, unsigned height, const std::vector<Rgb>& palette,
              const std::vector<GifFrame>& frames) {
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
    throw std::invalid_argument("GIF: bad size");
  if (palette.empty() || palette.size() > 256) throw std::invalid_argument("GIF: palette needs 1 to 256 colours");
  if (frames.empty()) throw std::invalid_argument("GIF: no frames");

  // Picks the smallest power of two that holds the palette: 5 colours give tableBits 3 and 8
  // entries, and the last 3 entries are black. LZW needs at least 2 bits, so a 1- or 2-colour
  // palette still uses minCodeSize 2.
  unsigned tableBits = 1;  // the stored table has 2^tableBits entries
  while ((1u << tableBits) < palette.size()) ++tableBits;
  const unsigned minCodeSize = tableBits < 2 ? 2 : tableBits;

  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutU16(out, width);
  PutU16(out, height);
  // Marks a global table as present, with the colour resolution and the table size both stored as
  // tableBits - 1.
  out.push_back(static_cast<std::uint8_t>(0x80u | ((tableBits - 1) << 4) | (tableBits - 1)));
  out.push_back(0);  // background colour index
  out.push_back(0);  // no aspect ratio
  for (unsigned i = 0; i < (1u << tableBits); ++i) {
    const Rgb c = i < palette.size() ? palette[i] : Rgb{};
    out.insert(out.end(), {c.r, c.g, c.b});
  }

  // Only animations get this application extension, and the loop count of 0 written below means
  // repeat forever.
  if (frames.size() > 1) {  // NETSCAPE2.0: loop forever
    out.insert(out.end(), {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01});
    PutU16(out, 0);
    out.push_back(0);
  }

  for (const GifFrame& frame : frames) {
    if (frame.indices.size() != static_cast<std::size_t>(width) * height)
      throw std::invalid_argument("GIF: frame size does not match the canvas");
    // Graphic control: each frame replaces the previous one whole.
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x04});
    // The delay is in hundredths of a second, and the two bytes after it give no transparency, at
    // index 0.
    PutU16(out, frame.delayCentiseconds);
    out.insert(out.end(), {0x00, 0x00});
    // Image descriptor placing the frame at the origin over the whole canvas.
    out.push_back(0x2C);
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, width);
    PutU16(out, height);
    out.push_back(0);  // no local table, not interlaced
    out.push_back(static_cast<std::uint8_t>(minCodeSize));
    const std::vector<std::uint8_t> data = LzwCompress(frame.indices, minCodeSize);
    // The LZW data goes out in sub-blocks of at most 255 bytes, each led by its length, and the
    // zero byte after them ends the frame's data.
    for (std::size_t pos = 0; pos < data.size(); pos += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - pos);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                 data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    out.push_back(0);
  }
  // The trailer byte ends the file.
  out.push_back(0x3B);

  // The file is opened only after the whole image is built, so bad input throws before any file is
  // created or truncated.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot create " + path);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // Flushing here reports write errors as an exception instead of losing them in the destructor.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace orvane::images
