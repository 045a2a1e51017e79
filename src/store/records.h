#pragma once

#include "store/localdatetime.h"

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include <optional>

// The stored records: one immutable value per row, one field per column, in column order.
// Date-times are local (LocalDateTime converts when read); the file keeps whole Unix seconds.

struct Workspace {
    qint64 id = 0;
    QString name{};
    std::optional<QString> icon{};
    std::optional<QString> syncId{};
    qint64 sortOrder = 0;
    LocalDateTime createdAt{};
    LocalDateTime updatedAt{};

    bool operator==(const Workspace &) const = default;
};

struct Group {
    qint64 id = 0;
    qint64 workspaceId = 0;
    std::optional<qint64> parentGroupId{};
    std::optional<QString> syncId{};
    QString name{};
    qint64 sortOrder = 0;
    LocalDateTime createdAt{};
    LocalDateTime updatedAt{};

    bool operator==(const Group &) const = default;
};

struct Item {
    qint64 id = 0;
    qint64 workspaceId = 0;
    std::optional<qint64> groupId{};
    QString title{};
    QString url{};
    std::optional<QString> icon{};
    std::optional<QString> syncId{};
    qint64 sortOrder = 0;
    bool isPinned = false;
    bool isTitleCustom = false;
    QString notes{};
    LocalDateTime createdAt{};
    LocalDateTime updatedAt{};

    bool operator==(const Item &) const = default;
};

struct OpenState {
    qint64 id = 0;
    qint64 workspaceId = 0;
    qint64 itemId = 0;
    std::optional<QString> syncId{};
    QString mode{};
    qint64 sortOrder = 0;
    LocalDateTime lastOpenedAt{};
    LocalDateTime createdAt{};
    LocalDateTime updatedAt{};

    bool operator==(const OpenState &) const = default;
};

// Every field is relocatable (Qt's implicitly shared types, integers, optionals of them), so lists of
// records grow by moving memory instead of moving each field.
Q_DECLARE_TYPEINFO(Workspace, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(Group, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(Item, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(OpenState, Q_RELOCATABLE_TYPE);

size_t qHash(const Workspace &record, size_t seed = 0) noexcept;
size_t qHash(const Group &record, size_t seed = 0) noexcept;
size_t qHash(const Item &record, size_t seed = 0) noexcept;
size_t qHash(const OpenState &record, size_t seed = 0) noexcept;

// "Workspace(id: 1, name: Home, icon: null, ...)": every field in column order, absent values as null.
QString toString(const Workspace &record);
QString toString(const Group &record);
QString toString(const Item &record);
QString toString(const OpenState &record);

QDebug operator<<(QDebug debug, const Workspace &record);
QDebug operator<<(QDebug debug, const Group &record);
QDebug operator<<(QDebug debug, const Item &record);
QDebug operator<<(QDebug debug, const OpenState &record);
