// Paint contexts, DrawIcon, icons from resources and the icon metrics.
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>

#include <cstdio>
#include <map>
#include <set>

#include "hooks.h"
#include "paint.h"
#include "window_geometry.h"
#include "window_registry.h"

namespace afx::detail {
namespace {

// Decodes icon resources into cached images at two fixed sizes and draws them through device
// contexts. CPaintDC makes a context and enters it in a set of live ones, DrawIcon checks both the
// context and the icon against such sets before touching either, and the destructor takes the
// context out again. The context set and the icon cache each have their own mutex. A context lasts
// as long as its CPaintDC, an icon as long as the process.
constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;

struct PaintState {
    std::mutex mutex;
    std::set<const DeviceContext*> live_contexts;
};

PaintState& paint()
{
    static PaintState state;
    return state;
}

struct IconCache {
    std::mutex mutex;
    // Keyed by the address of the resource bytes, so ids that share the same data share one icon.
    std::map<const unsigned char*, std::unique_ptr<Icon>> by_data;  // never emptied: icons are never destroyed
    // Handles are looked up here by pointer value, so an unknown one is rejected without being
    // dereferenced.
    std::set<const Icon*> live;
};

IconCache& icons()
{
    static IconCache* cache = new IconCache;  // handles stay valid to the very end of the process
    return *cache;
}

// The image closest to `size` (the larger on a tie), scaled to it if needed.
QImage pick_image(const std::vector<QImage>& images, int size)
{
    const QImage* best = nullptr;
    for (const QImage& image : images) {
        // For size 32, widths 24 and 40 are both 8 away, so 40 wins whichever comes first; only
        // widths are compared.
        if (!best || std::abs(image.width() - size) < std::abs(best->width() - size) ||
            (std::abs(image.width() - size) == std::abs(best->width() - size) && image.width() > best->width()))
            best = &image;
    }
    if (!best)
        return {};
    QImage picked = best->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picked.size() != QSize(size, size))
        picked = picked.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picked;
}

std::unique_ptr<Icon> decode(const rc::IconResource& resource)
{
    // fromRawData does not copy, so the resource bytes must stay in place until the reader is
    // done.
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data), static_cast<qsizetype>(resource.size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    std::vector<QImage> images;
    // At least one read is tried even when the reader reports no images, so that a failure leaves
    // an error string to print.
    for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        if (!image.isNull())
            images.push_back(image);
    }
    if (images.empty()) {
        std::fprintf(stderr, "afx: icon %u could not be decoded: %s\n", resource.id,
                     reader.errorString().toLocal8Bit().constData());
        return nullptr;
    }
    auto icon = std::make_unique<Icon>();
    icon->large = pick_image(images, kIconSize);
    icon->small = pick_image(images, kSmallIconSize);
    return icon;
}

}  // namespace

bool is_live_icon(HICON icon)
{
    if (!icon)
        return false;
    std::lock_guard lock(icons().mutex);
    return icons().live.count(icon) != 0;
}

HICON load_icon_resource(UINT id)
{
    const rc::IconResource* resource = afx::find_icon_resource(id);
    if (!resource || !resource->data)
        return nullptr;
    IconCache& cache = icons();
    {
        std::lock_guard lock(cache.mutex);
        auto found = cache.by_data.find(resource->data);
        if (found != cache.by_data.end())
            return found->second.get();
    }
    // Decoding runs without the lock, so two threads may decode the same resource at once. The
    // emplace below keeps whichever icon got in first, and both callers return that one.
    std::unique_ptr<Icon> decoded = decode(*resource);
    // A failure is not cached: the next call for this icon decodes again.
    if (!decoded)
        return nullptr;
    std::lock_guard lock(cache.mutex);
    auto [where, inserted] = cache.by_data.emplace(resource->data, std::move(decoded));
    cache.live.insert(where->second.get());
    return where->second.get();
}

bool is_live_device_context(HDC dc)
{
    std::lock_guard lock(paint().mutex);
    return dc && paint().live_contexts.count(dc) != 0;
}

namespace {

void register_context(const DeviceContext* dc, bool live)
{
    std::lock_guard lock(paint().mutex);
    if (live)
        paint().live_contexts.insert(dc);
    else
        paint().live_contexts.erase(dc);
}

}  // namespace
}  // namespace afx::detail

using namespace afx::detail;

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXICON:
    case SM_CYICON:
        return kIconSize;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return kSmallIconSize;
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        QScreen* screen = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
        if (!screen)
            return 0;
        return index == SM_CXSCREEN ? screen->geometry().width() : screen->geometry().height();
    }
    default:
        return 0;
    }
}

BOOL CDC::DrawIcon(int x, int y, HICON icon)
{
    if (!is_live_device_context(m_hDC) || !is_live_icon(icon))
        return FALSE;
    // The hook runs once both handles have passed, before the drawing.
    if (const FrameworkHooks* hooks = installed_hooks(); hooks && hooks->drew_icon)
        hooks->drew_icon(x, y, icon);
    if (m_hDC->painter)
        m_hDC->painter->drawImage(QRect(x, y, kIconSize, kIconSize), icon->large);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(nullptr)
{
    std::shared_ptr<WindowRecord> record = lookup_attached(window);
    if (!record || !record->widget)
        return;
    require_owner_thread(*record, "CPaintDC");
    m_hWnd = record.get();
    auto* dc = new DeviceContext;
    QWidget* widget = record->widget.data();
    if (record->in_paint_event) {
        dc->painter = new QPainter(widget);
    } else {
        // Outside a paint event Qt allows no painter on the widget: paint an image instead.
        QSize size = client_size(*record);
        // Each side is at least 1, since a painter cannot open on an empty image: a client area of
        // 200 x 0 gives 200 x 1.
        dc->offscreen = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        dc->offscreen.fill(widget->palette().window().color());
        dc->painter = new QPainter(&dc->offscreen);
    }
    register_context(dc, true);
    m_hDC = dc;
}

CPaintDC::~CPaintDC()
{
    if (!m_hDC)
        return;
    // The context leaves the live set before it is freed, so the set never holds a dangling
    // pointer. The painter goes before the context because it may be painting on the context's own
    // offscreen image.
    register_context(m_hDC, false);
    m_hDC->painter->end();
    delete m_hDC->painter;
    delete m_hDC;
    m_hDC = nullptr;
}
