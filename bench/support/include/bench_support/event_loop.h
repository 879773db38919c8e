// Waits that keep the GUI thread's event loop running, for benchmarks that drive the dialog.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace bench_support {

// Runs the event loop until `done` holds, looking every `every`; false after `limit`.
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds every,
                      std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;
    clock.start();
    bool met = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        } else if (clock.elapsed() > limit.count()) {
            loop.quit();
        }
    });
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(every);
    loop.exec();
    return met;
}

// Runs the event loop for `span`, with nothing else ticking.
inline void run_for(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace bench_support
