#pragma once

#include "savetimer.h"
#include "store/appdatabase.h"
#include "store/records.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppProviders;
class ExtensionBridge;
class ItemRepository;
class WorkspacesNotifier;

// The editor of one item: its title, URL and Markdown notes as typed, saved 500 ms after the last
// keystroke and once more when the editor is closed. The item's watch keeps the fields in step with
// changes made elsewhere (the browser, sync) as long as no typing is waiting to be saved. A title
// typed by the user is marked custom at once, so the browser's titles no longer replace it.
//
// The QML view forwards each user edit to editTitle/editUrl/editNotes; the texts it shows come from
// the properties, whose changes (from a delivery or a title fetch) are not edits.
class ItemEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ContentAreaModel")
    Q_PROPERTY(qint64 itemId READ itemId CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY notesChanged)
    // An item has been delivered and is still there; false shows the progress indicator.
    Q_PROPERTY(bool loaded READ loaded NOTIFY currentItemChanged)
    // The item's icon URL, empty when it has none.
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY currentItemChanged)
    // The palette colour of the item's workspace, by its position in the workspace list.
    Q_PROPERTY(QColor workspaceColor READ workspaceColor NOTIFY workspaceColorChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool notesPreview READ notesPreview NOTIFY notesPreviewChanged)

public:
    static constexpr std::chrono::milliseconds kSaveDelay{500};

    // Fetches a page title for a URL; nothing when there is none. The default is fetchTitleFromUrl.
    using TitleFetch = std::function<QCoro::Task<std::optional<QString>>(QString url)>;

    // Starts watching the item at once. timer null means a QtSaveTimer.
    ItemEditor(qint64 itemId, AppProviders *providers, std::unique_ptr<SaveTimer> timer = {},
               QObject *parent = nullptr);
    // Closes first (saving what was typed).
    ~ItemEditor() override;

    void setTitleFetch(TitleFetch fetch) { m_fetchTitle = std::move(fetch); }

    [[nodiscard]] qint64 itemId() const { return m_itemId; }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString url() const { return m_url; }
    [[nodiscard]] QString notes() const { return m_notes; }
    [[nodiscard]] bool loaded() const { return m_current.has_value(); }
    [[nodiscard]] QString iconUrl() const;
    [[nodiscard]] QColor workspaceColor() const { return m_workspaceColor; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] bool notesPreview() const { return m_notesPreview; }
    // The fields have been filled from the item once.
    [[nodiscard]] bool filled() const { return m_filled; }
    [[nodiscard]] bool savePending() const { return m_timer->isActive(); }
    [[nodiscard]] bool closed() const { return m_closed; }
    [[nodiscard]] const std::optional<Item> &currentItem() const { return m_current; }

    // What the user typed. Each marks a save 500 ms later; a title also becomes custom at once.
    // Edits before the fields were filled, or after closing, are ignored.
    Q_INVOKABLE void editTitle(const QString &text);
    Q_INVOKABLE void editUrl(const QString &text);
    Q_INVOKABLE void editNotes(const QString &text);

    // Fetches the title of the page at the URL and saves it as a title that is not custom.
    Q_INVOKABLE void refreshTitle();
    Q_INVOKABLE void toggleNotesPreview();

    // Writes the three texts as they stand and tells the browser about a changed URL.
    void saveNow();
    // The editor is removed: the pending save is made at once (when the fields were ever filled),
    // and the watch stops. Also done when the application quits. Later calls do nothing.
    void close();

Q_SIGNALS:
    void titleChanged();
    void urlChanged();
    void notesChanged();
    void currentItemChanged();
    void workspaceColorChanged();
    void refreshingChanged();
    void notesPreviewChanged();
    // Each delivery of the item's watch has been handled.
    void delivered();

private:
    void onDelivery(const std::optional<Item> &item);
    void scheduleSave();
    // Sets a field's text from the store or a fetch: not an edit.
    void setText(QString &field, const QString &text, void (ItemEditor::*changed)());
    void updateWorkspaceColor();
    QCoro::Task<> fetchTitle(QString url);

    const qint64 m_itemId;
    QPointer<ItemRepository> m_items;
    QPointer<ExtensionBridge> m_bridge;
    QPointer<WorkspacesNotifier> m_workspaces;
    std::unique_ptr<SaveTimer> m_timer;
    TitleFetch m_fetchTitle;
    WatchSubscription m_watch;

    QString m_title;
    QString m_url;
    QString m_notes;
    std::optional<Item> m_current;
    QColor m_workspaceColor;
    bool m_filled = false;
    bool m_urlChanged = false;
    bool m_refreshing = false;
    bool m_notesPreview = false;
    bool m_closed = false;
};
