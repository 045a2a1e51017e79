/*
 * Checks the colour-science code against fixed numbers and general properties. It covers HCT
 * conversion of the primaries and its round trip over an sRGB grid, what the solver returns when
 * asked for more chroma than exists, palette tones, and tonal-spot scheme roles for three seeds in
 * light and dark. It also checks that every role is filled and that foreground/background role
 * pairs reach minimum contrast ratios. Roles are looked up by name through schemeRoles, a table of
 * names and pointers to members, so data rows can name a role as text. Failures print colours in
 * hex.
 */
#include "ui/theme/apptheme.h"
#include "ui/theme/colorscheme.h"
#include "ui/theme/colorutils.h"
#include "ui/theme/hct.h"
#include "ui/theme/tonalpalette.h"

#include <QTest>

// Lets SchemeColors be stored in a QTest data column, as foregroundsMeetContrastTargets_data does.
Q_DECLARE_METATYPE(material::SchemeColors)

using namespace material;

namespace {

// Scans schemeRoles for the matching name and reads the colour through that entry's pointer to
// member.
QRgb roleValue(const SchemeColors &scheme, const QByteArray &name)
{
    for (const SchemeRole &role : schemeRoles) {
        if (name == role.name)
            return scheme.*role.member;
    }
    // An unknown name ends the run, so a misspelt role in a data row fails loudly instead of being
    // compared as 0.
    qFatal("no colour role %s", name.constData());
}

QString hex(QRgb argb)
{
    // Pads to eight lower-case hex digits; for example 0xFF0000FF becomes "0xff0000ff". Comparing
    // these strings makes a mismatch print as readable colours rather than as decimal numbers.
    return QStringLiteral("0x%1").arg(argb, 8, 16, QLatin1Char('0'));
}

} // namespace

class ColorScienceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hctOfPrimaries_data();
    void hctOfPrimaries();
    void hctRoundTripsEverySrgbColour();
    void solverKeepsHueAndToneWhenChromaIsOutOfGamut();
    void tonalPalette_data();
    void tonalPalette();
    void tonalSpotMatchesReference_data();
    void tonalSpotMatchesReference();
    void schemesFillEveryRole();
    void foregroundsMeetContrastTargets_data();
    void foregroundsMeetContrastTargets();
};

// CAM16 hue/chroma and L* of the sRGB primaries, as published with material-color-utilities' tests.
void ColorScienceTest::hctOfPrimaries_data()
{
    QTest::addColumn<uint>("argb");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::addRow("red") << 0xFFFF0000u << 27.408 << 113.357 << 53.233;
    QTest::addRow("green") << 0xFF00FF00u << 142.139 << 108.410 << 87.737;
    QTest::addRow("blue") << 0xFF0000FFu << 282.788 << 87.230 << 32.302;
}

void ColorScienceTest::hctOfPrimaries()
{
    QFETCH(uint, argb);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    const Hct hct = Hct::fromArgb(argb);
    // Each component must be within 0.001 of the expected value. On failure the message shows the
    // actual value to four decimals.
    QVERIFY2(std::abs(hct.hue - hue) < 0.001, qPrintable(QString::number(hct.hue, 'f', 4)));
    QVERIFY2(std::abs(hct.chroma - chroma) < 0.001, qPrintable(QString::number(hct.chroma, 'f', 4)));
    QVERIFY2(std::abs(hct.tone - tone) < 0.001, qPrintable(QString::number(hct.tone, 'f', 4)));
}

// Every colour of sRGB is reachable: converting to HCT and solving back must land on the same
// 8-bit colour. A coarse grid (including the cube's faces) covers both solver paths.
void ColorScienceTest::hctRoundTripsEverySrgbColour()
{
    int failures = 0;
    QString first;
    // A step of 15 gives 0, 15, …, 255 (18 values per channel, since 255 = 17 × 15), so both faces
    // of the cube are included and 18³ = 5832 colours are checked.
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const QRgb argb = argbFromRgb(r, g, b);
                const QRgb back = Hct::fromArgb(argb).toArgb();
                // The post-increment compares the old count, so only the first mismatch is
                // recorded while every failure is still counted.
                if (back != argb && failures++ == 0)
                    first = hex(argb) + QStringLiteral(" -> ") + hex(back);
            }
        }
    }
    QVERIFY2(failures == 0,
             qPrintable(QString::number(failures) + QStringLiteral(" failed, first ") + first));
}

