#pragma once

#include <QObject>
#include <QPointer>

class SessionManager;

// The theme mode the user chose: system (follow the desktop), light or dark.
class ThemeModeNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Mode themeMode READ themeMode NOTIFY changed)
public:
    // The one theme-mode enum: the Theme singleton shows it too. Saved by name: "system", "light", "dark".
    enum class Mode { System, Light, Dark };
    Q_ENUM(Mode)

    explicit ThemeModeNotifier(SessionManager *settings, QObject *parent = nullptr);

    [[nodiscard]] Mode themeMode() const { return m_mode; }
    // system -> light -> dark -> system; the new mode is saved without waiting.
    Q_INVOKABLE void cycle();

    [[nodiscard]] static QString name(Mode mode);

Q_SIGNALS:
    void changed();

private:
    QPointer<SessionManager> m_settings;
    Mode m_mode = Mode::System;
};
