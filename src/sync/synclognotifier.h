#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class SessionManager;

struct SyncLogEntry {
    QDateTime time; // local time of recording
    QString message;
    bool isError = false;
};

// The sync log's lines as a list for the log panel, oldest first.
class SyncLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { TimeTextRole = Qt::UserRole + 1, MessageRole, IsErrorRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    // TimeTextRole: "hh:mm:ss" on the 24-hour clock.
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<SyncLogEntry> &entries() const { return m_entries; }
    void append(SyncLogEntry entry);
    void removeOldest(int count);
    void clear();

private:
    QList<SyncLogEntry> m_entries;
};

// The sync log the user can open: it records only while open, keeps the last 500 lines, and remembers
// whether it is open in the settings ("syncLogOpen"). Notifies with changed() after every change.
class SyncLogNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool syncLogOpen READ syncLogOpen NOTIFY changed)
    Q_PROPERTY(SyncLogModel *entries READ model CONSTANT)
public:
    static constexpr int maxEntries = 500;

    // Opens with the "Endpoint: " line when the settings say the log was open.
    SyncLogNotifier(SessionManager *settings, QString endpoint, QObject *parent = nullptr);

    [[nodiscard]] bool syncLogOpen() const { return m_open; }
    [[nodiscard]] const QList<SyncLogEntry> &entries() const { return m_model.entries(); }
    [[nodiscard]] SyncLogModel *model() { return &m_model; }

    // Nothing while the log is closed.
    void log(const QString &message, bool isError = false);
    // Both clear the log and save the new state without waiting.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

    // The source of the entries' times; tests fix it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void changed();

private:
    void append(const QString &message, bool isError);
    void save(bool open);

    QPointer<SessionManager> m_settings;
    QString m_endpoint;
    bool m_open = false;
    SyncLogModel m_model;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};
