#pragma once

#include "bridge/connectionnotifier.h"
#include "settings/sessionmanager.h"
#include "state/activeworkspacenotifier.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "state/thememodenotifier.h"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

// The state layer as QML sees it. The holders know nothing of QML, so they are registered here from
// outside: the registry as the singleton AppProviders, each holder as a type QML reads but never creates.

// A foreign wrapper, as for Theme: QML asks create() for the registry made at start-up.
struct AppProvidersSingleton {
    Q_GADGET
    QML_FOREIGN(AppProviders)
    QML_SINGLETON
    QML_NAMED_ELEMENT(AppProviders)

public:
    static AppProviders *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
};

// The holders, with the lower types they hand out.

struct WorkspacesNotifierForeign {
    Q_GADGET
    QML_FOREIGN(WorkspacesNotifier)
    QML_NAMED_ELEMENT(WorkspacesNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct GroupsNotifierForeign {
    Q_GADGET
    QML_FOREIGN(GroupsNotifier)
    QML_NAMED_ELEMENT(GroupsNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct ItemsNotifierForeign {
    Q_GADGET
    QML_FOREIGN(ItemsNotifier)
    QML_NAMED_ELEMENT(ItemsNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct OpenStatesNotifierForeign {
    Q_GADGET
    QML_FOREIGN(OpenStatesNotifier)
    QML_NAMED_ELEMENT(OpenStatesNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct ActiveWorkspaceNotifierForeign {
    Q_GADGET
    QML_FOREIGN(ActiveWorkspaceNotifier)
    QML_NAMED_ELEMENT(ActiveWorkspaceNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct SelectionNotifierForeign {
    Q_GADGET
    QML_FOREIGN(SelectionNotifier)
    QML_NAMED_ELEMENT(SelectionNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct ThemeModeNotifierForeign {
    Q_GADGET
    QML_FOREIGN(ThemeModeNotifier)
    QML_NAMED_ELEMENT(ThemeModeNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct ConnectionNotifierForeign {
    Q_GADGET
    QML_FOREIGN(ConnectionNotifier)
    QML_NAMED_ELEMENT(ConnectionNotifier)
    QML_UNCREATABLE("Provided by AppProviders")
};

struct SessionManagerForeign {
    Q_GADGET
    QML_FOREIGN(SessionManager)
    QML_NAMED_ELEMENT(SessionManager)
    QML_UNCREATABLE("Provided by AppProviders")
};
