#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>

// A one-shot event that one coroutine can wait for, with an optional time limit. The waiter is resumed
// from the event loop, never inside the code that completes it, so completing is always safe to call
// from a signal handler. Hold it in a shared_ptr so that it outlives the waiting coroutine.
class Completion
{
public:
    Completion();
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;

    // Has no effect once completed or timed out.
    void complete();
    [[nodiscard]] bool isCompleted() const { return m_completed; }

    struct Awaiter {
        Completion &completion;
        std::chrono::milliseconds timeout;
        [[nodiscard]] bool await_ready() const noexcept { return completion.m_completed; }
        void await_suspend(std::coroutine_handle<> waiter);
        // True when completed, false when the time ran out first.
        bool await_resume() const noexcept { return completion.m_completed; }
    };

    // A negative timeout waits without limit. Only one coroutine may wait at a time.
    [[nodiscard]] Awaiter wait(std::chrono::milliseconds timeout = std::chrono::milliseconds{-1})
    {
        return Awaiter{*this, timeout};
    }

private:
    void resumeWaiter();

    QObject m_context;
    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
    bool m_completed = false;
    bool m_timedOut = false;
};
