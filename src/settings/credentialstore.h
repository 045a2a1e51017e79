#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// The sign-in token's home: the desktop's credential store (Secret Service through QtKeychain).
// When no store answers, the token lives in memory for this run only; one warning says so. The token
// is never written to a file or a log line.
// Tests put a store that refuses in its place.
class CredentialStore
{
public:
    explicit CredentialStore(QString service = QStringLiteral("kelvra-workspaces"),
                             QString key = QStringLiteral("syncToken"));
    virtual ~CredentialStore() = default;
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read();
    // Replaces the entry; raises when the store refuses the write for a reason other than being absent.
    // Without a store the token is kept in memory: usingMemoryFallback() then tells.
    [[nodiscard]] virtual QCoro::Task<> write(QString token);
    [[nodiscard]] virtual QCoro::Task<> remove();

    [[nodiscard]] bool usingMemoryFallback() const { return m_memoryOnly; }

private:
    void fallBackToMemory(const QString &reason);

    QString m_service;
    QString m_key;
    bool m_memoryOnly = false;
    std::optional<QString> m_memoryToken;
};
