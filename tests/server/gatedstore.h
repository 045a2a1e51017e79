#pragma once

#include "server/storage/serverstore.h"

#include <QSemaphore>
#include <atomic>
#include <string>

// Holds the store's worker inside one chosen call, so that a test can act while a request is in the
// store. Armed for one call at a time.
class StoreGate
{
public:
    void arm(std::string call);
    // Waits, turning the event loop, until a worker is held; false when none came within the time.
    [[nodiscard]] bool waitUntilHeld(int timeoutMs = 10000);
    void release() { m_released.release(); }

    void pass(const char *call);

private:
    std::string m_call;
    std::atomic<bool> m_armed = false;
    QSemaphore m_held;
    QSemaphore m_released;
};

// A backend whose sessions pass every call through the gate on the way to the real one.
std::unique_ptr<syncserver::StoreBackend> gatedBackend(std::unique_ptr<syncserver::StoreBackend> inner,
                                                       StoreGate &gate);
