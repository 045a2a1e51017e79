#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects every debug line while alive (still passing it on, so a failing test shows it); restores the
// previous handler afterwards.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous()); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    [[nodiscard]] static QStringList matching(const QString &part) { return lines().filter(part); }
    [[nodiscard]] static bool contains(const QString &part) { return !matching(part).isEmpty(); }

private:
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        lines().append(message);
        if (previous())
            previous()(type, context, message);
    }
};
