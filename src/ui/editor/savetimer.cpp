/*
 * Wraps a single-shot QTimer whose timeout calls onTimeout when one is set.
 */
#include "savetimer.h"

QtSaveTimer::QtSaveTimer()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (onTimeout)
            onTimeout();
    });
}

void QtSaveTimer::start(std::chrono::milliseconds delay)
{
    m_timer.start(delay);
}
