// A screen's frame in milliseconds, for the status line's frame timer.
#include "afx/frame_rate.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace afx {

int frame_interval_ms(const QScreen* screen)
{
    constexpr qreal kFallbackRefreshRate = 60.0;
    qreal rate = screen ? screen->refreshRate() : 0.0;
    if (!(rate >= 1.0 && rate <= 1000.0))
        rate = kFallbackRefreshRate;
    return std::max(1, static_cast<int>(std::ceil(1000.0 / rate)));  // never shorter than a frame
}

}  // namespace afx
