#pragma once

#include <QCoroTask>

// Runs a task to its end on the current thread's event loop and returns its result (or rethrows).
// Only for tests: production code never blocks on a task.
template<typename T>
T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

inline void runTask(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}
