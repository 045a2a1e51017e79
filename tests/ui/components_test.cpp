/*
 * Checks three shared QML components inside one offscreen window built once from inline QML: a
 * glyph and a divider against the theme's values, and a hover button against real mouse input.
 * initTestCase installs a global Theme before any QML exists, so the components read it.
 * cleanupTestCase tears things down in reverse order. Both test slots share the window and the
 * theme, so anything one leaves changed is seen by the next; the theme test puts light mode back
 * at its end.
 */
#include "ui/theme/appfonts.h"
#include "ui/theme/apptheme.h"
#include "ui/theme/theme.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace std::chrono_literals;

// The small shared QML pieces, drawn in a real (offscreen) window and driven by the mouse.
class ComponentsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void componentsFollowTheTheme();
    void hoverIconButtonReactsToThePointer();

private:
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;

    // Finds a descendant of the window by objectName, searching recursively; the result is null
    // when no object has that name or it is not a T, so callers verify it before use.
    template<typename T = QQuickItem>
    T *item(const char *objectName)
    {
        return m_window->findChild<T *>(QString::fromLatin1(objectName));
    }
};

void ComponentsTest::initTestCase()
{
    m_theme = std::make_unique<Theme>();
    m_theme->setFonts(loadAppFonts());
    // A zero transition lets the colour checks read the new value straight after a mode change
    // instead of waiting for an animation.
    m_theme->setTransitionDuration(0ms);
    // Set before the engine and the component are created, so the components read this theme when
    // they are built.
    Theme::setInstance(m_theme.get());

    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(m_engine.get());
    // The clicks counter is a property of the window itself, so the hover test can read it back
    // with property("clicks").
    component.setData(R"(
import QtQuick
import Kelvra
Window {
    width: 200
    height: 100
    property int clicks: 0
    HoverIconButton { objectName: "closeButton"; icon: "close"; x: 10; y: 10; onClicked: clicks++ }
    IconGlyph { objectName: "glyph"; name: "folder"; x: 100 }
    Divider { objectName: "divider"; y: 60; width: 200 }
})",
                      QUrl());
    // create returns null when the QML fails to load, and qobject_cast gives null when the root is
    // not a window; the errorString explains the first case.
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    QVERIFY2(m_window, qPrintable(component.errorString()));
    m_window->show();
    // Mouse events sent below reach the items only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void ComponentsTest::cleanupTestCase()
{
    // The window goes before the engine that made its items, and the global theme is unset before
    // the Theme it points to is freed.
    m_window.reset();
    m_engine.reset();
    Theme::setInstance(nullptr);
    m_theme.reset();
}

void ComponentsTest::componentsFollowTheTheme()
{
    auto *glyph = item("glyph");
    auto *divider = item("divider");
    QVERIFY(glyph);
    QVERIFY(divider);
    QCOMPARE(glyph->property("font").value<QFont>().family(), m_theme->iconFamily());
    // The glyph is drawn from the icon name, or nothing at all when the icon font is missing.
    QCOMPARE(glyph->property("text").toString(),
             m_theme->iconsAvailable() ? QStringLiteral("folder") : QString());
    // One pixel high whatever width the QML gives it.
    QCOMPARE(divider->height(), 1.0);
    QCOMPARE(divider->property("color").value<QColor>().rgba(), AppTheme::light().colors.dividerColor);

    // Light mode is restored afterwards, because the other test shares this theme.
    m_theme->setMode(Theme::Mode::Dark);
    QCOMPARE(divider->property("color").value<QColor>().rgba(), AppTheme::dark().colors.dividerColor);
    m_theme->setMode(Theme::Mode::Light);
}

void ComponentsTest::hoverIconButtonReactsToThePointer()
{
    auto *button = item("closeButton");
    QVERIFY(button);
    QCOMPARE(button->property("hovered").toBool(), false);
    // 0.6 is the resting opacity while the pointer is away.
    QCOMPARE(button->opacity(), 0.6);

    // The button's centre in window coordinates: half its size plus its offset of 10 on each axis.
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    QTest::mouseMove(m_window.get(), centre);
    QVERIFY(button->property("hovered").toBool());

    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre);
    QCOMPARE(m_window->property("clicks").toInt(), 1);

    // (190, 90) is still inside the 200 by 100 window but far from the button at (10, 10), so the
    // hover ends without the pointer leaving the window.
    QTest::mouseMove(m_window.get(), QPoint(190, 90));
    QVERIFY(!button->property("hovered").toBool());
}

QTEST_MAIN(ComponentsTest)
#include "components_test.moc"
