/*
 * Stores the active workspace id, notifying only when it actually changes.
 */
#include "state/activeworkspacenotifier.h"

void ActiveWorkspaceNotifier::set(std::optional<qint64> id)
{
    if (id == m_id)
        return;
    m_id = id;
    Q_EMIT changed();
}
