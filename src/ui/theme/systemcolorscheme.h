#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>

class QDBusPendingCallWatcher;
class QDBusMessage;

// Follows the desktop's light/dark preference through the XDG desktop portal
// (org.freedesktop.appearance color-scheme): read once without blocking, then kept up to date
// from the portal's SettingChanged signal. Light until the portal says otherwise, and light for
// good when no portal answers.
class SystemColorScheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    static constexpr std::chrono::milliseconds readTimeout{10000};

    // Talks to the session bus.
    explicit SystemColorScheme(QObject *parent = nullptr);
    // Talks to the given bus; tests hand in a private one.
    explicit SystemColorScheme(const QDBusConnection &bus, QObject *parent = nullptr);

    [[nodiscard]] bool dark() const { return m_dark; }
    // True once the first read has been answered, has failed, or could not be sent.
    [[nodiscard]] bool isReady() const { return m_ready; }

Q_SIGNALS:
    void darkChanged();
    void ready();

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    void onReadFinished(QDBusPendingCallWatcher *watcher);
    void apply(const QVariant &value);
    void markReady();

    QDBusConnection m_bus;
    bool m_dark = false;
    bool m_ready = false;
    // A change signalled while the first read was under way is newer than the read's answer.
    bool m_changedSinceRead = false;
};
