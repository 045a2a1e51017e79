#pragma once

#include <nlohmann/json.hpp>

// The dynamic value of settings, bridge messages and sync data maps. Member order is part of every
// wire format we speak, so the ordered flavour is the only one used.
using Json = nlohmann::ordered_json;
