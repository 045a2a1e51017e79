/*
 * Holds one QSignalSpy for each row-related model signal, created together with the struct, so
 * only signals emitted after construction or after the last take() count.
 */
#pragma once

#include <QAbstractItemModel>
#include <QSignalSpy>
#include <QString>

// Counts a model's row signals between two looks.
struct RowSignals {
    explicit RowSignals(QAbstractItemModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , changed(model, &QAbstractItemModel::dataChanged)
        , reset(model, &QAbstractItemModel::modelReset)
    {}
    // The structural signals, "inserted 1, removed 0, moved 0, reset 0"; then starts counting afresh.
    QString take()
    {
        // dataChanged is spied but not reported here. It is cleared with the rest, so
        // changed.count() still gives the edits since the last take().
        const QString text = QStringLiteral("inserted %1, removed %2, moved %3, reset %4")
                                 .arg(inserted.count())
                                 .arg(removed.count())
                                 .arg(moved.count())
                                 .arg(reset.count());
        for (QSignalSpy *spy : {&inserted, &removed, &moved, &changed, &reset})
            spy->clear();
        return text;
    }
    QSignalSpy inserted, removed, moved, changed, reset;
};