void ColorScienceTest::solverKeepsHueAndToneWhenChromaIsOutOfGamut()
{
    // No sRGB colour has chroma 200: the solver must keep hue and tone and give the most chromatic
    // colour there is, so no smaller request may come out more chromatic.
    for (const double hue : {0.0, 90.0, 180.0, 270.0}) {
        for (const double tone : {20.0, 50.0, 80.0}) {
            const Hct solved = Hct::fromArgb(solveToArgb(hue, 200.0, tone));
            QVERIFY2(std::abs(solved.tone - tone) < 0.5, qPrintable(QString::number(solved.tone)));
            // The difference is shifted by 180 and back so that hues near 0 and near 360 count as
            // close. For example, solved 359 against wanted 0: 359 + 180 = 539 wraps to 179, minus
            // 180 gives −1, which is within 2.
            QVERIFY2(std::abs(sanitizeDegrees(solved.hue - hue + 180.0) - 180.0) < 2.0,
                     qPrintable(QString::number(solved.hue)));
            // Nineteen smaller requests, chroma 10 to 190, are each solved at the same hue and
            // tone.
            for (double chroma = 10.0; chroma < 200.0; chroma += 10.0) {
                const double smaller = Hct::fromArgb(solveToArgb(hue, chroma, tone)).chroma;
                // Half a unit of slack absorbs rounding to 8-bit colour. A result beyond that
                // would mean the chroma-200 request was not the most chromatic one.
                QVERIFY2(smaller <= solved.chroma + 0.5, qPrintable(QStringLiteral("hue %1 tone %2: %3 > %4")
                                                                        .arg(hue)
                                                                        .arg(tone)
                                                                        .arg(smaller)
                                                                        .arg(solved.chroma)));
            }
        }
    }
}

void ColorScienceTest::tonalPalette_data()
{
    QTest::addColumn<uint>("source");
    QTest::addColumn<double>("tone");
    QTest::addColumn<uint>("expected");
    // Published with material-color-utilities' palette tests (palette of pure blue).
    QTest::addRow("blue 90") << 0xFF0000FFu << 90.0 << 0xFFE0E0FFu;
    QTest::addRow("blue 40") << 0xFF0000FFu << 40.0 << 0xFF343DFFu;
    // Tones 0 and 100 are expected to give pure black and white whatever the palette's hue.
    QTest::addRow("blue 0 is black") << 0xFF0000FFu << 0.0 << 0xFF000000u;
    QTest::addRow("blue 100 is white") << 0xFF0000FFu << 100.0 << 0xFFFFFFFFu;
}

void ColorScienceTest::tonalPalette()
{
    QFETCH(uint, source);
    QFETCH(double, tone);
    QFETCH(uint, expected);
    QCOMPARE(hex(TonalPalette::fromArgb(source).tone(tone)), hex(expected));
}

