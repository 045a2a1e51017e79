#pragma once

#include "common/json.h"
#include "server/lifetime.h"
#include "server/protocol.h"
#include "server/pushbatcher.h"

#include <QCoroTask>
#include <QPointer>
#include <functional>

namespace syncserver {

class AccountService;
class ClientConnection;
class Storage;
struct ServerLimits;

// Takes each request to its service and action and turns the outcome into an answer frame.
class RequestRouter
{
public:
    // Called after a change was stored, with the account, the connection it came from and the new
    // "sync_timestamp".
    using ChangeListener =
        std::function<void(qint64 accountId, const ClientConnection *origin, const std::string &marker)>;

    RequestRouter(Storage &storage, AccountService &accounts, const ServerLimits &limits,
                  ChangeListener onChange);

    // The answer frame for one decoded frame (a map); never raises.
    QCoro::Task<Json> answer(QPointer<ClientConnection> connection, Json frame);

private:
    QCoro::Task<Json> dispatch(QPointer<ClientConnection> connection, Request request);
    QCoro::Task<Json> sync(QPointer<ClientConnection> connection, Request request);

    Storage &m_storage;
    AccountService &m_accounts;
    const ServerLimits &m_limits;
    ChangeListener m_onChange;
    PushBatcher m_pushes;
    Lifetime m_lifetime;
};

} // namespace syncserver
