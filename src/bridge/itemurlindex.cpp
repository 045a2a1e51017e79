#include "bridge/itemurlindex.h"

#include <QStringView>

#include <algorithm>

ItemUrlIndex::ItemUrlIndex(const QList<Item> &items)
    : m_items(items)
{
    m_sorted.reserve(size_t(m_items.size()));
    for (qsizetype position = 0; position < m_items.size(); ++position) {
        if (m_items[position].url.isEmpty())
            continue;
        const QString normalized = normalizeUrl(m_items[position].url);
        m_sorted.push_back({normalized, position});
        if (!m_firstByUrl.contains(normalized)) {
            m_firstByUrl.insert(normalized, position);
            m_lengths.push_back(normalized.size());
        }
    }
    // QString orders by UTF-16 code units, so the texts that start with a given one form one run.
    std::sort(m_sorted.begin(), m_sorted.end(), [](const Entry &a, const Entry &b) {
        return a.normalizedUrl != b.normalizedUrl ? a.normalizedUrl < b.normalizedUrl
                                                  : a.position < b.position;
    });
    std::sort(m_lengths.begin(), m_lengths.end(), std::greater<>());
    m_lengths.erase(std::unique(m_lengths.begin(), m_lengths.end()), m_lengths.end());
}

QString ItemUrlIndex::normalizeUrl(const QString &url)
{
    QStringView view(url);
    while (view.endsWith(u'/'))
        view.chop(1);
    // Lower-case schemes only, as "^https?://" would: "HTTPS://" stays.
    if (view.startsWith(u"http://"))
        view = view.sliced(7);
    else if (view.startsWith(u"https://"))
        view = view.sliced(8);
    return view.toString().toLower();
}

std::optional<Item> ItemUrlIndex::findItemByUrlPrefix(const QString &url) const
{
    const QString target = normalizeUrl(url);

    // Item URLs that start with the target are at least as long as it, so when there are any, the
    // answer is among them (an equal one included).
    auto entry = std::lower_bound(m_sorted.begin(), m_sorted.end(), target,
                                  [](const Entry &e, const QString &t) { return e.normalizedUrl < t; });
    const Entry *best = nullptr;
    for (; entry != m_sorted.end() && entry->normalizedUrl.startsWith(target); ++entry) {
        if (!best || entry->normalizedUrl.size() > best->normalizedUrl.size() ||
            (entry->normalizedUrl.size() == best->normalizedUrl.size() && entry->position < best->position))
            best = &*entry;
    }
    if (best)
        return m_items[best->position];

    // Otherwise the longest item URL that the target starts with.
    for (const qsizetype length : m_lengths) {
        if (length >= target.size())
            continue;
        const auto found = m_firstByUrl.constFind(target.first(length));
        if (found != m_firstByUrl.constEnd())
            return m_items[*found];
    }
    return std::nullopt;
}
