/*
 * Drives the update dialog. open resets the state, marks it busy and starts run, which awaits both
 * the injected check and a minimum wait before turning the result into list rows through linesFor.
 * Every open raises m_opening, and run publishes its result only if the dialog is still open and
 * no later open has started, so a stale check is dropped. download opens the web address held in
 * m_result, after webAddress has checked it again.
 */
#include "updatedialogmodel.h"

#include "common/detach.h"
#include "common/logging.h"

#include <QCoroTimer>
#include <QDesktopServices>
#include <QMetaEnum>
#include <QPointer>
#include <QUrl>

namespace {

// The address from the versions document, when it is a web page. Another scheme could hand a
// server-chosen file or program to the desktop's handlers.
std::optional<QUrl> webAddress(const UpdateResult &result)
{
    // No address is offered unless there is an update.
    if (!result.hasUpdate || !result.downloadUrl)
        return std::nullopt;
    // StrictMode turns malformed input into an invalid QUrl instead of repairing it, so isValid
    // below rejects it.
    const QUrl url(*result.downloadUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

} // namespace

UpdateDialogModel::UpdateDialogModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_check([] { return UpdateChecker().check(); })
    , m_minimumBusy([] { return QCoro::sleepFor(defaultMinimumBusy); })
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{}

int UpdateDialogModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has rows.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant UpdateDialogModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Line &line = m_lines.at(index.row());
    switch (role) {
    case KindRole:
        // By name, which is what the view's delegate chooser compares.
        return QString::fromLatin1(QMetaEnum::fromType<Kind>().valueToKey(int(line.kind)));
    case TextRole:
    case Qt::DisplayRole:
        return line.text;
    case DetailRole:
        return line.detail;
    default:
        return {};
    }
}

QHash<int, QByteArray> UpdateDialogModel::roleNames() const
{
    return {{KindRole, "kind"}, {TextRole, "text"}, {DetailRole, "detail"}};
}

QList<UpdateDialogModel::Line> UpdateDialogModel::linesFor(const UpdateResult &result)
{
    // An error replaces every other line, the changelog included.
    if (result.error)
        return {{Kind::Error, QStringLiteral("Could not check for updates: ") + *result.error, {}}};
    QList<Line> lines;
    if (result.hasUpdate) {
        lines.append({Kind::NewVersion,
                      QStringLiteral("New version available: ") + result.latestVersion.value_or(QString()),
                      {}});
        lines.append({Kind::CurrentVersion, QStringLiteral("Current version: ") + result.currentVersion, {}});
        // The Download line appears only when download() would find an address, since both use
        // webAddress.
        if (webAddress(result))
            lines.append({Kind::Download, QStringLiteral("Download"), {}});
    } else {
        lines.append(
            {Kind::UpToDate, QStringLiteral("You are up to date (%1).").arg(result.currentVersion), {}});
    }
    if (result.changelog && !result.changelog->isEmpty()) {
        lines.append({Kind::HistoryTitle, QStringLiteral("Version History"), {}});
        for (const ChangelogEntry &entry : *result.changelog)
            lines.append({Kind::HistoryEntry, entry.version, entry.description});
    }
    return lines;
}

// Replaces the rows as one full removal and then one full insertion. Each step is skipped when
// empty, because an empty list would give a last row of -1 to the begin call.
void UpdateDialogModel::setLines(QList<Line> lines)
{
    if (!m_lines.isEmpty()) {
        beginRemoveRows({}, 0, int(m_lines.size()) - 1);
        m_lines.clear();
        endRemoveRows();
    }
    if (!lines.isEmpty()) {
        beginInsertRows({}, 0, int(lines.size()) - 1);
        m_lines = std::move(lines);
        endInsertRows();
    }
}

void UpdateDialogModel::open()
{
    m_open = true;
    // Clearing the result makes download do nothing while the check runs.
    m_result = UpdateResult{};
    setLines({});
    m_busy = true;
    Q_EMIT busyChanged();
    // The pre-increment gives this run the new opening number that it compares against later.
    detach(run(++m_opening), "Checking for updates", lcUi);
}

void UpdateDialogModel::close()
{
    // Only the flag changes; busy stays true, and run sees m_open is false when it finishes.
    m_open = false;
}

QCoro::Task<> UpdateDialogModel::run(quint64 opening)
{
    QPointer<UpdateDialogModel> self(this);
    // Both start now; the dialog waits for the later of the two.
    auto checking = m_check();
    auto pause = m_minimumBusy();
    UpdateResult result = co_await std::move(checking);
    // If the check took longer than the pause, this await completes at once.
    co_await std::move(pause);
    // self is checked first because the object may have been destroyed during either wait.
    if (!self || !m_open || opening != m_opening)
        co_return;
    m_result = std::move(result);
    setLines(linesFor(m_result));
    m_busy = false;
    Q_EMIT busyChanged();
    Q_EMIT finished();
}

void UpdateDialogModel::download()
{
    if (const std::optional<QUrl> url = webAddress(m_result))
        m_openUrl(*url); // an address the system cannot open is ignored
}
