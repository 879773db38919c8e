// tests/rc/data/edge.rc, compiled at build time: its values read back as
// written in the script once they have been through the C++ compiler.
#include "rc/resource_tables.h"

#include <gtest/gtest.h>

namespace {

TEST(EmittedTables, ScriptWithoutIconOrVersionHasEmptyTables)
{
    EXPECT_EQ(rc::kModuleResources.icon_count, 0u);
    EXPECT_EQ(rc::kModuleResources.icons, nullptr);
    EXPECT_EQ(rc::kModuleResources.version_info, nullptr);
    ASSERT_EQ(rc::kModuleResources.dialog_count, 2u);
}

TEST(EmittedTables, EscapesReadBackAsUtf8)
{
    const auto& d = rc::kModuleResources.dialogs[0];
    EXPECT_EQ(d.id, 200u);
    EXPECT_EQ(d.language, 0x0407);
    EXPECT_STREQ(d.caption, "Quote \"q\" \"d\" back\\slash tab\t e\xC3\xA9 A end?\?=");
    EXPECT_EQ(d.item_count, 0u);
    EXPECT_EQ(d.items, nullptr);
    // No STYLE statement: the standard default; no FONT: no font.
    EXPECT_EQ(d.style, 0x80880000u);
    EXPECT_EQ(d.point_size, 0);
    EXPECT_STREQ(d.typeface, "");
}

TEST(EmittedTables, NegativeNumbersAndOptionalFields)
{
    const auto& d = rc::kModuleResources.dialogs[1];
    EXPECT_EQ(d.id, 201u);
    EXPECT_EQ(d.language, 0x0409);
    EXPECT_EQ(d.x, -5);
    EXPECT_EQ(d.y, -6);
    EXPECT_EQ(d.help_id, 77u);
    EXPECT_EQ(d.style, 0x80C00000u);
    ASSERT_EQ(d.item_count, 2u);

    const auto& text = d.items[0];
    EXPECT_STREQ(text.text, "two\nlines");
    EXPECT_EQ(text.id, 301u);
    EXPECT_EQ(text.x, -1);
    EXPECT_EQ(text.y, -2);

    const auto& custom = d.items[1];
    EXPECT_STREQ(custom.class_name, "MyClass");
    EXPECT_EQ(custom.id, 0xFFFFFFFFu);
    EXPECT_EQ(custom.style, 0x40000005u);
    EXPECT_EQ(custom.ex_style, 0x00040000u);
    EXPECT_EQ(custom.help_id, 9u);
}

}  // namespace
