#pragma once

#include <QCoroTask>
#include <QLoggingCategory>

// A category as declared by Q_DECLARE_LOGGING_CATEGORY, e.g. lcStore.
using LoggingCategory = const QLoggingCategory &(*)();

// Runs a task that nobody waits for. QCoro drops an exception that escapes an unawaited task
// without a trace, so this wrapper catches it and reports it through the given category.
void detach(QCoro::Task<> task, const char *context, LoggingCategory category);

template<typename T>
void detach(QCoro::Task<T> task, const char *context, LoggingCategory category)
{
    detach([](QCoro::Task<T> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)), context,
           category);
}
