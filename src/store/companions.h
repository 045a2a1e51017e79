#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <concepts>
#include <optional>
#include <utility>

// One column of a partial record: absent, or present with a value. For a nullable column the value
// is itself optional, so "present and null" is Value<std::optional<T>>(std::nullopt).
template<typename T>
class Value
{
public:
    Value() = default;

    template<typename U>
    requires(!std::same_as<std::remove_cvref_t<U>, Value> && std::constructible_from<T, U &&>)
        Value(U &&value) // NOLINT(google-explicit-constructor): assigning a plain value means "present"
        : m_value(std::in_place, std::forward<U>(value))
    {}

    static Value absent() { return Value(); }

    [[nodiscard]] bool isPresent() const { return m_value.has_value(); }
    // Only for a present value.
    [[nodiscard]] const T &value() const { return *m_value; }

    bool operator==(const Value &) const = default;

private:
    std::optional<T> m_value;
};

// Partial records for writes: the same fields as the records, in column order. An insert writes
// the present fields and leaves the rest to the column defaults; an update changes only the present
// fields. Designated initialisers read well: WorkspacesCompanion{.name = name, .sortOrder = 1000}.

struct WorkspacesCompanion {
    Value<qint64> id{};
    Value<QString> name{};
    Value<std::optional<QString>> icon{};
    Value<std::optional<QString>> syncId{};
    Value<qint64> sortOrder{};
    Value<QDateTime> createdAt{};
    Value<QDateTime> updatedAt{};
};

struct GroupsCompanion {
    Value<qint64> id{};
    Value<qint64> workspaceId{};
    Value<std::optional<qint64>> parentGroupId{};
    Value<std::optional<QString>> syncId{};
    Value<QString> name{};
    Value<qint64> sortOrder{};
    Value<QDateTime> createdAt{};
    Value<QDateTime> updatedAt{};
};

struct ItemsCompanion {
    Value<qint64> id{};
    Value<qint64> workspaceId{};
    Value<std::optional<qint64>> groupId{};
    Value<QString> title{};
    Value<QString> url{};
    Value<std::optional<QString>> icon{};
    Value<std::optional<QString>> syncId{};
    Value<qint64> sortOrder{};
    Value<bool> isPinned{};
    Value<bool> isTitleCustom{};
    Value<QString> notes{};
    Value<QDateTime> createdAt{};
    Value<QDateTime> updatedAt{};
};

struct OpenStatesCompanion {
    Value<qint64> id{};
    Value<qint64> workspaceId{};
    Value<qint64> itemId{};
    Value<std::optional<QString>> syncId{};
    Value<QString> mode{};
    Value<qint64> sortOrder{};
    Value<QDateTime> lastOpenedAt{};
    Value<QDateTime> createdAt{};
    Value<QDateTime> updatedAt{};
};
