/*
 * Keeps the sign-in state that the rest of the app follows, and emits changed() after each change
 * to the state, the user or the error. initialize takes it from the stored session. login and
 * registerAccount both pass through signIn, which reports loading, connects if needed, makes the
 * service call and then records either the answer's user or a printed error. logout disconnects
 * and has the service forget the stored sign-in. Calls that overlap share one LogoutRun. Each
 * coroutine holds a QPointer to itself and stops touching members if the notifier is destroyed
 * while it is suspended.
 */
#include "sync/authnotifier.h"

#include "settings/sessionmanager.h"
#include "sync/authservice.h"
#include "sync/completion.h"
#include "sync/syncerrors.h"
#include "sync/wsclient.h"

#include <QMetaEnum>
#include <QPointer>

QString toString(AuthState state)
{
    // QMetaEnum gives the enumerator's name, so authenticated becomes "AuthState.authenticated".
    return QStringLiteral("AuthState.") +
           QString::fromLatin1(QMetaEnum::fromType<AuthState>().valueToKey(static_cast<int>(state)));
}

AuthNotifier::AuthNotifier(AuthService *service, SessionManager *session, WsClient *client, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_session(session)
    , m_client(client)
{}

void AuthNotifier::initialize()
{
    const std::optional<QString> token = m_session->syncToken();
    std::optional<Json> user = m_session->syncUser();
    // An empty stored token counts as signed out even when a user record is stored.
    if (token && !token->isEmpty() && user) {
        m_user = std::move(user);
        m_state = AuthState::authenticated;
    } else {
        m_user.reset();
        m_state = AuthState::unauthenticated;
    }
    Q_EMIT changed();
}

QCoro::Task<> AuthNotifier::login(QString email, QString password)
{
    return signIn([this, email, password] { return m_service->login(email, password); });
}

QCoro::Task<> AuthNotifier::registerAccount(QString email, QString fullName, QString password)
{
    return signIn(
        [this, email, fullName, password] { return m_service->registerAccount(email, fullName, password); });
}

QCoro::Task<> AuthNotifier::signIn(std::function<QCoro::Task<Json>()> call)
{
    QPointer<AuthNotifier> self(this);
    m_state = AuthState::loading;
    m_error.reset();
    Q_EMIT changed();

    std::optional<Json> answer;
    std::optional<QString> failure;
    try {
        // Connection errors land in the same catch as the call's own errors, so the task never
        // raises; they end in unauthenticated with a printed error.
        auto connecting = ensureConnected();
        co_await connecting;
        if (!self)
            co_return;
        // The call is created only here, after the connection is up, because its task starts
        // running as soon as it is created.
        auto calling = call();
        answer = co_await calling;
    } catch (const std::exception &e) {
        failure = printedError(e);
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = failure;
        m_state = AuthState::unauthenticated;
    } else {
        // answer always holds a value on this branch, because failure is unset only when the call
        // returned. A missing or non-object user still leaves the state authenticated, with no
        // user.
        const auto user = answer->find("user");
        if (user != answer->end() && user->is_object())
            m_user = *user;
        else
            m_user.reset();
        m_state = AuthState::authenticated;
    }
    Q_EMIT changed();
}

QCoro::Task<> AuthNotifier::ensureConnected()
{
    if (m_client->state() == WsConnectionState::connected)
        co_return;
    auto connecting = m_client->connect();
    co_await connecting;
}

struct AuthNotifier::LogoutRun {
    std::vector<std::shared_ptr<Completion>> waiters;
    std::exception_ptr failure;
};

QCoro::Task<> AuthNotifier::logout()
{
    // This copy keeps the run alive after the first logout resets m_logout, so a joined caller can
    // still read its failure.
    if (const std::shared_ptr<LogoutRun> running = m_logout) {
        // A rejected token can reach us by two paths at once; the second sign-out joins the first.
        auto finished = std::make_shared<Completion>();
        running->waiters.push_back(finished);
        auto waiting = finished->wait();
        co_await waiting;
        // A joined caller gets the same failure as the first caller.
        if (running->failure)
            std::rethrow_exception(running->failure);
        co_return;
    }
    const auto run = std::make_shared<LogoutRun>();
    m_logout = run;
    QPointer<AuthNotifier> self(this);
    // The disconnect happens before the service forgets the sign-in, so no request goes out while
    // the sign-in is half-forgotten.
    m_client->disconnect();
    std::exception_ptr failure;
    try {
        auto forgetting = m_service->logout();
        co_await forgetting;
    } catch (...) {
        // Signed out here all the same; the caller still hears why forgetting the sign-in failed.
        failure = std::current_exception();
    }
    // failure is stored before any waiter is completed, so each waiter sees it when it resumes.
    run->failure = failure;
    // If the notifier is gone, its members are left alone, but the waiters are still released and
    // the failure is still raised.
    if (self) {
        m_logout.reset();
        m_user.reset();
        m_state = AuthState::unauthenticated;
        m_error.reset();
        Q_EMIT changed();
    }
    // complete() posts each resumption, so the waiters run only after this coroutine has gone
    // further.
    for (const auto &waiter : run->waiters)
        waiter->complete();
    if (failure)
        std::rethrow_exception(failure);
}

QString AuthNotifier::email() const
{
    if (!m_user)
        return {};
    const auto it = m_user->find("email");
    // A non-string "email" also gives an empty string.
    return it != m_user->end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

bool AuthNotifier::isSuperAdmin() const
{
    if (!m_user)
        return false;
    const auto it = m_user->find("superadmin");
    // Only a real JSON true counts. A string "true" or the number 1 gives false.
    return it != m_user->end() && it->is_boolean() && it->get<bool>();
}
