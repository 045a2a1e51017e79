#pragma once

#include "common/json.h"

#include <QVariantMap>

// A JSON map as a QVariantMap (for QML); anything but a map gives an empty one.
QVariantMap toVariantMap(const Json &map);
