/*
 * Recolours the anchors of a QQuickTextDocument's text. setDocument hooks contentsChanged to
 * recolor, and recolor also runs when the document or the colour is set. recolor walks every
 * fragment and merges a foreground of m_color over each anchor fragment of another colour.
 */
#include "markdownlinks.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

void MarkdownLinks::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    // The old document's connection is dropped so its edits stop recolouring.
    if (m_text)
        disconnect(m_text, nullptr, this, nullptr);
    m_document = document;
    m_text = document ? document->textDocument() : nullptr;
    if (m_text)
        connect(m_text, &QTextDocument::contentsChanged, this, &MarkdownLinks::recolor);
    Q_EMIT documentChanged();
    recolor();
}

void MarkdownLinks::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    recolor();
}

void MarkdownLinks::recolor()
{
    // Without a valid colour nothing changes, so the reader's own colours stay until QML sets one.
    if (!m_text || !m_color.isValid() || m_recoloring)
        return;
    // Changing formats changes the contents once more.
    m_recoloring = true;
    QTextCursor cursor(m_text);
    for (QTextBlock block = m_text->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment part = fragment.fragment();
            // Fragments already in the colour are skipped, so a second pass changes nothing.
            if (!part.charFormat().isAnchor() || part.charFormat().foreground().color() == m_color)
                continue;
            cursor.setPosition(part.position());
            cursor.setPosition(part.position() + part.length(), QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setForeground(m_color);
            cursor.mergeCharFormat(format);
        }
    }
    m_recoloring = false;
}
