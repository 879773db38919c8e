// The icon check refuses files that a reader would overrun or misread, and
// accepts the real icon and PNG images.
#include "compiler_internal.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using test_support::read_bytes;

using Bytes = std::vector<unsigned char>;

// Low byte first, as icon files store numbers: 0x0102 becomes 02 01. There is no bounds check, so
// the buffer must already reach past at + 1.
void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
// The top byte is widened to unsigned before its shift, because as a promoted int a value of 128
// or more would reach the sign bit.
std::uint32_t get32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Read once and shared by the tests, so anything that alters the bytes must work on a copy.
const Bytes& realIcon()
{
    static const Bytes bytes = read_bytes(TELLVANE_ICON_PATH);
    return bytes;
}

// The header takes 6 bytes and each entry 16, so the second entry starts at 22. Within an entry,
// the image's size is at 8 and its offset at 12.
constexpr std::size_t kEntry0 = 6, kEntry1 = 22;  // directory entries
// Follows the first entry's offset, so the corruptions can reach into the bitmap header itself.
std::size_t image0()
{
    return get32(realIcon(), kEntry0 + 12);
}

struct Corruption {
    const char* name;
    std::function<void(Bytes&)> apply;
    const char* message;
};

// Each row spoils one thing in a valid icon and names the words the refusal must contain. The rows
// count on two images: 20 bytes, for example, cannot hold the 6 + 2 * 16 = 38 of header and
// directory. A size of 0xFFFFFFFF added to the offset in 32 bits would wrap to just below the
// offset and look harmless, hence that row.
const Corruption kCorruptions[] = {
    {"empty", [](Bytes& b) { b.clear(); }, "shorter than its header"},
    {"reserved not 0", [](Bytes& b) { put16(b, 0, 1); }, "not an icon"},
    {"cursor type", [](Bytes& b) { put16(b, 2, 2); }, "not an icon"},
    {"no images", [](Bytes& b) { put16(b, 4, 0); }, "no images"},
    {"directory past the end", [](Bytes& b) { b.resize(20); }, "runs past the end"},
    {"image past the end", [](Bytes& b) { b.pop_back(); }, "lies outside the file"},
    {"offset past the end", [](Bytes& b) { put32(b, kEntry1 + 12, 0xFFFFFFF0); }, "lies outside the file"},
    {"size overflowing offset", [](Bytes& b) { put32(b, kEntry0 + 8, 0xFFFFFFFF); }, "lies outside the file"},
    {"zero size", [](Bytes& b) { put32(b, kEntry0 + 8, 0); }, "lies outside the file"},
    {"image over the directory", [](Bytes& b) { put32(b, kEntry0 + 12, 8); }, "overlaps the directory"},
    {"no bitmap header", [](Bytes& b) { put32(b, image0(), 12); }, "no BITMAPINFOHEADER"},
    {"size unlike the entry", [](Bytes& b) { put32(b, image0() + 4, 48); }, "disagrees with its directory entry"},
    {"odd doubled height", [](Bytes& b) { put32(b, image0() + 8, 63); }, "bad size"},
    {"pixels cut short", [](Bytes& b) { put32(b, kEntry0 + 8, get32(b, kEntry0 + 8) - 4); }, "cut short"},
    {"more bits than stored", [](Bytes& b) { put16(b, image0() + 14, 32); }, "cut short"},
    {"compressed", [](Bytes& b) { put32(b, image0() + 16, 2); }, "compressed"},
};

TEST(IconReader, RealIconPasses)
{
    const auto images = rcc::read_icon_directory(realIcon(), {"Tellvane.ico", 1});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 32u);
    EXPECT_EQ(images[1].bit_count, 4u);
}

TEST(IconReader, CorruptionsAreRefusedWithAReason)
{
    for (const auto& corruption : kCorruptions) {
        SCOPED_TRACE(corruption.name);
        // A fresh copy for each row keeps one corruption from hiding the next.
        Bytes bytes = realIcon();
        corruption.apply(bytes);
        try {
            rcc::read_icon_directory(bytes, {"x.ico", 3});
            ADD_FAILURE() << "accepted";
        } catch (const rcc::CompileError& error) {
            EXPECT_NE(error.message().find(corruption.message), std::string::npos) << error.what();
            // The line is the one passed in with the bytes, which shows that the error carries the
            // caller's place.
            EXPECT_EQ(error.where().line, 3);
        }
    }
}

TEST(IconReader, PngImagesAreAcceptedWithoutBitmapChecks)
{
    // Header, one entry and 12 bytes of image make 34, with the image at 22. Only the 8-byte
    // signature is filled in, so the image is recognised by that alone.
    Bytes bytes(6 + 16 + 12, 0);
    put16(bytes, 2, 1);
    put16(bytes, 4, 1);
    bytes[6] = 0;  // 256 pixels wide
    put32(bytes, 6 + 8, 12);
    put32(bytes, 6 + 12, 22);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::copy(std::begin(signature), std::end(signature), bytes.begin() + 22);
    const auto images = rcc::read_icon_directory(bytes, {"png.ico", 1});
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images[0].png);
}

}  // namespace
