#pragma once

#include <QString>
#include <QUrl>

enum class Flavor { prod, dev };

// The build's settings, chosen once per process by Environment::initialize.
struct Environment {
    QString syncEndpoint; // wss://HOST/v1/socket
    QUrl updateUrl;       // the versions document
    QString extraCaFile;  // dev only: more trusted certificate authorities for the sync server (PEM bundle)
    // The extension bridge's port; dev builds may move it (KELVRA_BRIDGE_PORT) so that test runs that
    // start the real program do not fight over one port.
    quint16 bridgePort = 9876;
    Flavor flavor = Flavor::prod;

    // Sets the flavour and the environment for it. Calling it twice is a programming error.
    static void initialize(Flavor flavor);
    static const Environment &current();
    static Flavor initialFlavor();

    // Tests run several scenarios in one process; this lets them start over.
    static void resetForTesting();
};

bool isNonProductionBuild();
