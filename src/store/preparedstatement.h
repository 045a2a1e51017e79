#pragma once

#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite {
class Database;
}

// One statement on SQLite's C API, for the typed helpers: they bind QVariants and read columns
// straight from it. Errors are thrown as DatabaseException with SQLite's message.
class PreparedStatement
{
public:
    PreparedStatement(SQLite::Database &db, const char *sql);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement &) = delete;
    PreparedStatement &operator=(const PreparedStatement &) = delete;

    // Binds args to the placeholders 1..n (see sqlArg in sqlquery.h for the value types).
    void bind(const QVariantList &args);
    void bind(int index, qint64 value);
    // Ready to run again, bindings kept.
    void reset();
    // True while there is a row.
    bool step();
    // Runs a statement that returns no rows; the number of changed rows.
    int exec();

    [[nodiscard]] sqlite3_stmt *handle() const { return m_statement; }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};
