/*
 * Checks the colour tables of the light and dark AppTheme, the AppColors interpolation, and Theme,
 * which picks a theme from its mode and the system preference and exposes colours and fonts as
 * properties. A mode change runs a timed fade through interpolated colours and emits
 * transitionFinished. A zero duration applies the change at once, which several tests set so
 * colours can be read right after a change. The QML test points the Theme singleton at a local
 * instance and clears it afterwards. The helpers hex, colorsByName and between let colours be
 * compared as readable strings, by property name and per channel.
 */
#include "ui/theme/appfonts.h"
#include "ui/theme/apptheme.h"
#include "ui/theme/theme.h"

#include <QFontDatabase>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <memory>

// Registers the statically linked QML module used by the QML test.
Q_IMPORT_QML_PLUGIN(KelvraPlugin)

using namespace std::chrono_literals;

namespace {

QString hex(QRgb argb)
{
    // Always eight zero-padded digits, e.g. 0x0D000000 gives "0x0d000000", so a failing QCOMPARE
    // prints both colours in full, alpha included.
    return QStringLiteral("0x%1").arg(argb, 8, 16, QLatin1Char('0'));
}

// Every colour a Theme property may show, by property name, for one theme.
QHash<QString, QRgb> colorsByName(const ThemeColors &colors)
{
    // Inserting by name means a repeated name overwrites the earlier one, so a duplicate role
    // shows up as a smaller map in the size check below.
    QHash<QString, QRgb> byName;
    for (const material::SchemeRole &role : material::schemeRoles)
        byName.insert(QString::fromLatin1(role.name), colors.colorScheme.*role.member);
    for (const AppColorRole &role : appColorRoles)
        byName.insert(QString::fromLatin1(role.name), colors.appColors.*role.member);
    // The five theme-level colours belong to neither role table and are added by hand.
    byName.insert(QStringLiteral("windowBackground"), colors.windowBackground);
    byName.insert(QStringLiteral("dividerColor"), colors.dividerColor);
    byName.insert(QStringLiteral("cardColor"), colors.cardColor);
    byName.insert(QStringLiteral("dialogBackground"), colors.dialogBackground);
    byName.insert(QStringLiteral("popupMenuBackground"), colors.popupMenuBackground);
    return byName;
}

// True when each channel of c lies between (or on) the channels of a and b.
bool between(QRgb c, QRgb a, QRgb b)
{
    // min and max make the order of a and b irrelevant, and both bounds count; e.g. 0x80 lies
    // between 0xFF and 0x00 either way round.
    const auto inRange = [](int v, int x, int y) { return std::min(x, y) <= v && v <= std::max(x, y); };
    // Alpha is checked too, since several app colours are partly transparent.
    return inRange(qRed(c), qRed(a), qRed(b)) && inRange(qGreen(c), qGreen(a), qGreen(b)) &&
           inRange(qBlue(c), qBlue(a), qBlue(b)) && inRange(qAlpha(c), qAlpha(a), qAlpha(b));
}

} // namespace

// QtTest runs the slots in the order declared; every test that needs a Theme builds its own.
class ThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appColorsFollowTheTable_data();
    void appColorsFollowTheTable();
    void themesCarryTheirOwnSettings();
    void everyColourRoleIsExposedInBothThemes();
    void appColorsLerpEnds();
    void appColorsLerpHalfway_data();
    void appColorsLerpHalfway();
    void modeAndSystemPreferencePickTheTheme_data();
    void modeAndSystemPreferencePickTheTheme();
    void modeChangeFadesOverTheTransition();
    void changeDuringFadeContinuesFromTheColoursShown();
    void zeroDurationSwitchesAtOnce();
    void qmlReadsTheSingletonAndFollowsChanges();
    void typeScaleUsesTheLoadedFamily();
    void loadAppFontsReportsUsableFamilies();
};

