#include "contentareamodel.h"

#include "state/appproviders.h"
#include "state/selectionnotifier.h"

ContentAreaModel::ContentAreaModel(QObject *parent)
    : QObject(parent)
{}

ContentAreaModel::~ContentAreaModel()
{
    dropEditor();
}

void ContentAreaModel::setProviders(AppProviders *providers)
{
    if (providers == m_providers)
        return;
    if (m_selection)
        disconnect(m_selection, nullptr, this, nullptr);
    m_providers = providers;
    m_selection = providers ? providers->selectionNotifier() : nullptr;
    if (m_selection)
        connect(m_selection, &SelectionNotifier::changed, this, &ContentAreaModel::followSelection);
    Q_EMIT providersChanged();
    followSelection();
}

void ContentAreaModel::followSelection()
{
    const std::optional<qint64> active = m_selection ? m_selection->activeItemId() : std::nullopt;
    // The selection notifies on every change of any of its parts; only a new active item matters.
    if (m_editor && active == m_editor->itemId())
        return;
    if (!m_editor && !active)
        return;
    dropEditor();
    if (active) {
        std::unique_ptr<SaveTimer> timer = m_timerFactory ? m_timerFactory() : nullptr;
        m_editor = new ItemEditor(*active, m_providers, std::move(timer), this);
    }
    Q_EMIT editorChanged();
}

void ContentAreaModel::dropEditor()
{
    if (!m_editor)
        return;
    ItemEditor *old = m_editor;
    m_editor = nullptr;
    // Saved now; deleted once the view has let go of it.
    old->close();
    old->deleteLater();
}
