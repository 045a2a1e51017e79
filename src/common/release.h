#pragma once

#include <memory>

class QThreadPool;

// Drops a reference on a pool thread: when it was the last one, the value is freed there, so that
// freeing a large list or tree does not hold up the UI loop.
void releaseElsewhere(std::shared_ptr<const void> garbage, QThreadPool *pool = nullptr);
