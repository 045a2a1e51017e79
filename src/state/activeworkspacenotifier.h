#pragma once

#include <QObject>
#include <optional>

// The workspace the user is working in: the one whose item was last opened or selected.
class ActiveWorkspaceNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 activeWorkspaceId READ activeWorkspaceIdOrZero NOTIFY changed)
    Q_PROPERTY(bool hasActiveWorkspace READ hasActiveWorkspace NOTIFY changed)
public:
    using QObject::QObject;

    [[nodiscard]] std::optional<qint64> activeWorkspaceId() const { return m_id; }
    // Notifies only when the id actually changes (nothing counts as a value).
    void set(std::optional<qint64> id);

    [[nodiscard]] qint64 activeWorkspaceIdOrZero() const { return m_id.value_or(0); }
    [[nodiscard]] bool hasActiveWorkspace() const { return m_id.has_value(); }

Q_SIGNALS:
    void changed();

private:
    std::optional<qint64> m_id;
};
