#pragma once

#include "itemeditor.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include <functional>
#include <memory>

class AppProviders;
class SelectionNotifier;

Q_MOC_INCLUDE("state/appproviders.h")

// The content area's one decision: which item it shows. It follows the active item of the selection
// and keeps one ItemEditor for it; when the active item changes (or goes), the old editor is closed,
// which saves what was typed, and a new one is made for the new item.
class ContentAreaModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    // Null while no item is active: the empty state is shown.
    Q_PROPERTY(ItemEditor *editor READ editor NOTIFY editorChanged)

public:
    using TimerFactory = std::function<std::unique_ptr<SaveTimer>()>;

    explicit ContentAreaModel(QObject *parent = nullptr);
    // Closes the editor, which saves what was typed.
    ~ContentAreaModel() override;

    [[nodiscard]] AppProviders *providers() const { return m_providers; }
    void setProviders(AppProviders *providers);
    [[nodiscard]] ItemEditor *editor() const { return m_editor; }

    // The save timers of the editors made from now on; tests drive them by a manual clock.
    void setTimerFactory(TimerFactory factory) { m_timerFactory = std::move(factory); }

Q_SIGNALS:
    void providersChanged();
    void editorChanged();

private:
    void followSelection();
    void dropEditor();

    QPointer<AppProviders> m_providers;
    QPointer<SelectionNotifier> m_selection;
    QPointer<ItemEditor> m_editor;
    TimerFactory m_timerFactory;
};
