/*
 * Checks ItemUrlIndex against a brute-force version of its matching rule. Random item lists are
 * indexed, then thousands of random tab URLs are looked up both ways, and the chosen item ids must
 * agree, including when neither side finds a match. The URLs are built from a few pieces so that
 * the tricky cases come up often.
 */
#include "bridge/itemurlindex.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The matching rule written the plain way: every item compared with the tab, one by one.
QString plainNormalize(QString url)
{
    while (url.endsWith(u'/'))
        url.chop(1);
    url.remove(QRegularExpression(u"^https?://"_s));
    return url.toLower();
}

// normalized runs parallel to items and is computed once. Items with an empty URL never match.
// Either string being a prefix of the other counts. The strict > means the first of several
// equally long candidates wins. An item whose URL normalizes to "", such as "/", matches every tab
// with length 0.
std::optional<qint64> plainMatch(const QList<Item> &items, const QStringList &normalized, const QString &url)
{
    const QString target = plainNormalize(url);
    std::optional<qint64> best;
    qsizetype bestLength = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].url.isEmpty())
            continue;
        const QString &candidate = normalized[i];
        if ((target.startsWith(candidate) || candidate.startsWith(target)) && candidate.size() > bestLength) {
            best = items[i].id;
            bestLength = candidate.size();
        }
    }
    return best;
}

// URLs from few parts, so that prefixes, duplicates, letter case and trailing slashes abound.
QString randomUrl(QRandomGenerator &random)
{
    static const QStringList schemes{u""_s, u"http://"_s, u"https://"_s, u"HTTPS://"_s, u"https:///"_s};
    static const QStringList hosts{u""_s, u"a.example"_s, u"A.example"_s, u"www.a.example"_s, u"b"_s};
    static const QStringList parts{u"/"_s, u"/x"_s, u"/X"_s, u"/x/y"_s, u"?q=1"_s, u"#f"_s, u"//"_s};
    // bounded(4) yields 0 to 3 parts, so a bare scheme or even an empty URL can come out.
    QString url = schemes[random.bounded(schemes.size())] + hosts[random.bounded(hosts.size())];
    for (int i = random.bounded(4); i > 0; --i)
        url += parts[random.bounded(parts.size())];
    return url;
}

} // namespace

class ItemUrlIndexTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void agreesWithThePlainRule_data();
    void agreesWithThePlainRule();
};

void ItemUrlIndexTest::agreesWithThePlainRule_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("itemCount");
    // Fixed seeds make any mismatch reproducible.
    for (quint32 seed = 1; seed <= 4; ++seed) {
        QTest::addRow("seed %u, 5 items", seed) << seed << 5;
        QTest::addRow("seed %u, 300 items", seed) << seed << 300;
    }
}

void ItemUrlIndexTest::agreesWithThePlainRule()
{
    QFETCH(quint32, seed);
    QFETCH(int, itemCount);
    QRandomGenerator random(seed);
    QList<Item> items;
    QStringList normalized;
    for (int i = 0; i < itemCount; ++i) {
        Item item;
        // Ids follow list order, so the first-wins rule for equal lengths is checked against the
        // same order the plain rule uses.
        item.id = i + 1;
        item.url = randomUrl(random);
        items.append(item);
        normalized.append(plainNormalize(item.url));
    }
    const ItemUrlIndex index(items);
    for (int i = 0; i < 2000; ++i) {
        const QString url = randomUrl(random);
        const std::optional<Item> found = index.findItemByUrlPrefix(url);
        // Only ids are compared, and nullopt on both sides counts as agreement.
        const std::optional<qint64> foundId = found ? std::optional<qint64>(found->id) : std::nullopt;
        QCOMPARE(foundId, plainMatch(items, normalized, url));
    }
}

QTEST_GUILESS_MAIN(ItemUrlIndexTest)
#include "itemurlindex_test.moc"
