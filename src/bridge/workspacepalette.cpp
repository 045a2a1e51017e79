#include "bridge/workspacepalette.h"

#include <array>

using namespace Qt::StringLiterals;

const WorkspaceColor &workspaceColorAt(qsizetype position)
{
    static const std::array<WorkspaceColor, 8> palette{{
        {0xFF4285F4, u"blue"_s},
        {0xFF34A853, u"green"_s},
        {0xFFFBBC04, u"yellow"_s},
        {0xFFEA4335, u"red"_s},
        {0xFF9C27B0, u"purple"_s},
        {0xFFFF6D00, u"orange"_s},
        {0xFF00ACC1, u"cyan"_s},
        {0xFFE91E63, u"pink"_s},
    }};
    const qsizetype size = qsizetype(palette.size());
    // A negative position cannot come from a list; keep it in range all the same.
    return palette[size_t(((position % size) + size) % size)];
}