void ThemeTest::appColorsFollowTheTable_data()
{
    // position indexes appColorRoles, light and dark are the ARGB values expected in each theme,
    // and the data tag is the role's name.
    QTest::addColumn<int>("position");
    QTest::addColumn<uint>("light");
    QTest::addColumn<uint>("dark");
    QTest::newRow("textSecondary") << 0 << 0xFF757575u << 0xFF7A8394u;
    QTest::newRow("textMuted") << 1 << 0xFF9E9E9Eu << 0xFF6B7385u;
    QTest::newRow("iconFaint") << 2 << 0xFFBDBDBDu << 0xFF4A5264u;
    QTest::newRow("folderIcon") << 3 << 0xFF616161u << 0xFF8A92A4u;
    QTest::newRow("previewText") << 4 << 0xFF9E9E9Eu << 0xFF6B7385u;
    QTest::newRow("selectedBackground") << 5 << 0x1F4285F4u << 0x1F5B9CF4u;
    QTest::newRow("hoverBackground") << 6 << 0x0D000000u << 0x0DFFFFFFu;
    QTest::newRow("statusConnected") << 7 << 0xFF4CAF50u << 0xFF4CAF50u;
    QTest::newRow("statusDisconnected") << 8 << 0xB3F44336u << 0xB3F44336u;
    QTest::newRow("sidebarBackground") << 9 << 0xFFF3F3F3u << 0xFF181B21u;
    QTest::newRow("overlayBarrier") << 10 << 0x8A000000u << 0xAA000000u;
}

// The eleven roles, in their documented order, as every panel reaches them through the themes.
void ThemeTest::appColorsFollowTheTable()
{
    QFETCH(int, position);
    QFETCH(uint, light);
    QFETCH(uint, dark);
    const AppColorRole &role = appColorRoles.at(static_cast<std::size_t>(position));
    // The tag must match the name at that index, so the table's order and naming are checked, not
    // just its values.
    QCOMPARE(QByteArray(role.name), QByteArray(QTest::currentDataTag()));
    QCOMPARE(hex(AppTheme::light().colors.appColors.*role.member), hex(light));
    QCOMPARE(hex(AppTheme::dark().colors.appColors.*role.member), hex(dark));
}

void ThemeTest::themesCarryTheirOwnSettings()
{
    const AppTheme &light = AppTheme::light();
    const AppTheme &dark = AppTheme::dark();
    QCOMPARE(light.brightness, Brightness::light);
    QCOMPARE(dark.brightness, Brightness::dark);
    QCOMPARE(hex(light.seedColor), hex(0xFF4285F4));
    QCOMPARE(hex(dark.seedColor), hex(0xFF5B9CF4));
    QCOMPARE(hex(light.colors.windowBackground), hex(0xFFF5F5F5));
    QCOMPARE(hex(dark.colors.windowBackground), hex(0xFF1E2128));
    QCOMPARE(hex(light.colors.dividerColor), hex(0xFFE0E0E0));
    QCOMPARE(hex(dark.colors.dividerColor), hex(0xFF2D3340));
    QCOMPARE(hex(light.colors.cardColor), hex(0xFFFFFFFF));
    QCOMPARE(hex(dark.colors.cardColor), hex(0xFF242830));
    QCOMPARE(hex(light.colors.dialogBackground), hex(0xFFF5F5F5));
    QCOMPARE(hex(dark.colors.dialogBackground), hex(0xFF1E2536));
    QCOMPARE(hex(light.colors.popupMenuBackground), hex(0xFFF5F5F5));
    // The dark popup menu background comes from its own scheme's surfaceContainer rather than a
    // fixed value.
    QCOMPARE(hex(dark.colors.popupMenuBackground), hex(dark.colors.colorScheme.surfaceContainer));

    // Only the dark scheme's surface is replaced; everything else comes from its own seed.
    material::SchemeColors expectedDark = material::tonalSpotScheme(0xFF5B9CF4, true);
    // If the generated surface already equalled the override, the comparison below could not show
    // that the replacement happened.
    QVERIFY(expectedDark.surface != 0xFF1A1D24);
    expectedDark.surface = 0xFF1A1D24;
    QCOMPARE(dark.colors.colorScheme, expectedDark);
    QCOMPARE(light.colors.colorScheme, material::tonalSpotScheme(0xFF4285F4, false));

    QCOMPARE(light.fontFamily, QStringLiteral("Inter"));
    QCOMPARE(dark.fontFamily, QStringLiteral("Inter"));
    // Both themes share one type scale.
    QCOMPARE(light.textTheme, dark.textTheme);
}

