#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

// Typing and finding things in an offscreen window, as a user would reach them.

// QTest types whole strings only into widgets: one key at a time into a window.
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// The first shown item of that name below `below`, searched through the item tree, since popups and
// list rows are not the QObject children of what declares them.
inline QQuickItem *shownItem(QQuickItem *below, const QString &objectName)
{
    for (QQuickItem *child : below->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = shownItem(child, objectName))
            return found;
    }
    return nullptr;
}

// The same over the whole scene, popups included.
inline QQuickItem *shownItem(QQuickWindow *window, const QString &objectName)
{
    QQuickItem *content = window->contentItem();
    return shownItem(content->parentItem() ? content->parentItem() : content, objectName);
}
