/*
 * Routes each decoded request frame by service, action and sub-action to the ping reply, the
 * account service's sign-in and registration, or the sync handlers, then wraps the result or the
 * error into an answer frame. answer catches what dispatch and sync throw, so both report unknown
 * names simply by throwing ProtocolError. A sync request first authenticates its token and ties
 * the account to the connection. It then runs status checks and full syncs as storage jobs or
 * hands single changes to the push batcher, checking a lifetime watch after every await. Stored
 * changes reach the change listener with their new marker.
 */
#include "server/requestrouter.h"

#include "server/accountservice.h"
#include "server/clientconnection.h"
#include "server/serverconfig.h"
#include "server/serverlog.h"
#include "server/storage/storage.h"
#include "server/syncrules.h"

#include <malloc.h>
#include <set>

namespace syncserver {

namespace {

// Builds the notFound error for an unrecognised name, e.g. unknown("service", "foo") gives
// "Unknown service: foo".
ProtocolError unknown(const char *what, const std::string &name)
{
    return ProtocolError(
        ErrorCode::notFound,
        QStringLiteral("Unknown %1: %2").arg(QString::fromLatin1(what), QString::fromStdString(name)));
}

} // namespace

RequestRouter::RequestRouter(Storage &storage, AccountService &accounts, const ServerLimits &limits,
                             ChangeListener onChange)
    : m_storage(storage)
    , m_accounts(accounts)
    , m_limits(limits)
    , m_onChange(std::move(onChange))
    , m_pushes(storage)
{}

QCoro::Task<Json> RequestRouter::answer(QPointer<ClientConnection> connection, Json frame)
{
    // Read before the frame is moved into parseRequest, so every error frame below can still carry
    // the request's id.
    const Json msgId = requestMsgId(frame);
    try {
        Request request = parseRequest(std::move(frame));
        auto dispatched = dispatch(connection, std::move(request));
        Json data = co_await std::move(dispatched);
        co_return answerFrame(msgId, std::move(data));
    } catch (const ProtocolError &e) {
        co_return errorFrame(msgId, e.code(), e.message());
    } catch (const ServerGone &) {
        co_return Json(); // nobody is left to answer
    } catch (const std::exception &e) {
        // Other exceptions are only logged here and fall through to the generic internal error
        // below, so their text never reaches the peer.
        qCWarning(lcServer) << "Request failed:" << e.what();
    }
    co_return errorFrame(msgId, ErrorCode::internal, QStringLiteral("Internal server error"));
}

QCoro::Task<Json> RequestRouter::dispatch(QPointer<ClientConnection> connection, Request request)
{
    if (request.service == "ping") {
        if (request.action != "ping")
            throw unknown("action", request.action);
        co_return Json{{"pong", true}};
    }
    if (request.service == "auth") {
        if (request.action != "email")
            throw unknown("action", request.action);
        // The connection may already be gone, since only a QPointer is held; then the account
        // service gets an empty address.
        const QString address = connection ? connection->address() : QString();
        if (request.subAction == "login") {
            auto login = m_accounts.login(address, std::move(request.data));
            co_return co_await std::move(login);
        }
        if (request.subAction == "register") {
            auto registration = m_accounts.registerAccount(address, std::move(request.data));
            co_return co_await std::move(registration);
        }
        throw unknown("action", request.subAction);
    }
    if (request.service == "sync") {
        if (request.action != "sync")
            throw unknown("action", request.action);
        auto handled = sync(connection, std::move(request));
        co_return co_await std::move(handled);
    }
    throw unknown("service", request.service);
}

QCoro::Task<Json> RequestRouter::sync(QPointer<ClientConnection> connection, Request request)
{
    // The sub-action is checked before authenticating, so an unknown one fails with notFound
    // without the token being looked at.
    static const std::set<std::string> actions{"push_change", "full_sync", "subscribe", "check_status"};
    if (!actions.contains(request.subAction))
        throw unknown("action", request.subAction);
    // Taken before the first await so that every later check covers the whole time this request
    // was suspended.
    const Lifetime::Watch alive = m_lifetime.watch();
    auto authenticated = m_accounts.authenticate(request.authToken);
    const qint64 accountId = co_await std::move(authenticated);
    alive.check();
    // Update events go to every connection that has shown a token of the account.
    if (connection)
        connection->setAccountId(accountId);

    // Subscribing needs nothing beyond the setAccountId above, so it answers with an empty map.
    if (request.subAction == "subscribe")
        co_return Json::object();
    if (request.subAction == "check_status") {
        auto status =
            m_storage.run([accountId](StoreSession &session) { return syncStatus(session, accountId); });
        Json answer = co_await std::move(status);
        alive.check();
        co_return answer;
    }
    SyncOutcome outcome;
    if (request.subAction == "push_change") {
        // A single change is parsed here, before it reaches the batcher; a full sync is parsed
        // inside its storage job instead.
        auto applied = m_pushes.apply(accountId, parseChange(request.data));
        outcome = co_await std::move(applied);
        alive.check();
    } else {
        // The lambda owns the request data, so parsing, the full sync and the announcement to
        // other copies all run in one storage job on its session.
        auto synced =
            m_storage.run([accountId, data = std::move(request.data),
                           maxRecords = m_limits.maxRecordsPerRequest](StoreSession &session) mutable {
                const FullSyncRequest parsed = parseFullSync(data, maxRecords);
                data = Json(); // the checked copy is all that is needed from here on
                SyncOutcome result = fullSync(session, accountId, parsed);
                if (result.changed)
                    session.announceChange(accountId, result.marker);
                // A large sync leaves its working memory to the allocator; hand it back to the system.
                malloc_trim(0);
                return result;
            });
        outcome = co_await std::move(synced);
        alive.check();
    }
    // Runs only when something was stored; the origin pointer is null when the connection has
    // closed meanwhile.
    if (outcome.changed && m_onChange)
        m_onChange(accountId, connection.data(), outcome.marker);
    co_return std::move(outcome.reply);
}

} // namespace syncserver
