#pragma once

#include "common/json.h"

#include <QCoroTask>
#include <QString>

class SessionManager;
class WsClient;

// The sign-in calls on the sync connection, and keeping their outcome in the settings.
class AuthService
{
public:
    AuthService(WsClient *client, SessionManager *session);

    // The answer's data map, after its "token" and then its "user" have been stored. Raises the call's
    // error, or FormatException when the answer carries no token, an empty one or one that is not text,
    // or a user that is not a map (in which case nothing is stored).
    [[nodiscard]] QCoro::Task<Json> login(QString email, QString password);
    // `register` is a C++ keyword; this is the registration call.
    [[nodiscard]] QCoro::Task<Json> registerAccount(QString email, QString fullName, QString password);
    // No server call: forgets the token, the user and the last sync time, in that order. Every step runs;
    // the first failure is raised afterwards.
    [[nodiscard]] QCoro::Task<> logout();

private:
    QCoro::Task<Json> signIn(QString subAction, Json data);

    WsClient *m_client;
    SessionManager *m_session;
};
