/*
 * Gives QML the registry made at start-up, under C++ ownership so the JS engine never deletes it;
 * before start-up, warns and returns null.
 */
#include "statetypes.h"

#include "common/logging.h"

#include <QJSEngine>

AppProviders *AppProvidersSingleton::create(QQmlEngine *, QJSEngine *)
{
    AppProviders *providers = AppProviders::instance();
    if (providers)
        QJSEngine::setObjectOwnership(providers, QJSEngine::CppOwnership);
    else
        qCWarning(lcUi) << "AppProviders requested before start-up provided one";
    return providers;
}
