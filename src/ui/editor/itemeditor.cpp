/*
 * Keeps one item's title, URL and notes as typed, against the item repository's watch. onDelivery
 * fills the fields from the first delivered item and later refreshes them only while no save is
 * pending. Each edit sets a field and restarts the save timer, whose timeout runs saveNow. close
 * makes the last save and cancels the watch, after which edits, deliveries and fetch results are
 * dropped; it runs from the destructor and on aboutToQuit. fetchTitle is a coroutine that may
 * outlive the editor, so it reads through a QPointer after its await.
 */
#include "itemeditor.h"

#include "bridge/extensionbridge.h"
#include "bridge/workspacepalette.h"
#include "common/detach.h"
#include "common/logging.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/itemrepository.h"
#include "web/titlefetcher.h"

#include <QCoreApplication>

ItemEditor::ItemEditor(qint64 itemId, AppProviders *providers, std::unique_ptr<SaveTimer> timer,
                       QObject *parent)
    : QObject(parent)
    , m_itemId(itemId)
    , m_timer(timer ? std::move(timer) : std::make_unique<QtSaveTimer>())
    , m_fetchTitle([](QString url) { return fetchTitleFromUrl(std::move(url)); })
    , m_workspaceColor(QColor::fromRgba(workspaceColorAt(0).argb))
{
    // The timer is a member destroyed with the editor, so the captured this is valid for every
    // timeout.
    m_timer->onTimeout = [this] { saveNow(); };
    if (providers) {
        m_items = providers->databaseProvider()->itemRepo;
        m_bridge = providers->extensionBridge();
        m_workspaces = providers->workspacesNotifier();
    }
    if (m_workspaces)
        connect(m_workspaces, &WorkspacesNotifier::changed, this, &ItemEditor::updateWorkspaceColor);
    // Typing is never lost on exit: the save is handed to the database before the event loop ends,
    // and the database finishes its queue before it closes.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ItemEditor::close);
    if (m_items) {
        m_watch = m_items->watchById(m_itemId, [this](const std::optional<Item> &item) { onDelivery(item); });
    }
}

ItemEditor::~ItemEditor()
{
    close();
}

QString ItemEditor::iconUrl() const
{
    return m_current && m_current->icon ? *m_current->icon : QString();
}

void ItemEditor::onDelivery(const std::optional<Item> &item)
{
    if (m_closed)
        return;
    // workspaceMoved is also true on the first delivery and on a deletion, so the colour is worked
    // out again whenever the item appears or goes.
    const bool workspaceMoved = !m_current || !item || m_current->workspaceId != item->workspaceId;
    const bool shownChanged = m_current.has_value() != item.has_value() ||
                              iconUrl() != (item && item->icon ? *item->icon : QString());
    m_current = item;
    if (shownChanged)
        Q_EMIT currentItemChanged();
    if (workspaceMoved)
        updateWorkspaceColor();
    if (item) {
        // The first delivery holding an item fills all three texts whatever the timer says; edits
        // are refused until then, so nothing typed can be overwritten.
        if (!m_filled) {
            m_filled = true;
            setText(m_title, item->title, &ItemEditor::titleChanged);
            setText(m_url, item->url, &ItemEditor::urlChanged);
            setText(m_notes, item->notes, &ItemEditor::notesChanged);
        } else if (!m_timer->isActive()) {
            // The user's unsaved typing wins; without it, the store's texts do, so that a later save
            // never writes back an older URL or older notes. A custom title is the user's own.
            setText(m_url, item->url, &ItemEditor::urlChanged);
            setText(m_notes, item->notes, &ItemEditor::notesChanged);
            if (!item->isTitleCustom)
                setText(m_title, item->title, &ItemEditor::titleChanged);
        }
    }
    Q_EMIT delivered();
}

void ItemEditor::editTitle(const QString &text)
{
    // Equal text returns early, so a view echoing a property change back as an edit schedules no
    // save.
    if (m_closed || !m_filled || text == m_title)
        return;
    setText(m_title, text, &ItemEditor::titleChanged);
    scheduleSave();
    // The title is marked custom at once, not at the save, so the store knows about it even while
    // the save is still pending.
    if (m_items)
        detach(m_items->markTitleCustom(m_itemId), "Marking a typed title custom", lcUi);
}

