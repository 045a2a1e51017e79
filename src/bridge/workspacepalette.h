#pragma once

#include <QString>
#include <QtGlobal>

// The eight workspace colours. A workspace takes the colour of its position in the list of all
// workspaces (ascending sort order) modulo 8, so the colour follows the position, not the id; the
// browser extension is told the colour's name.
struct WorkspaceColor {
    quint32 argb; // 0xAARRGGBB
    QString name;
};

// The colour of the workspace at this position (from 0).
[[nodiscard]] const WorkspaceColor &workspaceColorAt(qsizetype position);

[[nodiscard]] inline QString workspaceColorName(qsizetype position)
{
    return workspaceColorAt(position).name;
}
