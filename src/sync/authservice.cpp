#include "sync/authservice.h"

#include "settings/sessionmanager.h"
#include "sync/syncerrors.h"
#include "sync/wsclient.h"

#include <functional>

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
    auto signingIn = signIn(QStringLiteral("login"), std::move(data));
    co_return co_await signingIn;
}

QCoro::Task<Json> AuthService::registerAccount(QString email, QString fullName, QString password)
{
    Json data = Json::object();
    data["email"] = email.toStdString();
    data["password"] = password.toStdString();
    data["full_name"] = fullName.toStdString();
    auto signingIn = signIn(QStringLiteral("register"), std::move(data));
    co_return co_await signingIn;
}

QCoro::Task<Json> AuthService::signIn(QString subAction, Json data)
{
    auto sending = m_client->sendWithSubAction(QStringLiteral("auth"), QStringLiteral("email"),
                                               std::move(subAction), std::move(data));
    Json answer = co_await sending;
    const Json *token = member(answer, "token");
    const Json *user = member(answer, "user");
    // Both are checked before either is stored, so a malformed answer leaves no half sign-in behind. Without
    // a token nothing could be sent on the user's behalf, and the next start would be signed out.
    if (!token || !token->is_string() || token->get_ref<const std::string &>().empty())
        throw FormatException(QStringLiteral("Expected text for \"token\""));
    if (user && !user->is_object())
        throw FormatException(QStringLiteral("Expected Map for \"user\""));
    {
        auto saving = m_session->saveSyncToken(QString::fromStdString(token->get<std::string>()));
        co_await saving;
    }
    if (user) {
        auto saving = m_session->saveSyncUser(*user);
        co_await saving;
    }
    co_return answer;
}

QCoro::Task<> AuthService::logout()
{
    // Every step runs even when an earlier one fails: a user record left behind beside a token that
    // could not be forgotten would sign the user back in at the next start.
    const std::function<QCoro::Task<>()> steps[] = {
        [this] { return m_session->saveSyncToken(std::nullopt); },
        [this] { return m_session->saveSyncUser(Json()); },
        [this] { return m_session->saveLastSyncAt(std::nullopt); },
    };
    std::exception_ptr failure;
    for (const auto &step : steps) {
        try {
            auto forgetting = step();
            co_await forgetting;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
