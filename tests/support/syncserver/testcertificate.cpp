/*
 * Makes a self-signed RSA certificate and key by running openssl in a temporary folder and reading
 * the PEM files back. One result is cached per common name for the whole process.
 */
#include "support/syncserver/testcertificate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

TestCertificate makeCertificate(const QString &commonName)
{
    TestCertificate result;
    // Removed when the function returns, after the files have been read into memory.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        result.error = QStringLiteral("no temporary folder");
        return result;
    }
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // Merged so that an error message includes what openssl wrote to standard error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certPath, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        result.error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return result;
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("openssl wrote no certificate");
        return result;
    }
    result.certificatePem = certFile.readAll();
    result.keyPem = keyFile.readAll();
    result.certificate = QSslCertificate(result.certificatePem, QSsl::Pem);
    result.key = QSslKey(result.keyPem, QSsl::Rsa, QSsl::Pem);
    if (result.certificate.isNull() || result.key.isNull())
        result.error = QStringLiteral("the certificate or key could not be read");
    return result;
}

} // namespace

// RSA key generation is slow enough to make once per process and share.
const TestCertificate &testCertificate()
{
    // Initialised on the first call and then shared. A failed attempt is cached too, so error
    // stays set for the rest of the process.
    static const TestCertificate made = makeCertificate(QStringLiteral("127.0.0.1"));
    return made;
}

const TestCertificate &unrelatedTestCertificate()
{
    static const TestCertificate made = makeCertificate(QStringLiteral("unrelated.example"));
    return made;
}
