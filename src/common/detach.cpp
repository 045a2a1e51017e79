#include "common/detach.h"

#include <exception>

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, const char *context, LoggingCategory category)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(category).noquote() << context << "failed:" << e.what();
    } catch (...) {
        qCWarning(category).noquote() << context << "failed with an unknown error";
    }
}

} // namespace

void detach(QCoro::Task<> task, const char *context, LoggingCategory category)
{
    // The returned task runs on by itself; dropping the handle does not cancel it.
    (void)guarded(std::move(task), context, category);
}
