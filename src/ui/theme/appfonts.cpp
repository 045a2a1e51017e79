#include "ui/theme/appfonts.h"

#include "common/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

namespace {

const QString interFamily = QStringLiteral("Inter");
const QString iconsFamily = QStringLiteral("Material Icons");

// Adds the font files matching the patterns in the folders and says whether the family is known
// afterwards. Fontconfig normally knows the Debian fonts already; this covers a missing font cache
// and a copy shipped beside the executable.
bool ensureFamily(const QString &family, const QStringList &folders, const QStringList &patterns)
{
    if (QFontDatabase::hasFamily(family))
        return true;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &file : dir.entryList(patterns, QDir::Files)) {
            if (QFontDatabase::addApplicationFont(dir.filePath(file)) < 0)
                qCWarning(lcUi) << "Could not load the font file" << dir.filePath(file);
        }
    }
    return QFontDatabase::hasFamily(family);
}

// Adds the first of the folders' copies of the file.
void addFirstFile(const QStringList &folders, const QString &file)
{
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo::exists(path))
            continue;
        if (QFontDatabase::addApplicationFont(path) < 0)
            qCWarning(lcUi) << "Could not load the font file" << path;
        return;
    }
}

} // namespace

AppFonts loadAppFonts()
{
    const QString besideExecutable = QCoreApplication::applicationDirPath() + QStringLiteral("/fonts");
    AppFonts fonts;
    fonts.monoFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();

    if (!ensureFamily(interFamily,
                      {besideExecutable, QStringLiteral("/usr/share/fonts/opentype/inter"),
                       QStringLiteral("/usr/share/fonts/truetype/inter")},
                      {QStringLiteral("Inter-*.otf"), QStringLiteral("Inter-*.ttf")})) {
        fonts.textFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        qCWarning(lcUi) << "The Inter font is not installed; using" << fonts.textFamily;
    }
    // Added even when fontconfig knows the family: it may answer with the packaged WOFF2 copy, which
    // FreeType decompresses on every opening (about 9 ms in the first frame that shows an icon). An
    // application font comes first, and the TrueType copy opens in under a millisecond.
    static const bool iconsAdded = [&] {
        addFirstFile(
            {besideExecutable, QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont")},
            QStringLiteral("MaterialIcons-Regular.ttf"));
        return true;
    }();
    Q_UNUSED(iconsAdded)
    if (!QFontDatabase::hasFamily(iconsFamily)) {
        fonts.iconFamily.clear();
        qCWarning(lcUi) << "The Material Icons font is not installed; icons will not be shown";
    }
    return fonts;
}
