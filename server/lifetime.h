#pragma once

#include <memory>

namespace syncserver {

// Raised in a request that resumes after the server part it ran in was destroyed: it unwinds the
// waiting coroutines without touching what was freed. Not a std::exception, so that no handler for a
// failed request takes it for one.
struct ServerGone {
};

// Held by a server part whose coroutines may outlive it: the server is torn down while requests wait
// for the store, and they resume once the store lets them go. Each such coroutine takes a watch before
// it first waits and checks it after every wait.
class Lifetime
{
public:
    class Watch
    {
    public:
        [[nodiscard]] bool gone() const { return m_alive.expired(); }
        void check() const
        {
            if (gone())
                throw ServerGone{};
        }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const bool> alive)
            : m_alive(std::move(alive))
        {}
        std::weak_ptr<const bool> m_alive;
    };

    [[nodiscard]] Watch watch() const { return Watch(m_alive); }

private:
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace syncserver
