#pragma once

#include "store/appdatabase.h"
#include "support/runtask.h"

#include <QObject>
#include <QSignalSpy>
#include <QStringList>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

// The message of the error a task raises, or an empty text when it succeeds.
template<typename T>
QString errorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

inline QStringList columnsOf(AppDatabase &db, const QString &table)
{
    return runTask(db.run([table](SQLite::Database &c) {
        QStringList names;
        SQLite::Statement query(c, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
        query.bind(1, table.toStdString());
        while (query.executeStep())
            names.append(QString::fromStdString(query.getColumn(0).getString()));
        return names;
    }));
}

// Announces each delivery of a watch query, for QSignalSpy::wait.
class DeliverySignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void delivered();
};

// Collects the deliveries of a watch query.
template<typename T>
class Deliveries
{
public:
    std::function<void(const T &)> callback()
    {
        return [this](const T &value) {
            values.append(value);
            Q_EMIT signal.delivered();
        };
    }

    // Waits until there have been `count` deliveries in all and returns the last one.
    T waitForCount(qsizetype count)
    {
        QSignalSpy spy(&signal, &DeliverySignal::delivered);
        while (values.size() < count) {
            if (!spy.wait(10000))
                throw std::runtime_error("watch query: no delivery within 10 s");
        }
        return values.last();
    }

    QList<T> values;
    DeliverySignal signal;
};
