#include "sync/completion.h"

#include <utility>

Completion::Completion()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] {
        if (m_completed)
            return;
        m_timedOut = true;
        // Posted as well: the waiter may free this object, which must not happen inside a timer signal.
        QMetaObject::invokeMethod(
            &m_context, [this] { resumeWaiter(); }, Qt::QueuedConnection);
    });
}

void Completion::complete()
{
    if (m_completed || m_timedOut)
        return;
    m_completed = true;
    m_timer.stop();
    // Posted: the completer finishes its own step before the waiter runs. Posted events die with m_context.
    QMetaObject::invokeMethod(
        &m_context, [this] { resumeWaiter(); }, Qt::QueuedConnection);
}

void Completion::resumeWaiter()
{
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

void Completion::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    completion.m_waiter = waiter;
    if (timeout.count() >= 0)
        completion.m_timer.start(timeout);
}
