#pragma once

#include <QByteArrayView>

// The verdict on an HTTP request head that may ask for a WebSocket upgrade.
struct UpgradeCheck {
    bool accepted = false;
    // Why the request was refused; only for the debug log.
    const char *reason = "";
};

// Checks a complete request head (request line and fields, ending with the empty line) against the
// RFC 6455 version 13 opening handshake. Requests made by web pages (Origin with scheme http or https,
// or the opaque origin "null") are refused: only local programs and browser extensions may connect.
UpgradeCheck checkUpgradeRequest(QByteArrayView head);
