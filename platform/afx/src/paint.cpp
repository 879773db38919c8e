// Paint contexts, DrawIcon, icons from resources and the icon metrics.
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>

#include <cstdio>
#include <map>
#include <set>

#include "internal.h"

namespace afx::detail {
namespace {

constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;

struct PaintState {
    std::mutex mutex;
    std::set<const DeviceContext*> liveContexts;
};

PaintState& Paint() {
    static PaintState state;
    return state;
}

struct IconCache {
    std::mutex mutex;
    std::map<const unsigned char*, std::unique_ptr<Icon>> byData;  // never emptied: icons are never destroyed
    std::set<const Icon*> live;
};

IconCache& Icons() {
    static IconCache* cache = new IconCache;  // handles stay valid to the very end of the process
    return *cache;
}

// The image closest to `size` (the larger on a tie), scaled to it if needed.
QImage PickImage(const std::vector<QImage>& images, int size) {
    const QImage* best = nullptr;
    for (const QImage& image : images) {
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

std::unique_ptr<Icon> Decode(const rc::IconResource& resource) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data),
                                               static_cast<qsizetype>(resource.size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    std::vector<QImage> images;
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
    icon->large = PickImage(images, kIconSize);
    icon->small = PickImage(images, kSmallIconSize);
    return icon;
}

}  // namespace

bool IsLiveIcon(HICON icon) {
    if (!icon)
        return false;
    std::lock_guard lock(Icons().mutex);
    return Icons().live.count(icon) != 0;
}

HICON LoadIconResource(UINT id) {
    const rc::IconResource* resource = afx::FindIconResource(id);
    if (!resource || !resource->data)
        return nullptr;
    IconCache& cache = Icons();
    {
        std::lock_guard lock(cache.mutex);
        auto found = cache.byData.find(resource->data);
        if (found != cache.byData.end())
            return found->second.get();
    }
    std::unique_ptr<Icon> decoded = Decode(*resource);
    if (!decoded)
        return nullptr;
    std::lock_guard lock(cache.mutex);
    auto [where, inserted] = cache.byData.emplace(resource->data, std::move(decoded));
    cache.live.insert(where->second.get());
    return where->second.get();
}

bool IsLiveDeviceContext(HDC dc) {
    std::lock_guard lock(Paint().mutex);
    return dc && Paint().liveContexts.count(dc) != 0;
}

namespace {

void RegisterContext(const DeviceContext* dc, bool live) {
    std::lock_guard lock(Paint().mutex);
    if (live)
        Paint().liveContexts.insert(dc);
    else
        Paint().liveContexts.erase(dc);
}

}  // namespace
}  // namespace afx::detail

using namespace afx::detail;

int GetSystemMetrics(int index) {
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

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    if (!IsLiveDeviceContext(m_hDC) || !IsLiveIcon(icon))
        return FALSE;
    if (const FrameworkHooks* hooks = Hooks(); hooks && hooks->drewIcon)
        hooks->drewIcon(x, y, icon);
    if (m_hDC->painter)
        m_hDC->painter->drawImage(QRect(x, y, kIconSize, kIconSize), icon->large);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(nullptr) {
    std::shared_ptr<WindowRecord> record = LookupAttached(window);
    if (!record || !record->widget)
        return;
    RequireOwnerThread(*record, "CPaintDC");
    m_hWnd = record.get();
    auto* dc = new DeviceContext;
    QWidget* widget = record->widget.data();
    if (record->inPaintEvent) {
        dc->painter = new QPainter(widget);
    } else {
        // Outside a paint event Qt allows no painter on the widget: paint an image instead.
        QSize size = ClientSize(*record);
        dc->offscreen = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        dc->offscreen.fill(widget->palette().window().color());
        dc->painter = new QPainter(&dc->offscreen);
    }
    RegisterContext(dc, true);
    m_hDC = dc;
}

CPaintDC::~CPaintDC() {
    if (!m_hDC)
        return;
    RegisterContext(m_hDC, false);
    m_hDC->painter->end();
    delete m_hDC->painter;
    delete m_hDC;
    m_hDC = nullptr;
}
