#include "store/repositories/repository.h"

#include <QUuid>

QString newSyncId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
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
