#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// The sign-in token's home: the desktop's credential store (Secret Service through QtKeychain).
// When no store answers, the token lives in memory for this run only; one warning says so. The token
// is never written to a file or a log line.
class CredentialStore
{
public:
    explicit CredentialStore(QString service = QStringLiteral("kelvra-workspaces"),
                             QString key = QStringLiteral("syncToken"));

    [[nodiscard]] QCoro::Task<std::optional<QString>> read();
    // Replaces the entry; raises when the store refuses the write for a reason other than being absent.
    [[nodiscard]] QCoro::Task<> write(QString token);
    [[nodiscard]] QCoro::Task<> remove();

    [[nodiscard]] bool usingMemoryFallback() const { return m_memoryOnly; }

private:
    void fallBackToMemory(const QString &reason);

    QString m_service;
    QString m_key;
    bool m_memoryOnly = false;
    std::optional<QString> m_memoryToken;
};
