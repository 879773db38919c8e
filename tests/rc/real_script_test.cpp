// res/Tellvane.rc as compiled into the program: every value the dialog,
// the icon and the version information must carry.
#include "compiler_internal.h"
#include "rc/resource_tables.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <string_view>

namespace {

// A Windows language id keeps the primary language in its low 10 bits and the sublanguage above
// them: 1 << 10 | 9 is 0x0409.
constexpr std::uint16_t kEnglishUs = 0x0409;

// Searches by id, so the tests do not depend on the dialog's place in the table. The result refers
// into the compiled tables; a missing dialog throws, which fails the calling test before it can
// read a wrong entry.
const rc::DialogTemplate& mainDialog()
{
    const auto& table = rc::kModuleResources;
    for (std::size_t i = 0; i < table.dialog_count; ++i)
        if (table.dialogs[i].id == 102)
            return table.dialogs[i];
    throw std::runtime_error("no dialog 102 in the compiled script");
}

TEST(RealScript, DialogHeader)
{
    ASSERT_EQ(rc::kModuleResources.dialog_count, 1u);
    const auto& d = mainDialog();
    EXPECT_EQ(d.language, kEnglishUs);
    EXPECT_EQ(d.help_id, 0u);
    EXPECT_EQ(d.style, 0x90C000C0u);
    EXPECT_EQ(d.ex_style, 0x00040000u);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.cx, 320);
    EXPECT_EQ(d.cy, 114);
    EXPECT_STREQ(d.caption, "How To do RS232 Overlapped IO in Corvel");
    EXPECT_EQ(d.point_size, 8);
    EXPECT_EQ(d.weight, 0);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.charset, 1);
    EXPECT_STREQ(d.typeface, "MS Sans Serif");
}

// The text fields are string_view so that EXPECT_EQ compares characters; two plain char pointers
// would be compared by address.
struct ExpectedControl {
    std::uint32_t id;
    std::string_view className;
    std::string_view text;
    std::uint32_t style;
    std::int16_t x, y, cx, cy;
};

// In template order, which is creation and tab order.
constexpr ExpectedControl kControls[] = {
    {1, "BUTTON", "OK", 0x50010001, 263, 7, 50, 14},        {1000, "STATIC", "", 0x50800000, 7, 7, 200, 63},
    {1001, "BUTTON", "Start", 0x50010000, 263, 28, 50, 14}, {1002, "BUTTON", "Stop", 0x50010000, 263, 43, 50, 14},
    {1003, "COMBOBOX", "", 0x50210102, 227, 85, 86, 87},    {1004, "COMBOBOX", "", 0x50210102, 144, 85, 67, 57},
};

TEST(RealScript, ControlsInTemplateOrder)
{
    const auto& d = mainDialog();
    // Fatal, because the loop runs to the table's count and would read past kControls if that were
    // larger.
    ASSERT_EQ(d.item_count, std::size(kControls));
    for (std::size_t i = 0; i < d.item_count; ++i) {
        // Controls are numbered from 1 in the trace, while the index starts at 0.
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const auto& item = d.items[i];
        const auto& want = kControls[i];
        EXPECT_EQ(item.id, want.id);
        EXPECT_EQ(item.class_name, want.className);
        EXPECT_EQ(item.text, want.text);
        EXPECT_EQ(item.style, want.style) << std::hex << "got 0x" << item.style;
        EXPECT_EQ(item.ex_style, 0u);
        EXPECT_EQ(item.help_id, 0u);
        EXPECT_EQ(item.x, want.x);
        EXPECT_EQ(item.y, want.y);
        EXPECT_EQ(item.cx, want.cx);
        EXPECT_EQ(item.cy, want.cy);
    }
}

// Finds the icon by id, as mainDialog does for the dialog, and throws in the same way when it is
// absent.
const rc::IconResource& mainIcon()
{
    const auto& table = rc::kModuleResources;
    for (std::size_t i = 0; i < table.icon_count; ++i)
        if (table.icons[i].id == 128)
            return table.icons[i];
    throw std::runtime_error("no icon 128 in the compiled script");
}

