#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

// UI-thread CPU time of each frame of a Qt Quick window: everything the GUI thread did since the
// previous frame (events, model changes, incubation, animations, polish) plus the scene-graph sync,
// during which the GUI thread waits for the render thread. With the basic render loop the GUI thread
// also renders, and that counts too. CPU time, because on a shared machine wall time counts the slices
// other processes take.
class FrameMeter : public QObject
{
public:
    struct Frame {
        double ui = 0;     // ms of UI-thread CPU
        double render = 0; // of which drawing, when the GUI thread draws (basic and software loops)
    };
    struct Stats {
        size_t frames = 0;
        double median = 0, p95 = 0, max = 0;
    };

    explicit FrameMeter(QQuickWindow *window)
        : m_guiThread(QThread::currentThread())
    {
        pthread_getcpuclockid(pthread_self(), &m_guiClock);
        m_last = guiCpu();
        // Direct: these run on the render thread with the threaded loop, on the GUI thread otherwise.
        connect(
            window, &QQuickWindow::beforeSynchronizing, this,
            [this] {
                if (QThread::currentThread() != m_guiThread) {
                    m_threaded = true;
                    m_syncStart = threadCpu();
                }
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::afterSynchronizing, this,
            [this] {
                // Threaded: the GUI thread is blocked until sync ends, so its frame ends here.
                if (QThread::currentThread() != m_guiThread)
                    endFrame(guiCpu() + (threadCpu() - m_syncStart), 0);
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::beforeRendering, this,
            [this] {
                if (QThread::currentThread() == m_guiThread)
                    m_renderStart = guiCpu();
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                if (QThread::currentThread() == m_guiThread) {
                    const qint64 now = guiCpu();
                    endFrame(now, m_renderStart ? now - m_renderStart : 0);
                    m_renderStart = 0;
                }
            },
            Qt::DirectConnection);
        // A frame every 16 ms while ticking, as a display would ask for, so that work between two
        // frames shows as one slow frame rather than as idle time.
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(16);
        connect(&m_ticker, &QTimer::timeout, window, &QQuickWindow::update);
    }

    void setTicking(bool on) { on ? m_ticker.start() : m_ticker.stop(); }

    // Whether the scene graph syncs on a render thread of its own (the threaded loop).
    [[nodiscard]] bool threaded() const { return m_threaded; }

    // Starts a new record: the next frame counts from now.
    void restart()
    {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
        m_last = guiCpu();
    }

    [[nodiscard]] size_t frameCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }

    [[nodiscard]] std::vector<Frame> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

    static Stats stats(const std::vector<Frame> &frames, double Frame::*field = &Frame::ui)
    {
        std::vector<double> values;
        values.reserve(frames.size());
        for (const Frame &f : frames)
            values.push_back(f.*field);
        Stats s;
        s.frames = values.size();
        if (values.empty())
            return s;
        std::sort(values.begin(), values.end());
        const auto at = [&values](double q) { return values[size_t(q * double(values.size() - 1) + 0.5)]; };
        s.median = at(0.5);
        s.p95 = at(0.95);
        s.max = values.back();
        return s;
    }

private:
    // The GUI thread's CPU clock can be read from any thread.
    [[nodiscard]] qint64 guiCpu() const
    {
        timespec now{};
        clock_gettime(m_guiClock, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    static qint64 threadCpu()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    void endFrame(qint64 end, qint64 render)
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back({double(end - m_last) / 1e6, double(render) / 1e6});
        // A sync on the render thread was added to this frame only; the GUI clock goes on from here.
        m_last = guiCpu();
    }

    QThread *m_guiThread;
    clockid_t m_guiClock{};
    QTimer m_ticker;
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    qint64 m_last = 0;
    qint64 m_syncStart = 0;
    qint64 m_renderStart = 0;
    std::atomic<bool> m_threaded = false;
};
