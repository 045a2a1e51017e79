#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QVariant>
#include <cstddef>

// The sync frame codec. Maps are written in their member order and every value in its standard
// MessagePack form (integers in the smallest encoding that holds them, reals as float 64).
class MsgpackMessageEncoder
{
public:
    // Deepest nesting of maps and lists a decoded frame may have; sync frames need fewer than ten.
    static constexpr std::size_t maxDepth = 64;

    // Raises FormatException when the value holds something MessagePack maps do not carry here.
    [[nodiscard]] static QByteArray encode(const Json &map);

    // A frame as received: a byte string, or a list of integers that is first copied into one. Anything
    // else (a text frame, say) raises FormatException "Expected binary data, got ...".
    [[nodiscard]] static Json decode(const QVariant &frame);
    // The top-level value must be a map ("Expected Map, got ..."); all keys come back as text, at any depth.
    [[nodiscard]] static Json decode(const QByteArray &bytes);
};