// Each role of the scheme, of the theme and of AppColors is a QML property of Theme, and in either
// theme it reads back that theme's value: no role is missing or left unset.
void ThemeTest::everyColourRoleIsExposedInBothThemes()
{
    Theme theme;
    // Zero duration so setMode takes effect before the properties are read.
    theme.setTransitionDuration(0ms);
    const QMetaObject *meta = theme.metaObject();
    for (const bool dark : {false, true}) {
        theme.setMode(dark ? Theme::Mode::Dark : Theme::Mode::Light);
        const QHash<QString, QRgb> byName =
            colorsByName((dark ? AppTheme::dark() : AppTheme::light()).colors);
        // Expects 35 scheme roles, the 5 theme-level colours and the 11 app roles; a duplicate
        // name would leave fewer entries.
        QCOMPARE(byName.size(), 35 + 5 + 11);
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            QVERIFY2(it.value() != 0, qPrintable(it.key()));
            // Role names are Latin-1, which is what indexOfProperty takes.
            const int index = meta->indexOfProperty(it.key().toLatin1().constData());
            QVERIFY2(index >= 0, qPrintable(QStringLiteral("Theme has no property ") + it.key()));
            const QVariant value = meta->property(index).read(&theme);
            // The property must be typed QColor; one typed as a plain integer would fail here even
            // with the right value.
            QCOMPARE(value.metaType(), QMetaType::fromType<QColor>());
            QCOMPARE(hex(value.value<QColor>().rgba()), hex(it.value()));
        }
        // Nor does Theme show a colour outside the themes.
        int colourProperties = 0;
        // Starting at propertyOffset counts only properties Theme itself declares, not QObject's;
        // with every name found above, equal counts mean no extra colour property.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            colourProperties += meta->property(i).metaType() == QMetaType::fromType<QColor>() ? 1 : 0;
        QCOMPARE(colourProperties, byName.size());
    }
}

void ThemeTest::appColorsLerpEnds()
{
    // At 0 lerp gives its first argument and at 1 its second, whichever theme comes first.
    QCOMPARE(AppColors::lerp(AppColors::light(), AppColors::dark(), 0.0), AppColors::light());
    QCOMPARE(AppColors::lerp(AppColors::light(), AppColors::dark(), 1.0), AppColors::dark());
    QCOMPARE(AppColors::lerp(AppColors::dark(), AppColors::light(), 0.0), AppColors::dark());
    QCOMPARE(AppColors::lerp(AppColors::dark(), AppColors::light(), 1.0), AppColors::light());
}

void ThemeTest::appColorsLerpHalfway_data()
{
    QTest::addColumn<QByteArray>("role");
    // textSecondary: red (0x75 + 0x7A) / 2 = 119.5 rounds up to 0x78, green (0x75 + 0x83) / 2 =
    // 0x7C, blue (0x75 + 0x94) / 2 = 132.5 rounds up to 0x85, alpha stays 0xFF.
    QTest::addColumn<uint>("expected");
    // Each channel on its own, alpha included; halves round up.
    QTest::newRow("textSecondary") << QByteArray("textSecondary") << 0xFF787C85u;
    // Alpha is equal at 0x0D, and each colour channel is (0x00 + 0xFF) / 2 = 127.5, rounded up to
    // 0x80.
    QTest::newRow("hoverBackground") << QByteArray("hoverBackground") << 0x0D808080u;
    QTest::newRow("selectedBackground") << QByteArray("selectedBackground") << 0x1F4F91F4u;
    // Only alpha differs: (0x8A + 0xAA) / 2 = 154 = 0x9A exactly.
    QTest::newRow("overlayBarrier") << QByteArray("overlayBarrier") << 0x9A000000u;
    // Equal in both themes, so the midpoint is the same colour.
    QTest::newRow("statusConnected") << QByteArray("statusConnected") << 0xFF4CAF50u;
}

