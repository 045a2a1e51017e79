#pragma once

#include <QList>
#include <QtGlobal>

// What one delivery of a whole-table list changed against the delivery before it, by record id, so
// that views can patch their rows instead of rebuilding. Each id appears in at most one list; the
// lists are in no particular order.
struct ListDelta {
    // Nothing to compare with (the first delivery, or a list that was read whole without comparing):
    // take the list as new. The id lists are then empty.
    bool reset = false;
    QList<qint64> inserted{}; // listed now, not before
    QList<qint64> updated{};  // listed in both, with a different record (any field, sort order included)
    QList<qint64> removed{};  // listed before, gone now

    [[nodiscard]] bool isEmpty() const
    {
        return !reset && inserted.isEmpty() && updated.isEmpty() && removed.isEmpty();
    }
    bool operator==(const ListDelta &) const = default;
};

// A whole-table list with what changed since the previous one.
template<typename Record>
struct ListSnapshot {
    QList<Record> list;
    ListDelta delta;
};
