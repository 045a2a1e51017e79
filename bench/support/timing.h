#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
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

// What the scheduler counted for one thread: time it ran on a CPU and time it was ready to run but
// waited for one, in nanoseconds (Linux /proc schedstat). Opened on the thread it describes.
class ThreadSchedStat
{
public:
    struct Times {
        qint64 ranNs = 0;
        qint64 queuedNs = 0;
    };

    ThreadSchedStat()
        : m_fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {}
    ~ThreadSchedStat()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ThreadSchedStat(const ThreadSchedStat &) = delete;
    ThreadSchedStat &operator=(const ThreadSchedStat &) = delete;

    // Zero times when the kernel does not keep them.
    [[nodiscard]] Times read() const
    {
        char text[96];
        const ssize_t size = m_fd >= 0 ? ::pread(m_fd, text, sizeof text - 1, 0) : -1;
        if (size <= 0)
            return {};
        text[size] = 0;
        long long ran = 0;
        long long queued = 0;
        if (std::sscanf(text, "%lld %lld", &ran, &queued) != 2)
            return {};
        return {ran, queued};
    }

private:
    int m_fd = -1;
};

// Watches the event loop: a 1 ms timer whose ticks should follow each other closely. The longest gap
// between two ticks is the longest stretch the loop could not turn, in wall time and in CPU time of
// the loop's thread. On a loaded machine a wall stretch can be mostly time the thread was ready but
// waited for a CPU: the scheduler's count of that wait is given for the longest stretch (a lower
// bound: some kernels miss part of it). A virtual CPU that the host stops while the thread is on it
// counts as the thread's CPU time; the start of the longest stretch (CLOCK_MONOTONIC, the clock of
// `perf record -k mono` and of Qt's "%{time boot}") lets a system-wide profile show what happened.
class LoopWatch
{
public:
    struct Gaps {
        double wallMs = 0;
        double cpuMs = 0;
        double queuedMs = 0;     // of the longest wall stretch, the time counted as waiting for a CPU
        double startSeconds = 0; // when the longest wall stretch began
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
        m_lastQueued = m_sched.read().queuedNs;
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
        const qint64 queued = m_sched.read().queuedNs;
        const double wallMs = double(wall - m_lastWall) / 1e6;
        const double queuedMs = std::clamp(double(queued - m_lastQueued) / 1e6, 0.0, wallMs);
        if (wallMs > m_gaps.wallMs) {
            m_gaps.wallMs = wallMs;
            m_gaps.queuedMs = queuedMs;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            m_gaps.startSeconds = double(now.tv_sec) + double(now.tv_nsec) / 1e9 - wallMs / 1e3;
        }
        m_gaps.cpuMs = std::max(m_gaps.cpuMs, double(cpu - m_lastCpu) / 1e6);
        m_lastWall = wall;
        m_lastCpu = cpu;
        m_lastQueued = queued;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    ThreadSchedStat m_sched;
    qint64 m_lastWall = 0;
    qint64 m_lastCpu = 0;
    qint64 m_lastQueued = 0;
    Gaps m_gaps;
};
