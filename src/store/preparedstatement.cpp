/*
 * Wraps one SQLite C statement. toBound first converts each QVariant argument into one of the
 * storage classes SQLite binds, and bind then attaches it to a placeholder numbered from 1. Any
 * non-OK result code becomes a DatabaseException carrying the connection's latest error message.
 * bindArgs reuses the same conversion for SQLiteCpp statements, so both paths store a value the
 * same way.
 */
#include "store/preparedstatement.h"

#include "store/databaseerrors.h"
#include "store/rows.h"

#include <QByteArray>
#include <QDateTime>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <variant>

namespace {

struct Blob {
    QByteArray bytes;
};

[[noreturn]] void fail(sqlite3 *db)
{
    throw DatabaseException(QString::fromUtf8(sqlite3_errmsg(db)));
}

// The value of one placeholder, ready for sqlite3_bind_*.
using Bound = std::variant<std::nullptr_t, qint64, double, QByteArray /* UTF-8 text */, Blob>;

Bound toBound(const QVariant &value)
{
    // Both an invalid QVariant and a null one of any type become SQL NULL.
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return qint64(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return qint64(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toUtf8();
    case QMetaType::QByteArray:
        return Blob{value.toByteArray()};
    case QMetaType::QDateTime: {
        // The file keeps whole seconds; the sub-second part is dropped (towards the past).
        const QDateTime time = value.toDateTime();
        if (!time.isValid())
            return nullptr;
        const qint64 msecs = time.toMSecsSinceEpoch();
        // Rounds down to whole seconds: 1500 ms gives 1, while -1500 ms gives -((1500 + 999) /
        // 1000) = -2, because plain division would round -1.5 up to -1.
        return qint64(msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000));
    }
    default:
        // Any other type, such as a list or a map, is refused rather than bound.
        throw DatabaseException(
            QStringLiteral("Cannot bind a value of type %1").arg(QLatin1String(value.metaType().name())));
    }
}

} // namespace

PreparedStatement::PreparedStatement(SQLite::Database &db, const char *sql)
    : m_db(db.getHandle())
{
    // A length of -1 reads the SQL up to its terminating NUL; with no tail pointer, only the first
    // statement in the text is compiled.
    if (sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
        fail(m_db);
}

PreparedStatement::~PreparedStatement()
{
    sqlite3_finalize(m_statement);
}

void PreparedStatement::bind(const QVariantList &args)
{
    for (int i = 0; i < int(args.size()); ++i) {
        const Bound bound = toBound(args[i]);
        const int index = i + 1;
        int rc = SQLITE_OK;
        // SQLITE_TRANSIENT makes SQLite copy the text and blob bytes, which is needed because
        // bound and its QByteArray are destroyed at the end of each iteration.
        if (const auto *integer = std::get_if<qint64>(&bound))
            rc = sqlite3_bind_int64(m_statement, index, *integer);
        else if (const auto *real = std::get_if<double>(&bound))
            rc = sqlite3_bind_double(m_statement, index, *real);
        else if (const auto *text = std::get_if<QByteArray>(&bound))
            rc =
                sqlite3_bind_text(m_statement, index, text->constData(), int(text->size()), SQLITE_TRANSIENT);
        else if (const auto *blob = std::get_if<Blob>(&bound))
            rc = sqlite3_bind_blob(m_statement, index, blob->bytes.constData(), int(blob->bytes.size()),
                                   SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(m_statement, index);
        if (rc != SQLITE_OK)
            fail(m_db);
    }
}

void PreparedStatement::bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        fail(m_db);
}

void PreparedStatement::reset()
{
    sqlite3_reset(m_statement);
}

bool PreparedStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail(m_db);
    return false;
}

int PreparedStatement::exec()
{
    while (step()) {
    }
    // Steps until SQLITE_DONE, so a failing step throws before anything is counted;
    // sqlite3_changes then reports the rows changed by that last completed statement on the
    // connection.
    return sqlite3_changes(m_db);
}

void bindArgs(SQLite::Statement &query, const QVariantList &args)
{
    for (int i = 0; i < int(args.size()); ++i) {
        const Bound bound = toBound(args[i]);
        const int index = i + 1;
        if (const auto *integer = std::get_if<qint64>(&bound))
            query.bind(index, static_cast<int64_t>(*integer));
        else if (const auto *real = std::get_if<double>(&bound))
            query.bind(index, *real);
        else if (const auto *text = std::get_if<QByteArray>(&bound))
            query.bind(index, text->toStdString());
        else if (const auto *blob = std::get_if<Blob>(&bound))
            query.bind(index, blob->bytes.constData(), int(blob->bytes.size()));
        else
            query.bind(index);
    }
}
