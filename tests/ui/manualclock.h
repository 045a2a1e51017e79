/*
 * Drives SaveTimer objects from a millisecond counter that tests move by hand. Each Timer adds
 * itself to its clock when built and removes itself when destroyed, so the clock must outlive its
 * timers. start stores an absolute deadline, and advance fires due timers one by one, setting now
 * to each deadline before calling onTimeout.
 */
#pragma once

#include "ui/editor/savetimer.h"

#include <QList>

#include <chrono>
#include <memory>
#include <utility>

// Time that moves only when a test says so. Its timers fire in deadline order as it advances.
class ManualClock
{
public:
    class Timer final : public SaveTimer
    {
    public:
        explicit Timer(ManualClock &clock)
            : m_clock(clock)
        {
            m_clock.m_timers.append(this);
        }
        ~Timer() override { m_clock.m_timers.removeAll(this); }
        void start(std::chrono::milliseconds delay) override
        {
            m_deadline = m_clock.now + delay;
            m_active = true;
        }
        void stop() override { m_active = false; }
        [[nodiscard]] bool isActive() const override { return m_active; }

    private:
        friend class ManualClock;
        ManualClock &m_clock;
        std::chrono::milliseconds m_deadline{0};
        bool m_active = false;
    };

    std::unique_ptr<SaveTimer> makeTimer() { return std::make_unique<Timer>(*this); }

    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds target = now + by;
        for (;;) {
            Timer *due = nullptr;
            for (Timer *timer : std::as_const(m_timers)) {
                // Strict < keeps the first-registered timer among equal deadlines; a timer started
                // by a callback is found on the next pass if due by the target.
                if (timer->m_active && timer->m_deadline <= target &&
                    (!due || timer->m_deadline < due->m_deadline))
                    due = timer;
            }
            if (!due)
                break;
            now = due->m_deadline;
            // Cleared before the callback, so onTimeout can start the timer again; e.g. start(200)
            // at 0, advance(150) fires nothing, advance(50) fires at 200.
            due->m_active = false;
            if (due->onTimeout)
                due->onTimeout();
        }
        now = target;
    }

    std::chrono::milliseconds now{0};

private:
    QList<Timer *> m_timers;
};
