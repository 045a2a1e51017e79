/*
 * Gives the records hashing, text and debug output. Each qHash feeds in every field: the plain
 * ones through qHashMulti, then the optional ones chained through hashOf, so records that are
 * equal under operator== hash alike. toString builds its text with Printer, one field per column
 * in column order, and the QDebug operators print that text.
 */
#include "store/records.h"

#include <QHashFunctions>
#include <QStringList>

namespace {

size_t hashOf(const std::optional<QString> &value, size_t seed)
{
    // An absent value leaves the seed as it is, so an absent field adds nothing to the hash.
    return value ? qHash(*value, seed) : seed;
}

size_t hashOf(const std::optional<qint64> &value, size_t seed)
{
    return value ? qHash(*value, seed) : seed;
}

QString text(const QString &value)
{
    return value;
}

QString text(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

QString text(qint64 value)
{
    return QString::number(value);
}

QString text(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString text(LocalDateTime value)
{
    // Invalid date-times print as null; valid ones print in ISO format from the local QDateTime
    // that LocalDateTime converts to.
    return value.isValid() ? value.toString(Qt::ISODate) : QStringLiteral("null");
}

// Builds "Type(name: value, ...)" from alternating names and values.
class Printer
{
public:
    explicit Printer(const char *type)
        : m_type(QString::fromLatin1(type))
    {}

    // The text overload is chosen by the field's type, so each column type needs one of the text
    // functions above; the builder returns itself so that fields chain.
    template<typename T>
    Printer &field(const char *name, const T &value)
    {
        m_fields.append(QString::fromLatin1(name) + QStringLiteral(": ") + text(value));
        return *this;
    }

    [[nodiscard]] QString result() const
    {
        // Example: Printer("Group").field("id", 3).field("parentGroupId",
        // std::optional<qint64>()).result() gives "Group(id: 3, parentGroupId: null)".
        return m_type + QLatin1Char('(') + m_fields.join(QStringLiteral(", ")) + QLatin1Char(')');
    }

private:
    QString m_type;
    QStringList m_fields;
};

} // namespace

size_t qHash(const Workspace &r, size_t seed) noexcept
{
    // qHashMulti takes the LocalDateTime fields through their qHash overload, which hashes the
    // epoch milliseconds.
    seed = qHashMulti(seed, r.id, r.name, r.sortOrder, r.createdAt, r.updatedAt);
    // The optionals are folded innermost first, icon then syncId; changing this order changes
    // every hash value but not which records are equal.
    return hashOf(r.syncId, hashOf(r.icon, seed));
}

size_t qHash(const Group &r, size_t seed) noexcept
{
    seed = qHashMulti(seed, r.id, r.workspaceId, r.name, r.sortOrder, r.createdAt, r.updatedAt);
    return hashOf(r.syncId, hashOf(r.parentGroupId, seed));
}

size_t qHash(const Item &r, size_t seed) noexcept
{
    seed = qHashMulti(seed, r.id, r.workspaceId, r.title, r.url, r.sortOrder, r.isPinned, r.isTitleCustom,
                      r.notes, r.createdAt, r.updatedAt);
    return hashOf(r.syncId, hashOf(r.icon, hashOf(r.groupId, seed)));
}

size_t qHash(const OpenState &r, size_t seed) noexcept
{
    // An open state has no optional field but syncId, so one hashOf step follows.
    seed = qHashMulti(seed, r.id, r.workspaceId, r.itemId, r.mode, r.sortOrder, r.lastOpenedAt, r.createdAt,
                      r.updatedAt);
    return hashOf(r.syncId, seed);
}

QString toString(const Workspace &r)
{
    return Printer("Workspace")
        .field("id", r.id)
        .field("name", r.name)
        .field("icon", r.icon)
        .field("syncId", r.syncId)
        .field("sortOrder", r.sortOrder)
        .field("createdAt", r.createdAt)
        .field("updatedAt", r.updatedAt)
        .result();
}

QString toString(const Group &r)
{
    return Printer("Group")
        .field("id", r.id)
        .field("workspaceId", r.workspaceId)
        .field("parentGroupId", r.parentGroupId)
        .field("syncId", r.syncId)
        .field("name", r.name)
        .field("sortOrder", r.sortOrder)
        .field("createdAt", r.createdAt)
        .field("updatedAt", r.updatedAt)
        .result();
}

QString toString(const Item &r)
{
    return Printer("Item")
        .field("id", r.id)
        .field("workspaceId", r.workspaceId)
        .field("groupId", r.groupId)
        .field("title", r.title)
        .field("url", r.url)
        .field("icon", r.icon)
        .field("syncId", r.syncId)
        .field("sortOrder", r.sortOrder)
        .field("isPinned", r.isPinned)
        .field("isTitleCustom", r.isTitleCustom)
        .field("notes", r.notes)
        .field("createdAt", r.createdAt)
        .field("updatedAt", r.updatedAt)
        .result();
}

QString toString(const OpenState &r)
{
    return Printer("OpenState")
        .field("id", r.id)
        .field("workspaceId", r.workspaceId)
        .field("itemId", r.itemId)
        .field("syncId", r.syncId)
        .field("mode", r.mode)
        .field("sortOrder", r.sortOrder)
        .field("lastOpenedAt", r.lastOpenedAt)
        .field("createdAt", r.createdAt)
        .field("updatedAt", r.updatedAt)
        .result();
}

QDebug operator<<(QDebug debug, const Workspace &record)
{
    // The saver restores the stream's quoting and spacing after the record, so noquote and nospace
    // affect only this output.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << toString(record);
    return debug;
}

QDebug operator<<(QDebug debug, const Group &record)
{
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << toString(record);
    return debug;
}

QDebug operator<<(QDebug debug, const Item &record)
{
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << toString(record);
    return debug;
}

QDebug operator<<(QDebug debug, const OpenState &record)
{
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << toString(record);
    return debug;
}
