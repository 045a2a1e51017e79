#pragma once

#include <QDateTime>
#include <QDebug>
#include <QString>
#include <QtGlobal>

#include <compare>
#include <limits>

// A stored date-time as the records carry it: the instant in milliseconds since the Unix epoch,
// shown as local time. Building a local QDateTime costs a time zone lookup (and with TZ unset a
// look at /etc/localtime on disk), which would dominate reading a large table; the records keep the
// instant and convert when a reader asks, so every reader still sees the same local date-time.
// Converts to and from QDateTime implicitly; the null value is an invalid QDateTime.
class LocalDateTime
{
public:
    constexpr LocalDateTime() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): records take QDateTime values where they are built
    LocalDateTime(const QDateTime &time)
        : m_msecs(time.isValid() ? time.toMSecsSinceEpoch() : null)
    {}

    static constexpr LocalDateTime fromSecsSinceEpoch(qint64 secs)
    {
        LocalDateTime time;
        time.m_msecs = secs * 1000;
        return time;
    }
    static constexpr LocalDateTime fromMSecsSinceEpoch(qint64 msecs)
    {
        LocalDateTime time;
        time.m_msecs = msecs;
        return time;
    }

    [[nodiscard]] QDateTime toDateTime() const
    {
        return isValid() ? QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::LocalTime) : QDateTime();
    }
    // NOLINTNEXTLINE(google-explicit-constructor): readers use it as the QDateTime it stands for
    operator QDateTime() const { return toDateTime(); }

    [[nodiscard]] constexpr bool isValid() const { return m_msecs != null; }
    [[nodiscard]] constexpr bool isNull() const { return !isValid(); }
    [[nodiscard]] constexpr qint64 toMSecsSinceEpoch() const { return m_msecs; }
    [[nodiscard]] constexpr qint64 toSecsSinceEpoch() const
    {
        return m_msecs >= 0 ? m_msecs / 1000 : -((-m_msecs + 999) / 1000);
    }
    // The same answers as the local QDateTime.
    [[nodiscard]] QDate date() const { return toDateTime().date(); }
    [[nodiscard]] QTime time() const { return toDateTime().time(); }
    [[nodiscard]] Qt::TimeSpec timeSpec() const { return Qt::LocalTime; }
    [[nodiscard]] QString toString(Qt::DateFormat format = Qt::TextDate) const
    {
        return toDateTime().toString(format);
    }
    [[nodiscard]] QString toString(const QString &format) const { return toDateTime().toString(format); }

    // Instants are compared, as QDateTime does; the null value comes first.
    friend constexpr bool operator==(LocalDateTime, LocalDateTime) = default;
    friend constexpr std::strong_ordering operator<=>(LocalDateTime, LocalDateTime) = default;
    friend bool operator==(LocalDateTime a, const QDateTime &b) { return a == LocalDateTime(b); }
    friend std::strong_ordering operator<=>(LocalDateTime a, const QDateTime &b)
    {
        return a <=> LocalDateTime(b);
    }

private:
    static constexpr qint64 null = std::numeric_limits<qint64>::min();
    qint64 m_msecs = null;
};

Q_DECLARE_TYPEINFO(LocalDateTime, Q_PRIMITIVE_TYPE);

inline size_t qHash(LocalDateTime time, size_t seed = 0) noexcept
{
    return qHash(time.toMSecsSinceEpoch(), seed);
}

inline QDebug operator<<(QDebug debug, LocalDateTime time)
{
    return debug << time.toDateTime();
}
