#pragma once

#include <QByteArray>
#include <string>

namespace syncserver {

// Argon2id work per hash. The default is libsodium's "interactive" level; tests may pick the least.
struct HashCost {
    unsigned long long operations = 0;
    std::size_t memoryBytes = 0;

    static HashCost interactive();
    static HashCost minimal();
};

// Starts libsodium once; false when it cannot (no safe random source).
[[nodiscard]] bool initCrypto();

// Argon2id in libsodium's self-describing text form (algorithm, cost and salt included).
[[nodiscard]] std::string hashPassword(const QByteArray &password, HashCost cost);
[[nodiscard]] bool verifyPassword(const std::string &hash, const QByteArray &password);
// True when the hash was made with another cost than the given one.
[[nodiscard]] bool needsRehash(const std::string &hash, HashCost cost);
// A hash of a random password, verified against when an address has no account, so that an unknown
// address takes as long to refuse as a wrong password.
[[nodiscard]] const std::string &decoyHash(HashCost cost);

// 32 random bytes as URL-safe base64: what a client gets as its sign-in token.
[[nodiscard]] std::string newToken();
// What the store keeps instead of the token: a BLAKE2b digest (tokens are random, so a
// fast hash is enough).
[[nodiscard]] QByteArray tokenDigest(const std::string &token);

} // namespace syncserver
