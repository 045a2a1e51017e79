#pragma once

#include "server/storage/serverstore.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

namespace syncserver {

// One account's records as the sync rules see them inside one transaction, with the writes that
// every rule shares: storing a device's copy and deleting with the same cascades as the devices'
// own database. Every write takes the request's revision and goes to the store at once.
class AccountRecords
{
public:
    AccountRecords(StoreSession &session, qint64 accountId, qint64 revision);
    virtual ~AccountRecords() = default;

    // The record, or null when the server has never had it.
    [[nodiscard]] virtual const RecordRow *find(RecordKind kind, const std::string &syncId) = 0;

    // Stores a device's copy of a live record (cleaned data). Links to deleted records follow the
    // devices' schema: a record whose workspace (or, for an open tab, item) is deleted is deleted too;
    // an item whose group is deleted moves to the top level.
    void storeCopy(RecordKind kind, const std::string &syncId, Json data);
    // Keeps a tombstone for the record and deletes what the devices' schema deletes with it: a
    // workspace's groups, items and open tabs, an item's open tabs; a group's items lose their group.
    void remove(RecordKind kind, const std::string &syncId);

    // True once anything was written.
    [[nodiscard]] bool changed() const { return m_changed; }
    [[nodiscard]] qint64 revision() const { return m_revision; }

protected:
    // Live records of `kind` whose workspace (or parent) link names `target`.
    [[nodiscard]] virtual std::vector<std::string> linkedTo(RecordKind kind, bool byParent,
                                                            const std::string &target) = 0;
    virtual void remember(const RecordRow &row) = 0;

    StoreSession &m_session;
    qint64 m_accountId;

private:
    void put(RecordRow row);
    // Gives the live records that link to a record the server has just got, and theirs, this revision.
    void restampDependents(RecordKind kind, const std::string &syncId);

    qint64 m_revision;
    bool m_changed = false;
};

// Reads records from the store as they are asked for: for single changes.
class LazyRecords : public AccountRecords
{
public:
    using AccountRecords::AccountRecords;

    const RecordRow *find(RecordKind kind, const std::string &syncId) override;

protected:
    std::vector<std::string> linkedTo(RecordKind kind, bool byParent, const std::string &target) override;
    void remember(const RecordRow &row) override;

private:
    std::array<std::unordered_map<std::string, std::optional<RecordRow>>, 4> m_cache;
};

// Holds every record of the account in memory: for full syncs, which look at all of them.
class LoadedRecords : public AccountRecords
{
public:
    LoadedRecords(StoreSession &session, qint64 accountId, qint64 revision);

    const RecordRow *find(RecordKind kind, const std::string &syncId) override;
    [[nodiscard]] const std::unordered_map<std::string, RecordRow> &all(RecordKind kind) const;

protected:
    std::vector<std::string> linkedTo(RecordKind kind, bool byParent, const std::string &target) override;
    void remember(const RecordRow &row) override;

private:
    struct Kind {
        std::unordered_map<std::string, RecordRow> rows;
        // Link target -> sync ids that linked to it at some point; checked against the row on use.
        std::unordered_map<std::string, std::unordered_set<std::string>> byWorkspace;
        std::unordered_map<std::string, std::unordered_set<std::string>> byParent;
    };
    std::array<Kind, 4> m_kinds;
};

} // namespace syncserver
