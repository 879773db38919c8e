// An .ico file: a 6-byte header (reserved 0, type 1, count), a 16-byte
// directory entry per image (width, height, colours, reserved, planes, bit
// count, size, offset), then the images: PNG, or a BITMAPINFOHEADER with
// the height doubled for the AND mask, a palette, colour rows and mask rows.
#include "compiler_internal.h"

#include <algorithm>
#include <iterator>

namespace rcc {
namespace {

// Checks the structure of an icon held in memory and returns one record per directory entry, with
// offsets and sizes into the same byte vector. read_icon_directory proves that an entry's range
// lies within the file before check_bitmap reads through it, so that order must stay. Bitmap
// images then have their directory size and bit count replaced by those of their own header, while
// PNG images keep the directory's values. The first problem found throws a CompileError.
constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Does no bounds check: the caller must know that at + 1 is inside the vector.
std::uint32_t le16(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8;
}
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at)
{
    return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

// Rows are padded to whole 32-bit units: 33 pixels at 1 bit give (33 + 31) / 32 * 4 = 8 bytes,
// where 32 pixels give 4.
std::uint64_t row_bytes(std::uint64_t width, std::uint64_t bits)
{
    return (width * bits + 31) / 32 * 4;
}

void check_bitmap(const std::vector<unsigned char>& bytes, IconImage& image, int index, const SourceLocation& where)
{
    const auto fail = [&](const std::string& why) {
        throw CompileError(where, "bad icon file: image " + std::to_string(index) + " " + why);
    };
    // The size test comes first so that the header fields read below lie inside the image.
    if (image.size < 40 || le32(bytes, image.offset) != 40)
        fail("has no BITMAPINFOHEADER");
    const std::size_t h = image.offset;
    const auto width = static_cast<std::int32_t>(le32(bytes, h + 4));
    const auto doubled_height = static_cast<std::int32_t>(le32(bytes, h + 8));
    const std::uint32_t planes = le16(bytes, h + 12), bit_count = le16(bytes, h + 14),
                        compression = le32(bytes, h + 16);
    const std::uint32_t colours_used = le32(bytes, h + 32);
    if (width <= 0 || doubled_height <= 0 || doubled_height % 2 != 0)
        fail("has a bad size in its bitmap header");
    if (planes != 1)
        fail("does not have one plane");
    if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 24 && bit_count != 32)
        fail("has an unsupported bit count " + std::to_string(bit_count));
    if (compression != 0)
        fail("is compressed");
    const std::uint64_t height = static_cast<std::uint64_t>(doubled_height) / 2;
    // A directory byte cannot hold 256, so a zero there is accepted with any header size.
    if ((image.width != 0 && image.width != static_cast<std::uint32_t>(width)) ||
        (image.height != 0 && image.height != height))
        fail("disagrees with its directory entry about its size");
    image.width = static_cast<unsigned>(width);
    image.height = static_cast<unsigned>(height);
    image.bit_count = bit_count;
    // A colour count of zero means the full palette, such as 16 entries at 4 bits.
    const std::uint64_t palette_entries = bit_count <= 8 ? (colours_used ? colours_used : 1u << bit_count) : 0;
    // For 32 x 32 at 4 bits with no colour count this is 40 + 4 * 16 + 32 * (16 + 4) = 744 bytes.
    // The 64-bit sum cannot wrap even for the largest width and height the header can state.
    const std::uint64_t needed = 40 + 4 * palette_entries +
                                 height * (row_bytes(static_cast<std::uint64_t>(width), bit_count) +
                                           row_bytes(static_cast<std::uint64_t>(width), 1));
    if (needed > image.size)
        fail("is cut short: it needs " + std::to_string(needed) + " bytes, its entry gives " +
             std::to_string(image.size));
}

}  // namespace

std::vector<IconImage> read_icon_directory(const std::vector<unsigned char>& bytes, const SourceLocation& where)
{
    const auto fail = [&](const std::string& why) { throw CompileError(where, "bad icon file: " + why); };
    if (bytes.size() < 6)
        fail("shorter than its header");
    if (le16(bytes, 0) != 0 || le16(bytes, 2) != 1)
        fail("not an icon (header reserved/type are not 0/1)");
    const std::uint32_t count = le16(bytes, 4);
    if (count == 0)
        fail("no images");
    if (6 + 16ull * count > bytes.size())
        fail("directory of " + std::to_string(count) + " images runs past the end of the file");

    std::vector<IconImage> images;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + 16 * i;
        IconImage image;
        image.width = bytes[e];  // 0 means 256 or "see the image"; the bitmap header decides
        image.height = bytes[e + 1];
        image.bit_count = le16(bytes, e + 6);
        image.size = le32(bytes, e + 8);
        image.offset = le32(bytes, e + 12);
        // Added in 64 bits, since a 32-bit sum of a large offset and size could wrap round to a
        // small value and pass.
        if (image.size == 0 || static_cast<std::uint64_t>(image.offset) + image.size > bytes.size())
            fail("image " + std::to_string(i) + " lies outside the file (offset " + std::to_string(image.offset) +
                 ", size " + std::to_string(image.size) + ", file " + std::to_string(bytes.size()) + ")");
        if (image.offset < 6 + 16ull * count)
            fail("image " + std::to_string(i) + " overlaps the directory");
        // The size test keeps the eight-byte comparison inside the image.
        image.png = image.size >= 8 &&
                    std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin() + image.offset);
        if (!image.png)
            check_bitmap(bytes, image, static_cast<int>(i), where);
        images.push_back(image);
    }
    return images;
}

}  // namespace rcc
