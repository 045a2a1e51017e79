#pragma once

#include "web/updatechecker.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QtQml/qqml.h>

#include <chrono>
#include <functional>

// The update dialog: busy for at least a moment while the versions document is checked, then the
// outcome as a list of lines from the top. Every opening checks afresh; a result that arrives after
// the dialog closed is dropped.
class UpdateDialogModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // What a line is, and so how it is drawn.
    enum class Kind {
        Error,          // "Could not check for updates: " and the error
        NewVersion,     // "New version available: " and the version
        CurrentVersion, // "Current version: " and the version
        Download,       // the download button
        UpToDate,       // "You are up to date (0.1.4)."
        HistoryTitle,   // a divider and "Version History"
        HistoryEntry,   // a version (text) and its description (detail), newest first
    };
    Q_ENUM(Kind)

    enum Role {
        KindRole = Qt::UserRole + 1, // "kind": the Kind's name, "Error" ... "HistoryEntry"
        TextRole,                    // "text": the line's text
        DetailRole,                  // "detail": a history entry's description, else empty
    };

    struct Line {
        Kind kind;
        QString text;
        QString detail;

        friend bool operator==(const Line &, const Line &) = default;
    };

    static constexpr std::chrono::milliseconds defaultMinimumBusy{500};

    using Check = std::function<QCoro::Task<UpdateResult>()>;
    // The least time the dialog stays busy, as a wait.
    using MinimumBusy = std::function<QCoro::Task<>()>;
    // Opens the address in the default browser; false when the system cannot.
    using UrlOpener = std::function<bool(const QUrl &)>;

    explicit UpdateDialogModel(QObject *parent = nullptr);

    // The build's update checker, 500 ms and the desktop's URL handler unless replaced.
    void setCheck(Check check) { m_check = std::move(check); }
    void setMinimumBusy(MinimumBusy wait) { m_minimumBusy = std::move(wait); }
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QList<Line> &lines() const { return m_lines; }
    [[nodiscard]] const UpdateResult &result() const { return m_result; }

    // The lines that show a result.
    [[nodiscard]] static QList<Line> linesFor(const UpdateResult &result);

    // The dialog opened: busy, and the check starts.
    Q_INVOKABLE void open();
    // The dialog closed: a check still running is left to finish unheard.
    Q_INVOKABLE void close();
    // Opens the download address in the browser; the dialog stays open.
    Q_INVOKABLE void download();

Q_SIGNALS:
    void busyChanged();
    // The busy state has ended with a result.
    void finished();

private:
    QCoro::Task<> run(quint64 opening);
    void setLines(QList<Line> lines);

    Check m_check;
    MinimumBusy m_minimumBusy;
    UrlOpener m_openUrl;
    UpdateResult m_result;
    QList<Line> m_lines;
    bool m_busy = false;
    // Counts openings; a check belongs to the opening that started it, and only while it is open.
    quint64 m_opening = 0;
    bool m_open = false;
};
