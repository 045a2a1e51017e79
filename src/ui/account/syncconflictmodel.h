#pragma once

#include "common/json.h"
#include "sync/syncnotifier.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

#include <functional>
#include <optional>

class AppProviders;

Q_MOC_INCLUDE("state/appproviders.h")

// The sync conflict dialog: what the server holds, read once when the dialog is built, and the user's
// choice. A choice closes the dialog before the resolution starts.
class SyncConflictModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    Q_PROPERTY(QString serverCounts READ serverCounts NOTIFY serverCountsChanged)

public:
    // How the dialog reaches the sync controller: the registry's SyncNotifier by default.
    struct Holder {
        std::function<std::optional<Json>()> serverStatus;
        std::function<void(SyncResolution)> resolve;
    };

    explicit SyncConflictModel(QObject *parent = nullptr);

    [[nodiscard]] AppProviders *providers() const;
    void setProviders(AppProviders *providers);
    // Reads the server status from the new holder.
    void setHolder(Holder holder);

    // "W workspaces, G groups, I items".
    [[nodiscard]] QString serverCounts() const { return m_serverCounts; }
    [[nodiscard]] static QString serverCountsOf(const std::optional<Json> &status);

    // One of SyncNotifier.PullFromServer, PushToServer or Combine; anything else is ignored.
    Q_INVOKABLE void choose(int resolution);

Q_SIGNALS:
    void providersChanged();
    void serverCountsChanged();
    // Emitted before the resolution starts.
    void closeRequested();

private:
    QPointer<AppProviders> m_providers;
    Holder m_holder;
    QString m_serverCounts;
};
