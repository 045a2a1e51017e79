/*
 * Builds the process-wide Environment once, from compile-time host macros and, outside prod, from
 * environment-variable overrides. It stores the result in a file-local optional that current()
 * reads. initialize must run before current, initialFlavor or isNonProductionBuild, and
 * resetForTesting empties the optional so that initialize may run again.
 */
#include "common/environment.h"

#include <QtGlobal>
#include <optional>

namespace {

std::optional<Environment> g_current;

QString envOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // An empty variable counts as unset and keeps the fallback.
    return value.isEmpty() ? fallback : value;
}

} // namespace

void Environment::initialize(Flavor flavor)
{
    Q_ASSERT_X(!g_current, "Environment::initialize", "called twice");
    Environment env;
    env.flavor = flavor;
    env.syncEndpoint = QStringLiteral("wss://" KELVRA_SYNC_HOST "/v1/socket");
    env.updateUrl = QUrl(
        QStringLiteral("https://" KELVRA_UPDATE_HOST "/apps/workspaces/kelvra_workspaces_versions.json"));
    if (flavor != Flavor::prod) {
        env.syncEndpoint = envOr("KELVRA_SYNC_ENDPOINT", env.syncEndpoint);
        env.updateUrl = QUrl(envOr("KELVRA_UPDATE_URL", env.updateUrl.toString()));
        env.extraCaFile = qEnvironmentVariable("KELVRA_CA_FILE");
        bool ok = false;
        const uint port = qEnvironmentVariable("KELVRA_BRIDGE_PORT").toUInt(&ok);
        // Non-numbers, zero and values above 65535 keep the default port: "70000" parses but is
        // rejected here.
        if (ok && port > 0 && port <= 65535)
            env.bridgePort = quint16(port);
    }
    g_current = env;
}

const Environment &Environment::current()
{
    Q_ASSERT_X(g_current, "Environment::current", "read before Environment::initialize");
    return *g_current;
}

Flavor Environment::initialFlavor()
{
    return current().flavor;
}

void Environment::resetForTesting()
{
    g_current.reset();
}

bool isNonProductionBuild()
{
    return Environment::initialFlavor() != Flavor::prod;
}