// Reference values of the tonal-spot scheme at standard contrast, from the test suite published with
// Google's material-color-utilities (SchemeTonalSpot tests: the blue seed, the baseline seed
// 0xFF6750A4 and the high-chroma seed 0xFFFA2BEC). The toolkit's scheme keeps the light
// on-container roles at tone 10, as in the blue-seed values; the newer spec revision behind the
// 0xFFFA2BEC light values moved them to tone 30, so those four are not listed here.
void ColorScienceTest::tonalSpotMatchesReference_data()
{
    QTest::addColumn<uint>("seed");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<uint>("expected");
    // A plain struct lets the table be written as brace initialisers. The loop below turns each
    // row into a QTest data row.
    struct Row {
        QRgb seed;
        bool dark;
        const char *role;
        QRgb expected;
    };
    const Row rows[] = {
        {0xFF0000FF, false, "primary", 0xFF555992},
        {0xFF0000FF, false, "primaryContainer", 0xFFE0E0FF},
        {0xFF0000FF, false, "onPrimaryContainer", 0xFF11144B},
        {0xFF0000FF, false, "onSecondary", 0xFFFFFFFF},
        {0xFF0000FF, false, "onTertiary", 0xFFFFFFFF},
        {0xFF0000FF, false, "onError", 0xFFFFFFFF},
        {0xFF0000FF, true, "primary", 0xFFBEC2FF},
        {0xFF0000FF, true, "primaryContainer", 0xFF3E4278},
        {0xFF0000FF, true, "onPrimaryContainer", 0xFFE0E0FF},
        {0xFF0000FF, true, "onTertiaryContainer", 0xFFFFD8EE},
        {0xFF0000FF, true, "onSecondary", 0xFF2E2F42},
        {0xFF0000FF, true, "onTertiary", 0xFF46263B},
        {0xFF0000FF, true, "onError", 0xFF690005},
        {0xFF6750A4, false, "primary", 0xFF65558F},
        {0xFF6750A4, false, "secondary", 0xFF625B71},
        {0xFF6750A4, false, "tertiary", 0xFF7E5260},
        {0xFF6750A4, false, "surface", 0xFFFDF7FF},
        {0xFF6750A4, false, "onSurface", 0xFF1D1B20},
        {0xFF6750A4, true, "primary", 0xFFCFBDFE},
        {0xFF6750A4, true, "secondary", 0xFFCBC2DB},
        {0xFF6750A4, true, "tertiary", 0xFFEFB8C8},
        {0xFF6750A4, true, "surface", 0xFF141218},
        {0xFF6750A4, true, "onSurface", 0xFFE6E0E9},
        {0xFFFA2BEC, false, "primary", 0xFF814C77},
        {0xFFFA2BEC, false, "onPrimary", 0xFFFFFFFF},
        {0xFFFA2BEC, false, "primaryContainer", 0xFFFFD7F3},
        {0xFFFA2BEC, false, "secondary", 0xFF6E5868},
        {0xFFFA2BEC, false, "secondaryContainer", 0xFFF8DAEE},
        {0xFFFA2BEC, false, "tertiary", 0xFF815343},
        {0xFFFA2BEC, false, "tertiaryContainer", 0xFFFFDBD0},
        {0xFFFA2BEC, false, "error", 0xFFBA1A1A},
        {0xFFFA2BEC, false, "errorContainer", 0xFFFFDAD6},
        {0xFFFA2BEC, false, "surface", 0xFFFFF7F9},
        {0xFFFA2BEC, false, "onSurface", 0xFF201A1E},
        {0xFFFA2BEC, false, "surfaceVariant", 0xFFEEDEE7},
        {0xFFFA2BEC, false, "onSurfaceVariant", 0xFF4E444B},
        {0xFFFA2BEC, false, "outline", 0xFF80747B},
        {0xFFFA2BEC, false, "outlineVariant", 0xFFD2C2CB},
        {0xFFFA2BEC, false, "scrim", 0xFF000000},
        {0xFFFA2BEC, false, "inverseSurface", 0xFF362E33},
        {0xFFFA2BEC, false, "onInverseSurface", 0xFFFAEDF3},
        {0xFFFA2BEC, false, "inversePrimary", 0xFFF3B2E4},
        {0xFFFA2BEC, true, "primary", 0xFFF3B2E4},
        {0xFFFA2BEC, true, "onPrimary", 0xFF4D1F47},
        {0xFFFA2BEC, true, "primaryContainer", 0xFF67355E},
        {0xFFFA2BEC, true, "onPrimaryContainer", 0xFFFFD7F3},
        {0xFFFA2BEC, true, "secondary", 0xFFDBBED1},
        {0xFFFA2BEC, true, "onSecondary", 0xFF3E2A39},
        {0xFFFA2BEC, true, "secondaryContainer", 0xFF554050},
        {0xFFFA2BEC, true, "onSecondaryContainer", 0xFFF8DAEE},
        {0xFFFA2BEC, true, "tertiary", 0xFFF5B9A5},
        {0xFFFA2BEC, true, "onTertiary", 0xFF4C2619},
        {0xFFFA2BEC, true, "tertiaryContainer", 0xFF663C2D},
        {0xFFFA2BEC, true, "onTertiaryContainer", 0xFFFFDBD0},
        {0xFFFA2BEC, true, "error", 0xFFFFB4AB},
        {0xFFFA2BEC, true, "onError", 0xFF690005},
        {0xFFFA2BEC, true, "errorContainer", 0xFF93000A},
        {0xFFFA2BEC, true, "onErrorContainer", 0xFFFFDAD6},
        {0xFFFA2BEC, true, "surface", 0xFF181216},
        {0xFFFA2BEC, true, "onSurface", 0xFFECDFE5},
        {0xFFFA2BEC, true, "surfaceVariant", 0xFF4E444B},
        {0xFFFA2BEC, true, "onSurfaceVariant", 0xFFD2C2CB},
        {0xFFFA2BEC, true, "outline", 0xFF9A8D95},
        {0xFFFA2BEC, true, "outlineVariant", 0xFF4E444B},
        {0xFFFA2BEC, true, "inverseSurface", 0xFFECDFE5},
        {0xFFFA2BEC, true, "onInverseSurface", 0xFF362E33},
        {0xFFFA2BEC, true, "inversePrimary", 0xFF814C77},
    };
    for (const Row &row : rows) {
        // The row name comes from seed, theme and role, for example "ff0000ff light primary", so a
        // failure names the exact case.
        QTest::addRow("%08x %s %s", row.seed, row.dark ? "dark" : "light", row.role)
            << uint(row.seed) << row.dark << QByteArray(row.role) << uint(row.expected);
    }
}

