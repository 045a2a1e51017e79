/*
 * Keeps the sync log as a list model of timestamped lines, and records only while the log is open.
 * SyncLogNotifier::log drops messages while closed; otherwise append stamps the entry with m_clock
 * and trims the model from the front to maxEntries. start and stop set the open flag, empty the
 * model and write the flag to the session settings without waiting; start then writes the
 * "Endpoint: " line. log, start and stop emit changed().
 */
#include "sync/synclognotifier.h"

#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"

int SyncLogModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has rows, so any valid parent answers 0.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant SyncLogModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SyncLogEntry &entry = m_entries.at(index.row());
    switch (role) {
    case TimeTextRole:
        return entry.time.toString(QStringLiteral("HH:mm:ss"));
    case Qt::DisplayRole:
    case MessageRole:
        return entry.message;
    case IsErrorRole:
        return entry.isError;
    default:
        return {};
    }
}

QHash<int, QByteArray> SyncLogModel::roleNames() const
{
    return {{TimeTextRole, "timeText"}, {MessageRole, "message"}, {IsErrorRole, "isError"}};
}

void SyncLogModel::append(SyncLogEntry entry)
{
    // The new row's index equals the current size, so the one row is inserted at the end.
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.append(std::move(entry));
    endInsertRows();
}

void SyncLogModel::removeOldest(int count)
{
    if (count <= 0)
        return;
    // Rows 0 to count-1 are the oldest. Callers pass at most the current size; append passes its
    // size minus maxEntries.
    beginRemoveRows({}, 0, count - 1);
    m_entries.remove(0, count);
    endRemoveRows();
}

void SyncLogModel::clear()
{
    // An empty model returns here, because beginRemoveRows would otherwise get a last row of -1.
    if (m_entries.isEmpty())
        return;
    beginRemoveRows({}, 0, int(m_entries.size()) - 1);
    m_entries.clear();
    endRemoveRows();
}

SyncLogNotifier::SyncLogNotifier(SessionManager *settings, QString endpoint, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_endpoint(std::move(endpoint))
    , m_open(settings && settings->syncLogOpen())
{
    // Only the endpoint line is written here. The settings are not saved again, because the open
    // state was just read from them.
    if (m_open)
        append(QStringLiteral("Endpoint: ") + m_endpoint, false);
}

void SyncLogNotifier::log(const QString &message, bool isError)
{
    if (!m_open)
        return;
    append(message, isError);
    Q_EMIT changed();
}

void SyncLogNotifier::append(const QString &message, bool isError)
{
    m_model.append({m_clock(), message, isError});
    // Example: at 500 entries, appending makes 501, and 501 - 500 = 1 oldest row is removed. Below
    // the cap the count is zero or negative, and removeOldest returns at once.
    m_model.removeOldest(int(m_model.entries().size()) - maxEntries);
}

void SyncLogNotifier::start()
{
    m_open = true;
    m_model.clear();
    // The write is started and not awaited; detach lets it finish on its own, labelled under
    // lcSync.
    save(true);
    // The private append skips the open check and changed(); start emits changed() once below.
    append(QStringLiteral("Endpoint: ") + m_endpoint, false);
    Q_EMIT changed();
}

void SyncLogNotifier::stop()
{
    m_open = false;
    m_model.clear();
    save(false);
    Q_EMIT changed();
}

void SyncLogNotifier::save(bool open)
{
    if (m_settings)
        detach(m_settings->saveSyncLogOpen(open), "Saving syncLogOpen", lcSync);
}
