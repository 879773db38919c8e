// Handles, text pointers, word helpers and rectangles of the class framework.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace afx::detail {
struct WindowRecord;
struct Icon;
struct DeviceContext;
}  // namespace afx::detail

// Opaque handles: callers never dereference them; the framework checks them before use.
using HWND = afx::detail::WindowRecord*;
using HICON = afx::detail::Icon*;
using HCURSOR = HICON;  // a cursor and an icon are the same kind of image here
using HDC = afx::detail::DeviceContext*;

using TCHAR = char;  // texts are UTF-8
using LPTSTR = char*;
using LPCTSTR = const char*;
using INT_PTR = std::intptr_t;

#ifndef NULL
#define NULL nullptr
#endif

constexpr WORD LOWORD(std::uintptr_t value)
{
    return static_cast<WORD>(value & 0xFFFFu);
}
constexpr WORD HIWORD(std::uintptr_t value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFFu);
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high)
{
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    bool operator==(const CRect& other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
};
