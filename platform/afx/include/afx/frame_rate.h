// How often a window that keeps changing is painted: once per refresh of its screen (the status
// line, the line view).
#pragma once

class QScreen;

namespace afx {

// One frame of `screen` in whole milliseconds, rounded up so that no frame is painted twice; 60 Hz
// when the screen is unknown or tells no plausible rate.
int frame_interval_ms(const QScreen* screen);

}  // namespace afx
