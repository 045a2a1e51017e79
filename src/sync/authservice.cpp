#include "sync/authservice.h"

#include "settings/sessionmanager.h"
#include "sync/syncerrors.h"
#include "sync/wsclient.h"

namespace {

// Null counts as absent, as a server may send "user": null for an account without a profile.
const Json *member(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

AuthService::AuthService(WsClient *client, SessionManager *session)
    : m_client(client)
    , m_session(session)
{}

QCoro::Task<Json> AuthService::login(QString email, QString password)
{
    Json data = Json::object();
    data["email"] = email.toStdString();
    data["password"] = password.toStdString();
    co_return co_await signIn(QStringLiteral("login"), std::move(data));
}

QCoro::Task<Json> AuthService::registerAccount(QString email, QString fullName, QString password)
{
    Json data = Json::object();
    data["email"] = email.toStdString();
    data["password"] = password.toStdString();
    data["full_name"] = fullName.toStdString();
    co_return co_await signIn(QStringLiteral("register"), std::move(data));
}

QCoro::Task<Json> AuthService::signIn(QString subAction, Json data)
{
    Json answer = co_await m_client->sendWithSubAction(QStringLiteral("auth"), QStringLiteral("email"),
                                                       std::move(subAction), std::move(data));
    const Json *token = member(answer, "token");
    const Json *user = member(answer, "user");
    // Both are checked before either is stored, so a malformed answer leaves no half sign-in behind.
    if (token && !token->is_string())
        throw FormatException(QStringLiteral("Expected text for \"token\""));
    if (user && !user->is_object())
        throw FormatException(QStringLiteral("Expected Map for \"user\""));
    if (token)
        co_await m_session->saveSyncToken(QString::fromStdString(token->get<std::string>()));
    if (user)
        co_await m_session->saveSyncUser(*user);
    co_return answer;
}

QCoro::Task<> AuthService::logout()
{
    co_await m_session->saveSyncToken(std::nullopt);
    co_await m_session->saveSyncUser(Json());
    co_await m_session->saveLastSyncAt(std::nullopt);
}
