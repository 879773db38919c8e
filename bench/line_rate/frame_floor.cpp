// A wake-up and a turn of Qt's event loop once a frame, with nothing painted: what the GUI
// thread's frames cost beyond that is the program's.
#include "frame_floor.h"

#include <QThread>
#include <QTimer>

namespace line_rate {

FrameFloor::FrameFloor(int interval_ms) : thread_(new QThread)
{
    thread_->setObjectName("frame-floor");  // Qt names the system thread after it
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);  // as the status line's frame timer
    timer->setInterval(interval_ms);
    QObject::connect(timer, &QTimer::timeout, timer, [] {});
    timer->moveToThread(thread_);
    QObject::connect(thread_, &QThread::started, timer, qOverload<>(&QTimer::start));
    QObject::connect(thread_, &QThread::finished, timer, &QObject::deleteLater);
    thread_->start();
}

FrameFloor::~FrameFloor()
{
    thread_->quit();
    thread_->wait();
    delete thread_;
}

}  // namespace line_rate
