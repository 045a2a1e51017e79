#pragma once

#include "common/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AuthService;
class SessionManager;
class WsClient;

namespace AuthStates {
Q_NAMESPACE
enum class AuthState { initial, loading, authenticated, unauthenticated };
Q_ENUM_NS(AuthState)
} // namespace AuthStates
using AuthState = AuthStates::AuthState;

// "AuthState.authenticated" and so on.
QString toString(AuthState state);

// The sign-in state that the screens and the sync controller follow. Notifies with changed() after
// every change of state, user or error.
class AuthNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AuthStates::AuthState state READ state NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool isSuperAdmin READ isSuperAdmin NOTIFY changed)
public:
    AuthNotifier(AuthService *service, SessionManager *session, WsClient *client, QObject *parent = nullptr);

    // Trusts a stored non-empty token and stored user without asking the server.
    void initialize();
    // Never raise: the outcome is read from state() and error() afterwards.
    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> registerAccount(QString email, QString fullName, QString password);
    // Disconnects (failing any waiting request) and forgets the stored sign-in; raises the first step that
    // failed, after running them all. A call while one is under way waits for it and shares its outcome.
    QCoro::Task<> logout();

    [[nodiscard]] AuthState state() const { return m_state; }
    [[nodiscard]] const std::optional<Json> &user() const { return m_user; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    // The user's "email", or empty when there is none.
    [[nodiscard]] QString email() const;
    [[nodiscard]] bool isSuperAdmin() const;

Q_SIGNALS:
    void changed();

private:
    struct LogoutRun;

    // The call is made only once connected; a task would start the moment it was created.
    QCoro::Task<> signIn(std::function<QCoro::Task<Json>()> call);
    QCoro::Task<> ensureConnected();

    AuthService *m_service;
    SessionManager *m_session;
    WsClient *m_client;
    AuthState m_state = AuthState::initial;
    std::optional<Json> m_user;
    std::optional<QString> m_error;
    std::shared_ptr<LogoutRun> m_logout;
};