void ItemEditor::editUrl(const QString &text)
{
    if (m_closed || !m_filled || text == m_url)
        return;
    setText(m_url, text, &ItemEditor::urlChanged);
    m_urlChanged = true;
    scheduleSave();
}

void ItemEditor::editNotes(const QString &text)
{
    if (m_closed || !m_filled || text == m_notes)
        return;
    setText(m_notes, text, &ItemEditor::notesChanged);
    scheduleSave();
}

void ItemEditor::scheduleSave()
{
    // Each edit restarts the delay: typing every 200 ms saves once, 500 ms after the last
    // keystroke.
    m_timer->start(kSaveDelay);
}

void ItemEditor::saveNow()
{
    m_timer->stop();
    if (m_items) {
        // Saved exactly as typed; the custom-title flag is left as it is.
        detach(m_items->updateItem(m_itemId, m_title, m_url, m_notes), "Saving an item", lcUi);
    }
    if (m_urlChanged) {
        m_urlChanged = false;
        if (m_bridge)
            m_bridge->navigateTab(m_itemId, m_url);
    }
}

void ItemEditor::close()
{
    if (m_closed)
        return;
    m_timer->stop();
    // An editor never filled holds empty texts, and saving them would write empty texts over the
    // stored item.
    if (m_filled)
        saveNow();
    m_closed = true;
    m_watch.cancel();
}

void ItemEditor::refreshTitle()
{
    // m_refreshing lets only one fetch run at a time; a second request while fetching is ignored.
    if (m_closed || m_refreshing)
        return;
    const QString url = m_url.trimmed();
    if (url.isEmpty())
        return;
    detach(fetchTitle(url), "Refreshing an item's title", lcUi);
}

QCoro::Task<> ItemEditor::fetchTitle(QString url)
{
    // The editor may be deleted while the fetch is awaited, so the guard is taken before the first
    // await and the code after it reads through self.
    const QPointer<ItemEditor> self(this);
    m_refreshing = true;
    Q_EMIT refreshingChanged();
    auto fetching = m_fetchTitle(url);
    const std::optional<QString> fetched = co_await std::move(fetching);
    if (!self || self->m_closed)
        co_return;
    if (fetched && !fetched->isEmpty()) {
        // The page's title replaces even a custom one, and makes it follow the page again.
        self->setText(self->m_title, *fetched, &ItemEditor::titleChanged);
        if (self->m_items) {
            // The nullopt URL and notes leave those as stored, and the false clears the custom
            // flag.
            detach(self->m_items->updateItem(self->m_itemId, *fetched, std::nullopt, std::nullopt, false),
                   "Saving a fetched title", lcUi);
        }
    }
    self->m_refreshing = false;
    Q_EMIT self->refreshingChanged();
}

void ItemEditor::toggleNotesPreview()
{
    m_notesPreview = !m_notesPreview;
    Q_EMIT notesPreviewChanged();
}

void ItemEditor::setText(QString &field, const QString &text, void (ItemEditor::*changed)())
{
    if (text == field)
        return;
    field = text;
    Q_EMIT(this->*changed)();
}

void ItemEditor::updateWorkspaceColor()
{
    // An item whose workspace is not in the list falls back to position 0, which is the same
    // colour as the constructor's default.
    qsizetype position = 0;
    if (m_current && m_workspaces) {
        const QList<Workspace> &workspaces = m_workspaces->workspaces();
        for (qsizetype i = 0; i < workspaces.size(); ++i) {
            if (workspaces[i].id == m_current->workspaceId) {
                position = i;
                break;
            }
        }
    }
    const QColor color = QColor::fromRgba(workspaceColorAt(position).argb);
    if (color == m_workspaceColor)
        return;
    m_workspaceColor = color;
    Q_EMIT workspaceColorChanged();
}
