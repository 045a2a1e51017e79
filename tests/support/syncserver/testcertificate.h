#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A self-signed certificate for 127.0.0.1 that `openssl` makes once per test process, with its key.
// Servers under test present it; their clients trust it as their one extra authority.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QByteArray certificatePem;
    QByteArray keyPem;
    QString error; // why nothing could be made; empty when all is well
};

const TestCertificate &testCertificate();
// Another one, for the same address but from a different key: trusting it does not trust the first.
const TestCertificate &unrelatedTestCertificate();