void ColorScienceTest::tonalSpotMatchesReference()
{
    QFETCH(uint, seed);
    QFETCH(bool, dark);
    QFETCH(QByteArray, role);
    QFETCH(uint, expected);
    // A fresh scheme is built for every row and the named role is compared in hex.
    QCOMPARE(hex(roleValue(tonalSpotScheme(seed, dark), role)), hex(expected));
}

// A role missing from the tone table would stay 0 (transparent black).
void ColorScienceTest::schemesFillEveryRole()
{
    // The seeds include pure black and pure white, the achromatic extremes, alongside two blues.
    for (const QRgb seed : {0xFF4285F4u, 0xFF5B9CF4u, 0xFF000000u, 0xFFFFFFFFu}) {
        for (const bool dark : {false, true}) {
            const SchemeColors scheme = tonalSpotScheme(seed, dark);
            for (const SchemeRole &role : schemeRoles)
                QVERIFY2(qAlpha(scheme.*role.member) == 255, role.name);
        }
    }
}

// Text and icon roles must stay readable on what they are drawn on, in both of the application's
// themes (the dark one with its replaced surface) and for any seed.
void ColorScienceTest::foregroundsMeetContrastTargets_data()
{
    QTest::addColumn<SchemeColors>("scheme");
    // The application's own themes are checked as well as raw schemes, since the dark theme's
    // scheme differs from the generated one.
    QTest::newRow("AppTheme.light") << AppTheme::light().colors.colorScheme;
    QTest::newRow("AppTheme.dark") << AppTheme::dark().colors.colorScheme;
    QTest::newRow("red seed light") << tonalSpotScheme(0xFFFF0000, false);
    QTest::newRow("yellow seed dark") << tonalSpotScheme(0xFFFFEB3B, true);
}

void ColorScienceTest::foregroundsMeetContrastTargets()
{
    QFETCH(SchemeColors, scheme);
    struct Pair {
        // Pointers to members let one table of pairs be read against whichever scheme the data row
        // supplies.
        QRgb SchemeColors::*foreground;
        QRgb SchemeColors::*background;
        double minimum;
    };
    // Most pairs need 4.5. Text on surfaces and on the inverse surface needs 7.0, and outline on
    // surface needs only 3.0.
    const Pair pairs[] = {
        {&SchemeColors::onPrimary, &SchemeColors::primary, 4.5},
        {&SchemeColors::onPrimaryContainer, &SchemeColors::primaryContainer, 4.5},
        {&SchemeColors::onSecondary, &SchemeColors::secondary, 4.5},
        {&SchemeColors::onSecondaryContainer, &SchemeColors::secondaryContainer, 4.5},
        {&SchemeColors::onTertiary, &SchemeColors::tertiary, 4.5},
        {&SchemeColors::onTertiaryContainer, &SchemeColors::tertiaryContainer, 4.5},
        {&SchemeColors::onError, &SchemeColors::error, 4.5},
        {&SchemeColors::onErrorContainer, &SchemeColors::errorContainer, 4.5},
        {&SchemeColors::onSurface, &SchemeColors::surface, 7.0},
        {&SchemeColors::onSurface, &SchemeColors::surfaceContainerHighest, 7.0},
        {&SchemeColors::onSurfaceVariant, &SchemeColors::surfaceContainerHighest, 4.5},
        {&SchemeColors::onInverseSurface, &SchemeColors::inverseSurface, 7.0},
        {&SchemeColors::primary, &SchemeColors::surface, 4.5},
        {&SchemeColors::outline, &SchemeColors::surface, 3.0},
    };
    for (const Pair &pair : pairs) {
        const double ratio = contrastRatio(scheme.*pair.foreground, scheme.*pair.background);
        // The failure message prints both colours and the ratio actually reached.
        QVERIFY2(ratio >= pair.minimum,
                 qPrintable(hex(scheme.*pair.foreground) + QStringLiteral(" on ") +
                            hex(scheme.*pair.background) + QStringLiteral(": ") + QString::number(ratio)));
    }
}

// Runs the slots with a QCoreApplication, since none of these tests needs a GUI application
// object.
QTEST_GUILESS_MAIN(ColorScienceTest)
#include "colorscience_test.moc"
