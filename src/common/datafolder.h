#pragma once

#include <QString>

// The folder that holds kelvra.db and settings.json: $HOME/.config/kelvra-workspaces, or
// ./.config/kelvra-workspaces when HOME is unset or empty. Read anew on every call, as HOME may change in
// tests.
QString dataFolderPath();
