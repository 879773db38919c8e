#include "row_text.h"

#include <cstdio>
#include <ctime>

#include "win32/comm.h"

namespace tellvane::view {
namespace {

constexpr int kHexWidth = 3 * kBytesPerRow + 1;  // "xx " per byte, a space between the halves

std::string time_and_offset(const ViewRow& row, bool with_offset)
{
    char text[64];
    const double seconds = static_cast<double>(row.time_ns) / 1e9;
    if (with_offset)
        std::snprintf(text, sizeof text, "%11.4f %c%08llx  ", seconds, row.kind == RowKind::Continuation ? '+' : ' ',
                      static_cast<unsigned long long>(row.offset));
    else
        std::snprintf(text, sizeof text, "%11.4f  %8s  ", seconds, "");
    return text;
}

std::string hex_of(const ViewRow& row)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < row.length; ++i) {
        if (i == kBytesPerRow / 2)
            hex += ' ';
        hex += kDigits[row.bytes[i] >> 4];
        hex += kDigits[row.bytes[i] & 15];
        hex += ' ';
    }
    return hex;
}

std::string text_of(const ViewRow& row)
{
    std::string text;
    for (std::size_t i = 0; i < row.length; ++i)
        text += row.bytes[i] >= 0x20 && row.bytes[i] < 0x7f ? static_cast<char>(row.bytes[i]) : '.';
    return text;
}

std::string heading_of(const Reception* reception)
{
    if (!reception)
        return "== Start";
    std::string text = "== Start: " + reception->port;
    if (!reception->device.empty())
        text += " = " + reception->device;
    text += reception->baud ? ", " + std::to_string(reception->baud) + " baud" : std::string(", rate not set");
    text += ", " + row_wall_clock(ViewRow{}, reception);
    return text;
}

std::string marker_of(const ViewRow& row, const Reception* reception)
{
    switch (row.kind) {
    case RowKind::Start:
        return heading_of(reception);
    case RowKind::LineError:
        return "!! line error: " + line_error_words(row.value);
    case RowKind::Disconnected:
        return "!! Com Port Disconnected";
    case RowKind::Stop:
        return "== Stop";
    case RowKind::Frame:
    case RowKind::Continuation:
        break;
    }
    return {};
}

bool is_bytes(const ViewRow& row)
{
    return row.kind == RowKind::Frame || row.kind == RowKind::Continuation;
}

}  // namespace

std::string row_heading()
{
    char text[128];
    std::snprintf(text, sizeof text, "%11s  %-8s  %-*s %s", "time s", "offset", kHexWidth - 1, "hex", "text");
    return text;
}

std::string row_text(const ViewRow& row, const Reception* reception)
{
    if (!is_bytes(row))
        return time_and_offset(row, row.kind == RowKind::LineError) + marker_of(row, reception);
    std::string hex = hex_of(row);
    hex.resize(kHexWidth, ' ');
    return time_and_offset(row, true) + hex + text_of(row);
}

std::string row_spoken(const ViewRow& row, const Reception* reception)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.4f s", static_cast<double>(row.time_ns) / 1e9);
    if (!is_bytes(row))
        return std::string(time) + ", " + marker_of(row, reception).substr(3);
    char offset[32];
    std::snprintf(offset, sizeof offset, "%llx", static_cast<unsigned long long>(row.offset));
    std::string hex = hex_of(row);
    while (!hex.empty() && hex.back() == ' ')
        hex.pop_back();
    return std::string(time) + (row.kind == RowKind::Continuation ? ", continued" : "") + ", offset " + offset +
           ", hex " + hex + ", text " + text_of(row);
}

std::string row_wall_clock(const ViewRow& row, const Reception* reception)
{
    if (!reception)
        return {};
    const std::int64_t wall_ns = reception->start_wall_ns + row.time_ns;
    const std::time_t seconds = static_cast<std::time_t>(wall_ns / 1'000'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%06lld", date, static_cast<long long>(wall_ns % 1'000'000'000 / 1000));
    return text;
}

std::string line_error_words(std::uint32_t errors)
{
    struct Word {
        std::uint32_t bit;
        const char* word;
    };
    static constexpr Word kWords[] = {{CE_BREAK, "break"},
                                      {CE_FRAME, "framing error"},
                                      {CE_RXPARITY, "parity error"},
                                      {CE_OVERRUN, "overrun"},
                                      {CE_RXOVER, "input buffer overflow"}};
    std::string text;
    for (const Word& word : kWords) {
        if (errors & word.bit)
            text += (text.empty() ? "" : ", ") + std::string(word.word);
    }
    return text.empty() ? "errors " + std::to_string(errors) : text;
}

}  // namespace tellvane::view
