#pragma once

#include "settings/credentialstore.h"

#include <stdexcept>

// The real credential store, except that it says no to the operations named: a locked keyring, or a
// user who cancels the unlock prompt, answers this way.
class RefusingCredentialStore : public CredentialStore
{
public:
    struct Refuse {
        bool write = false;
        bool remove = false;
    };

    explicit RefusingCredentialStore(Refuse refuse)
        : m_refuse(refuse)
    {}

    QCoro::Task<> write(QString token) override
    {
        return m_refuse.write ? refused("Cannot store the sign-in token: refused")
                              : CredentialStore::write(token);
    }
    QCoro::Task<> remove() override
    {
        return m_refuse.remove ? refused("Cannot remove the sign-in token: refused")
                               : CredentialStore::remove();
    }

private:
    static QCoro::Task<> refused(const char *message)
    {
        throw std::runtime_error(message);
        co_return;
    }

    Refuse m_refuse;
};
