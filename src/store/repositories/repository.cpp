/*
 * Helpers the repositories share: a brace-less UUID as a new sync id, ids as JSON array text, and
 * the sync report of a change under the repository's entity type.
 */
#include "store/repositories/repository.h"

#include <QStringList>
#include <QUuid>

QString newSyncId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString idArray(const QList<qint64> &ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (const qint64 id : ids)
        texts.append(QString::number(id));
    // For ids 3 and 17 this gives [3,17]; an empty list gives [].
    return u'[' + texts.join(u',') + u']';
}

Repository::Repository(AppDatabase *db, QString entityType, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_entityType(std::move(entityType))
{}

void Repository::report(const QString &syncId, const QString &action, const Json &data) const
{
    reportSyncChange(onSyncChange, m_entityType, syncId, action, data);
}
