#include "sync/inorder.h"

#include <QFutureWatcher>
#include <QPointer>

void InOrder::add(std::function<void()> step)
{
    m_steps.push_back({QFuture<void>(), std::move(step)});
    takeReadySteps();
}

void InOrder::add(QFuture<void> work, std::function<void()> step)
{
    auto *watcher = new QFutureWatcher<void>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        takeReadySteps();
    });
    m_steps.push_back({work, std::move(step)});
    watcher->setFuture(work);
}

void InOrder::takeReadySteps()
{
    // A step that waits in a nested event loop must not let the ones after it pass.
    if (m_taking)
        return;
    m_taking = true;
    const QPointer<InOrder> self(this);
    while (!m_steps.empty()) {
        Entry &front = m_steps.front();
        if (front.work.isValid() && !front.work.isFinished())
            break;
        const std::function<void()> step = std::move(front.step);
        m_steps.pop_front();
        step();
        if (!self)
            return; // the step ended the owner
    }
    m_taking = false;
}
