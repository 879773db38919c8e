// rc::kModuleResources for the framework's tests: templates, a generated icon, version info.
#include "test_resources.h"

#include <cstdint>
#include <vector>

namespace afx_test {
namespace {

// The two bits that nearly every control carries. An item that must start out hidden spells out
// WS_CHILD alone, as the kHiddenId button does.
constexpr std::uint32_t kChildVisible = WS_CHILD | WS_VISIBLE;

// Array order is template order, which also sets the tab order. A combo box's height counts its
// dropped-down list, so the baud box may reach 85 + 87 = 172 units although the dialog is only 114
// high.
const rc::DialogItem kMainItems[] = {
    {0, 0, kChildVisible | WS_TABSTOP | BS_DEFPUSHBUTTON, 263, 7, 50, 14, IDOK, "BUTTON", "OK"},
    {0, 0, kChildVisible | WS_BORDER | SS_LEFT, 7, 7, 200, 63, kStatusId, "STATIC", ""},
    {0, 0, kChildVisible | WS_TABSTOP | BS_PUSHBUTTON, 263, 28, 50, 14, kStartId, "BUTTON", "Start"},
    {0, 0, kChildVisible | WS_TABSTOP | BS_PUSHBUTTON, 263, 43, 50, 14, kStopId, "BUTTON", "Stop"},
    {0, 0, kChildVisible | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN | CBS_SORT, 227, 85, 86, 87, kBaudId, "COMBOBOX", ""},
    {0, 0, kChildVisible | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN | CBS_SORT, 144, 85, 67, 57, kPortId, "COMBOBOX", ""},
};

// Only OK and Second are visible, enabled and tab stops at once. Cancel is disabled, Hidden lacks
// WS_VISIBLE and the static lacks WS_TABSTOP, so a walk along the tab stops from OK has to pass
// over three items for three different reasons.
const rc::DialogItem kSysMenuItems[] = {
    {0, 0, kChildVisible | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 50, 14, IDOK, "BUTTON", "OK"},
    {0, 0, kChildVisible | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 70, 10, 50, 14, IDCANCEL, "BUTTON", "Cancel"},
    {0, 0, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 10, 30, 50, 14, kHiddenId, "BUTTON", "Hidden"},
    {0, 0, kChildVisible | SS_LEFT, 10, 50, 100, 10, kStatusId, "STATIC", "No tab stop"},
    {0, 0, kChildVisible | WS_TABSTOP | BS_PUSHBUTTON, 70, 30, 50, 14, kSecondId, "BUTTON", "Second"},
};

const rc::DialogItem kUnsupportedItems[] = {
    {0, 0, kChildVisible | WS_TABSTOP, 10, 10, 50, 14, 1200, "SCROLLBAR", ""},
};

// MainDialogTemplate returns the first entry by position, so the main dialog has to stay at index
// 0. The entries point into the item arrays above and take their counts from std::size, so an item
// can be added there without a change here.
const rc::DialogTemplate kDialogs[] = {
    {kMainDialog, 0x0409, 0, WS_EX_APPWINDOW, WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0, 0,
     320, 114, "Framework test dialog", 8, 0, 0, 1, "MS Sans Serif", kMainItems, std::size(kMainItems)},
    {kSysMenuDialog, 0x0409, 0, 0, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0,
     130, 70, "System menu dialog", 8, 0, 0, 1, "MS Sans Serif", kSysMenuItems, std::size(kSysMenuItems)},
    {kUnsupportedDialog, 0x0409, 0, 0, WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 0, 100, 50, "Unsupported", 8, 0, 0, 1,
     "MS Sans Serif", kUnsupportedItems, std::size(kUnsupportedItems)},
};

// A .ico file with a 32x32 and a 16x16 image of 16 colours, each filled with one palette entry.
std::vector<unsigned char> MakeIcon()
{
    std::vector<unsigned char> out;
    // Icon files are little-endian, so the low byte goes first: 40 becomes 28 00 in hex.
    auto put16 = [&](unsigned value) {
        out.push_back(static_cast<unsigned char>(value & 0xFF));
        out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    };
    // The low half goes first as well: 744, which is 0x2E8, becomes E8 02 00 00.
    auto put32 = [&](unsigned value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    struct Image {
        int size;
        int paletteIndex;
    };
    const Image images[] = {{32, 1}, {16, 2}};
    // Header, 16 palette entries of 4 bytes, then both masks, with each row padded to a multiple
    // of 4 bytes. Size 32 gives 40 + 64 + 32 * (16 + 4) = 744, and size 16 gives 40 + 64 + 16 * (8
    // + 4) = 296.
    auto imageBytes = [](int size) {
        int xorRow = ((size * 4 + 31) / 32) * 4;
        int andRow = ((size + 31) / 32) * 4;
        return 40 + 16 * 4 + size * (xorRow + andRow);
    };
    put16(0);
    put16(1);  // icon
    // The image count, which must match the length of images.
    put16(2);
    // Image data starts after the 6-byte header and two 16-byte directory entries, at 38. The
    // second image then starts at 38 + 744 = 782.
    unsigned offset = 6 + 16 * 2;
    for (const Image& image : images) {
        out.push_back(static_cast<unsigned char>(image.size));
        out.push_back(static_cast<unsigned char>(image.size));
        out.push_back(16);  // colours
        out.push_back(0);
        put16(1);  // planes
        put16(4);  // bits per pixel
        put32(static_cast<unsigned>(imageBytes(image.size)));
        put32(offset);
        offset += static_cast<unsigned>(imageBytes(image.size));
    }
    // The images must follow in directory order without gaps, because the offsets above were added
    // up on that basis.
    for (const Image& image : images) {
        put32(40);
        put32(static_cast<unsigned>(image.size));
        put32(static_cast<unsigned>(image.size * 2));  // XOR and AND masks
        put16(1);
        put16(4);
        put32(0);  // no compression
        put32(0);
        put32(0);
        put32(0);
        put32(16);
        put32(0);
        // The other 13 entries are default QColor objects, whose components read as 0, so they
        // come out black.
        const QColor palette[16] = {Qt::black, kLargeIconColour, kSmallIconColour};
        for (const QColor& colour : palette) {
            out.push_back(static_cast<unsigned char>(colour.blue()));
            out.push_back(static_cast<unsigned char>(colour.green()));
            out.push_back(static_cast<unsigned char>(colour.red()));
            out.push_back(0);
        }
        int xorRow = ((image.size * 4 + 31) / 32) * 4;
        int andRow = ((image.size + 31) / 32) * 4;
        // Two pixels share a byte, so the index fills both halves: 1 gives 0x11 and 2 gives 0x22.
        unsigned char pair = static_cast<unsigned char>((image.paletteIndex << 4) | image.paletteIndex);
        for (int row = 0; row < image.size; ++row)
            for (int i = 0; i < xorRow; ++i)
                out.push_back(i < image.size / 2 ? pair : 0);
        out.insert(out.end(), static_cast<std::size_t>(image.size * andRow), 0);  // all opaque
    }
    return out;
}

const std::vector<unsigned char>& IconBytes()
{
    // Built once and kept until exit, so the data pointer that IconResource stores stays valid.
    static const std::vector<unsigned char> bytes = MakeIcon();
    return bytes;
}

const rc::VersionString kVersionStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "Framework Test Application"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "afxtest"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "afxtest.EXE"},
    {"ProductName", "Framework Test Application"},
    {"ProductVersion", "1, 0, 0, 1"},
};

// The block key "040904B0" joins 0x0409 and 0x04B0, which is 1200 in decimal, and the last two
// values repeat them. Change the three together.
const rc::VersionInfo kVersion = {1,
                                  0x0409,
                                  0x00010000,
                                  0x00000001,
                                  0x00010000,
                                  0x00000001,
                                  0x3F,
                                  0x1,
                                  0x4,
                                  0x1,
                                  0,
                                  0,
                                  0,
                                  "040904B0",
                                  kVersionStrings,
                                  std::size(kVersionStrings),
                                  0x0409,
                                  1200};

const rc::IconResource& IconResource()
{
    static const rc::IconResource icon{kIcon, 0x0409, IconBytes().data(), IconBytes().size()};
    return icon;
}

const rc::IconResource* Icons()
{
    // A single object passed as an array of one, which is why the module table gives an icon count
    // of 1.
    return &IconResource();
}

}  // namespace

const rc::DialogTemplate& MainDialogTemplate()
{
    return kDialogs[0];
}

const rc::ResourceTable& TableWithoutVersion()
{
    // Uses the same kDialogs as the module table, so a dialog added there shows up in both.
    static const rc::ResourceTable table{kDialogs, std::size(kDialogs), nullptr, 0, nullptr};
    return table;
}

}  // namespace afx_test

// Dynamic initialisation: the icon bytes are made on first use, before any test reads them.
const rc::ResourceTable rc::kModuleResources = {afx_test::kDialogs, std::size(afx_test::kDialogs), afx_test::Icons(), 1,
                                                &afx_test::kVersion};