TEST(RealScript, IconHasA32And16PixelImageOf16Colours)
{
    const auto& icon = mainIcon();
    EXPECT_EQ(icon.language, kEnglishUs);
    // The embedded bytes go back through the compiler's own directory reader, which takes a
    // vector. This checks what was written into the program and not the file on disk.
    const std::vector<unsigned char> bytes(icon.data, icon.data + icon.size);
    const auto images = rcc::read_icon_directory(bytes, {"Tellvane.ico", 0});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 32u);
    EXPECT_EQ(images[0].height, 32u);
    EXPECT_EQ(images[1].width, 16u);
    EXPECT_EQ(images[1].height, 16u);
    for (const auto& image : images) {
        EXPECT_FALSE(image.png);
        // Four bits for each pixel allow 2 to the power 4, or 16, colours.
        EXPECT_EQ(image.bit_count, 4u);
    }
}

// An independent reader agrees: Qt's icon plugin decodes both images.
TEST(RealScript, IconLoadsInQt)
{
    const auto& icon = mainIcon();
    // The array copies the icon's bytes, but the buffer only points to the array and the reader to
    // the buffer. They must be declared in this order so that each outlives the one that uses it.
    QByteArray data(reinterpret_cast<const char*>(icon.data), static_cast<qsizetype>(icon.size));
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "ico");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    ASSERT_EQ(reader.imageCount(), 2);
    std::vector<QSize> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        // Fatal, since a read after a failed jump would not give the image that this round is
        // meant to check.
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        sizes.push_back(image.size());
        EXPECT_TRUE(image.hasAlphaChannel()) << "the AND mask should make the background transparent";
    }
    // The comparison covers the order too: the 32-pixel image comes first, as in the directory.
    EXPECT_EQ(sizes, (std::vector<QSize>{QSize(32, 32), QSize(16, 16)}));
}

TEST(RealScript, VersionFixedPart)
{
    const rc::VersionInfo* v = rc::kModuleResources.version_info;
    // Fatal, so that a script without version information fails here and the null pointer is not
    // followed.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->id, 1u);
    EXPECT_EQ(v->language, kEnglishUs);
    // Each word packs two parts of 16 bits, the higher part first. 0x00010000 is 1 and 0, and
    // 0x00000001 is 0 and 1, which gives 1, 0, 0, 1 as in the FileVersion string.
    EXPECT_EQ(v->file_version_ms, 0x00010000u);
    EXPECT_EQ(v->file_version_ls, 0x00000001u);
    EXPECT_EQ(v->product_version_ms, 0x00010000u);
    EXPECT_EQ(v->product_version_ls, 0x00000001u);
    EXPECT_EQ(v->file_flags_mask, 0x3Fu);
    EXPECT_EQ(v->file_flags, 0x1u);
    EXPECT_EQ(v->file_os, 0x4u);
    EXPECT_EQ(v->file_type, 0x1u);
    EXPECT_EQ(v->file_subtype, 0u);
    EXPECT_EQ(v->file_date_ms, 0u);
    EXPECT_EQ(v->file_date_ls, 0u);
    EXPECT_EQ(v->translation_language, 0x0409);
    // 1200 is 0x04B0. Written in hex after the language 0x0409, it makes the block name 040904B0
    // that the next test expects, so the two must change together.
    EXPECT_EQ(v->translation_code_page, 1200);
}

TEST(RealScript, VersionStringsInOrder)
{
    const rc::VersionInfo* v = rc::kModuleResources.version_info;
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->block_name, "040904B0");
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"CompanyName", ""},
        {"FileDescription", "Tellvane MFC Application"},
        {"FileVersion", "1, 0, 0, 1"},
        {"InternalName", "Tellvane"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "Tellvane.EXE"},
        {"ProductName", "Tellvane Application"},
        {"ProductVersion", "1, 0, 0, 1"},
    };
    // Entries are matched by position, so a string that is added, dropped or moved in the script
    // needs the same change in this list. The count is checked first to keep the loop inside it.
    ASSERT_EQ(v->string_count, std::size(expected));
    for (std::size_t i = 0; i < v->string_count; ++i) {
        EXPECT_EQ(v->strings[i].key, expected[i].first) << "entry " << i;
        EXPECT_EQ(v->strings[i].value, expected[i].second) << "entry " << i;
    }
}

}  // namespace
