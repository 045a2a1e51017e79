#pragma once

#include <QFuture>
#include <QObject>

#include <deque>
#include <functional>

// Steps taken on this object's thread in the order they were added, each once the work it waits for
// (running on another thread) has finished and every step before it has been taken. What one frame
// needs from a worker thread thus never lets a later frame overtake it.
class InOrder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Taken at once when nothing waits before it, else after the steps before it.
    void add(std::function<void()> step);
    // Taken once work has finished and the steps before it have been taken.
    void add(QFuture<void> work, std::function<void()> step);
    [[nodiscard]] bool isEmpty() const { return m_steps.empty(); }

private:
    struct Entry {
        QFuture<void> work; // not valid: nothing to wait for
        std::function<void()> step;
    };
    void takeReadySteps();

    std::deque<Entry> m_steps;
    bool m_taking = false;
};