void ThemeTest::appColorsLerpHalfway()
{
    QFETCH(QByteArray, role);
    QFETCH(uint, expected);
    // The midpoint between light and dark, with each role found by name rather than position.
    const AppColors half = AppColors::lerp(AppColors::light(), AppColors::dark(), 0.5);
    const auto it = std::find_if(appColorRoles.begin(), appColorRoles.end(),
                                 [&](const AppColorRole &r) { return role == r.name; });
    // A role named in the data but absent from the table fails here instead of dereferencing end.
    QVERIFY(it != appColorRoles.end());
    QCOMPARE(hex(half.*it->member), hex(expected));
}

void ThemeTest::modeAndSystemPreferencePickTheTheme_data()
{
    // systemDark is the desktop preference and dark the expected outcome.
    QTest::addColumn<Theme::Mode>("mode");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<bool>("dark");
    QTest::newRow("system, desktop light") << Theme::Mode::System << false << false;
    QTest::newRow("system, desktop dark") << Theme::Mode::System << true << true;
    QTest::newRow("light, desktop dark") << Theme::Mode::Light << true << false;
    QTest::newRow("dark, desktop light") << Theme::Mode::Dark << false << true;
}

void ThemeTest::modeAndSystemPreferencePickTheTheme()
{
    QFETCH(Theme::Mode, mode);
    QFETCH(bool, systemDark);
    QFETCH(bool, dark);
    Theme theme;
    theme.setTransitionDuration(0ms);
    theme.setMode(mode);
    theme.setSystemDark(systemDark);
    // System mode follows the preference, while Light and Dark ignore it.
    QCOMPARE(theme.dark(), dark);
    // The whole colour set must be the chosen theme's, not only the dark flag.
    QCOMPARE(theme.colors(), (dark ? AppTheme::dark() : AppTheme::light()).colors);
}

void ThemeTest::modeChangeFadesOverTheTransition()
{
    // No duration is set, so the default one applies and the mode change animates.
    Theme theme;
    QCOMPARE(theme.colors(), AppTheme::light().colors);
    const QRgb from = AppTheme::light().colors.windowBackground;
    const QRgb to = AppTheme::dark().colors.windowBackground;
    QList<QRgb> shown;
    // Records the window background at each colorsChanged to trace the path of the fade.
    connect(&theme, &Theme::colorsChanged, this, [&] { shown.append(theme.colors().windowBackground); });
    QSignalSpy darkChanged(&theme, &Theme::darkChanged);
    QSignalSpy finished(&theme, &Theme::transitionFinished);

    theme.setMode(Theme::Mode::Dark);
    QVERIFY(theme.dark());
    // dark and darkChanged switch at once; only the colours wait for the fade.
    QCOMPARE(darkChanged.count(), 1);
    // The switch is animated: nothing has moved before the event loop runs the fade.
    QVERIFY(theme.isTransitionRunning());
    QCOMPARE(theme.colors(), AppTheme::light().colors);

    // Runs the event loop for up to five seconds until the fade ends.
    QVERIFY(finished.wait(5000));
    QCOMPARE(theme.colors(), AppTheme::dark().colors);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(hex(shown.last()), hex(to));
    // Every colour shown on the way lies on the path, each step no further from the target.
    QRgb previous = from;
    for (const QRgb colour : std::as_const(shown)) {
        QVERIFY2(between(colour, previous, to),
                 qPrintable(hex(previous) + QStringLiteral(" then ") + hex(colour)));
        previous = colour;
    }
}

void ThemeTest::changeDuringFadeContinuesFromTheColoursShown()
{
    Theme theme;
    QSignalSpy changed(&theme, &Theme::colorsChanged);
    QSignalSpy finished(&theme, &Theme::transitionFinished);
    theme.setMode(Theme::Mode::Dark);
    // Stops at the first colour change of the fade, so the reversal below starts from whatever was
    // shown then.
    QVERIFY(changed.wait(5000));
    const ThemeColors shown = theme.colors();

    // Reversing flips dark at once but keeps the shown colours, and a new fade to light starts
    // from them.
    theme.setMode(Theme::Mode::Light);
    QVERIFY(!theme.dark());
    QCOMPARE(theme.colors(), shown); // no jump back to either end
    QVERIFY(finished.wait(5000));
    QVERIFY(!theme.isTransitionRunning());
    QCOMPARE(theme.colors(), AppTheme::light().colors);
}

