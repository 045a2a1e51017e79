#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <ctime>
#include <vector>

// Timing helpers shared by the benchmarks.

template<typename T>
double median(std::vector<T> values)
{
    const auto middle = values.begin() + qsizetype(values.size()) / 2;
    std::nth_element(values.begin(), middle, values.end());
    return double(*middle);
}

inline double fastest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

inline double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// CPU time of the whole process (all threads), which a loaded machine distorts less than wall time.
inline double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// CPU time of the calling thread, in nanoseconds: on a shared machine, wall time counts the slices
// other processes take, and a long run loses more of them than a short one.
inline qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Watches the event loop: a 1 ms timer whose ticks should follow each other closely. The longest gap
// between two ticks is the longest stretch the loop could not turn, in wall time (on a loaded machine
// partly time spent waiting for a core) and in CPU time of the loop's thread (work it really did).
class LoopWatch
{
public:
    struct Gaps {
        double wallMs = 0;
        double cpuMs = 0;
    };

    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_gaps = {};
        m_clock.start();
        m_lastWall = 0;
        m_lastCpu = threadCpuNanoseconds();
        m_timer.start(1);
    }
    Gaps stop()
    {
        tick();
        m_timer.stop();
        return m_gaps;
    }

private:
    void tick()
    {
        const qint64 wall = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        m_gaps.wallMs = std::max(m_gaps.wallMs, double(wall - m_lastWall) / 1e6);
        m_gaps.cpuMs = std::max(m_gaps.cpuMs, double(cpu - m_lastCpu) / 1e6);
        m_lastWall = wall;
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastWall = 0;
    qint64 m_lastCpu = 0;
    Gaps m_gaps;
};
