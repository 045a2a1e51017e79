#pragma once

#include "store/records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// The items of one workspace, indexed by their normalised URLs, for matching browser tabs against
// them. Normalising drops trailing "/", one leading lower-case "http://" or "https://", and letter
// case; a host prefix such as www, the query, the fragment and a port stay.
//
// Built once per message (it may be built on a worker thread), then asked once per tab: a lookup costs
// a binary search plus one probe per distinct URL length instead of a pass over every item.
class ItemUrlIndex
{
public:
    // Items with an empty URL never match. The order of items decides between equally long matches.
    explicit ItemUrlIndex(const QList<Item> &items);

    // The item whose normalised URL starts with the normalised url, or with which the normalised url
    // starts; of several, the longest, and of equally long ones the first. Nothing when none matches.
    [[nodiscard]] std::optional<Item> findItemByUrlPrefix(const QString &url) const;

private:
    struct Entry {
        QString normalizedUrl;
        qsizetype position; // in m_items
    };

    static QString normalizeUrl(const QString &url);

    QList<Item> m_items;
    // Sorted by normalised URL, then position: the URLs that start with a text form one run.
    std::vector<Entry> m_sorted;
    // Each normalised URL with its first position, and the distinct lengths, longest first.
    QHash<QString, qsizetype> m_firstByUrl;
    std::vector<qsizetype> m_lengths;
};
