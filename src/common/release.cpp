/*
 * Hands a shared reference to a pool thread, where dropping it may free the value.
 */
#include "common/release.h"

#include <QThreadPool>

void releaseElsewhere(std::shared_ptr<const void> garbage, QThreadPool *pool)
{
    (pool ? pool : QThreadPool::globalInstance())->start([garbage = std::move(garbage)]() mutable {
        garbage.reset();
    });
}
