#pragma once

#include "server/storage/serverstore.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace syncserver {

// Runs store work off the event loop: a pool with as many threads as the backend allows sessions,
// each thread holding its own session for good. Jobs run start to finish on one session; the event
// loop only waits for their results.
class Storage
{
public:
    explicit Storage(std::unique_ptr<StoreBackend> backend);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    [[nodiscard]] StoreBackend &backend() { return *m_backend; }
    // Blocks until no job is queued or running; callable from any thread.
    void waitForDone() { m_pool.waitForDone(); }

    // fn(StoreSession &) on a worker; its result, or its exception rethrown here.
    template<typename Fn>
    auto run(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &, StoreSession &>>;

private:
    StoreSession &sessionOfThisThread();

    std::unique_ptr<StoreBackend> m_backend;
    std::mutex m_mutex;
    std::map<std::thread::id, std::unique_ptr<StoreSession>> m_sessions;
    QThreadPool m_pool;
};

template<typename Fn>
auto Storage::run(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &, StoreSession &>>
{
    using Result = std::invoke_result_t<Fn &, StoreSession &>;
    using Slot = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
    auto result = std::make_shared<Slot>();
    auto failure = std::make_shared<std::exception_ptr>();
    QFuture<void> done = QtConcurrent::run(&m_pool, [this, fn = std::move(fn), result, failure]() mutable {
        try {
            StoreSession &session = sessionOfThisThread();
            if constexpr (std::is_void_v<Result>)
                fn(session);
            else
                result->emplace(fn(session));
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    co_await done;
    if (*failure)
        std::rethrow_exception(*failure);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(**result);
}

} // namespace syncserver
