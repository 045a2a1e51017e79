#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// The verdict on an HTTP request head that may ask for a WebSocket upgrade.
struct UpgradeCheck {
    bool accepted = false;
    // Why the request was refused; only for the debug log.
    const char *reason = "";
};

// Limits of a request head that are well inside what Qt's own handshake parser takes, so that every
// head the check below accepts is also upgraded, and every other one gets the 403 answer.
inline constexpr qsizetype kMaxRequestHeadLineBytes = 4 * 1024;
inline constexpr qsizetype kMaxRequestHeadFields = 64;

// How much of what a peer has sent so far is its request head: the length up to and with the empty
// line, 0 while the head is incomplete, or -1 when the bytes cannot be a head we take (a line ended by
// a bare LF, which the handshake parser would wait on forever).
qsizetype requestHeadLength(QByteArrayView received);

// Checks a complete request head (request line and fields, ending with the empty line) against the
// RFC 6455 version 13 opening handshake. Requests made by web pages (Origin with scheme http or https,
// or the opaque origin "null") are refused: only local programs and browser extensions may connect.
UpgradeCheck checkUpgradeRequest(QByteArrayView head);
