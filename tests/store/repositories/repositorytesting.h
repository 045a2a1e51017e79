#pragma once

#include "support/runtask.h"

#include <QRegularExpression>
#include <QString>

// Helpers shared by all repository tests.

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

inline bool isSyncId(const QString &text)
{
    static const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return uuid4.match(text).hasMatch();
}