void ThemeTest::zeroDurationSwitchesAtOnce()
{
    Theme theme;
    // With zero duration the change applies synchronously, and transitionFinished is still emitted
    // once.
    theme.setTransitionDuration(0ms);
    QSignalSpy finished(&theme, &Theme::transitionFinished);
    theme.setSystemDark(true); // mode System follows it
    QCOMPARE(theme.colors(), AppTheme::dark().colors);
    QCOMPARE(finished.count(), 1);
}

void ThemeTest::qmlReadsTheSingletonAndFollowsChanges()
{
    Theme theme;
    theme.setTransitionDuration(0ms);
    // Points the QML Theme singleton at this instance; it must stay set while the engine below
    // lives.
    Theme::setInstance(&theme);
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Kelvra
QtObject {
    property color primary: Theme.primary
    property color sidebar: Theme.sidebarBackground
    property bool dark: Theme.dark
    property font body: Theme.bodyMedium
    Component.onCompleted: Theme.mode = ThemeModeNotifier.Dark
})",
                          QUrl());
        // Component.onCompleted writes Theme.mode from QML, so by the time create returns the C++
        // theme is dark and the bindings have been updated.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(theme.mode(), Theme::Mode::Dark);
        QCOMPARE(object->property("dark").toBool(), true);
        QCOMPARE(hex(object->property("primary").value<QColor>().rgba()),
                 hex(AppTheme::dark().colors.colorScheme.primary));
        QCOMPARE(hex(object->property("sidebar").value<QColor>().rgba()), hex(0xFF181B21));
        QCOMPARE(object->property("body").value<QFont>().pixelSize(), 14);

        // With zero duration the change reaches the QML binding without running the event loop.
        theme.setMode(Theme::Mode::Light);
        QCOMPARE(hex(object->property("sidebar").value<QColor>().rgba()), hex(0xFFF3F3F3));
    }
    Theme::setInstance(nullptr);
}

void ThemeTest::typeScaleUsesTheLoadedFamily()
{
    Theme theme;
    QSignalSpy fontsChanged(&theme, &Theme::fontsChanged);
    AppFonts fonts;
    // Custom family names show that the type scale takes its family from setFonts.
    fonts.textFamily = QStringLiteral("Fallback Sans");
    fonts.monoFamily = QStringLiteral("Fallback Mono");
    // An empty icon family makes iconsAvailable report false.
    fonts.iconFamily.clear();
    theme.setFonts(fonts);
    QCOMPARE(fontsChanged.count(), 1);
    QCOMPARE(theme.bodyMedium().family(), QStringLiteral("Fallback Sans"));
    // Sizes, weights and letter spacing of the scale are fixed, whatever the family.
    QCOMPARE(theme.displayLarge().pixelSize(), 57);
    QCOMPARE(theme.titleMedium().weight(), QFont::Medium);
    QCOMPARE(theme.labelSmall().letterSpacing(), 0.5);
    QVERIFY(!theme.iconsAvailable());
}

void ThemeTest::loadAppFontsReportsUsableFamilies()
{
    // The text family must be installed, and the icon family may be empty but not named and
    // missing.
    const AppFonts fonts = loadAppFonts();
    QVERIFY(QFontDatabase::hasFamily(fonts.textFamily));
    QVERIFY(!fonts.monoFamily.isEmpty());
    QVERIFY(fonts.iconFamily.isEmpty() || QFontDatabase::hasFamily(fonts.iconFamily));
    // Inter is demanded only where the font database knows it.
    if (QFontDatabase::hasFamily(QStringLiteral("Inter")))
        QCOMPARE(fonts.textFamily, QStringLiteral("Inter"));
}

// Generates main; the moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
