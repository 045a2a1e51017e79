#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

// The one-shot timer behind the editor's autosave. Tests put in one that a manual clock drives.
class SaveTimer
{
public:
    virtual ~SaveTimer() = default;

    // Starts the timer anew: a pending timeout is dropped.
    virtual void start(std::chrono::milliseconds delay) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;

    // Called on the event loop when the delay has passed.
    std::function<void()> onTimeout;
};

// The timer of the running program: a single-shot QTimer.
class QtSaveTimer final : public SaveTimer
{
public:
    QtSaveTimer();
    void start(std::chrono::milliseconds delay) override;
    void stop() override { m_timer.stop(); }
    [[nodiscard]] bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};
