#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include <QQuickTextDocument>

class QTextDocument;

// Draws the links of a rendered Markdown text in a colour of the theme. The Markdown reader colours
// links from the application palette, which knows nothing of the dark theme.
class MarkdownLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);

Q_SIGNALS:
    void documentChanged();
    void colorChanged();

private:
    void recolor();

    QPointer<QQuickTextDocument> m_document;
    QPointer<QTextDocument> m_text;
    QColor m_color;
    bool m_recoloring = false;
};
