/*
 * Wraps libsodium for the account service: Argon2id password hashes in its text form, verification
 * and rehash checks, a cached decoy hash, random tokens and BLAKE2b digests of them.
 */
#include "server/credentials.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace syncserver {

HashCost HashCost::interactive()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::minimal()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool initCrypto()
{
    return sodium_init() >= 0;
}

std::string hashPassword(const QByteArray &password, HashCost cost)
{
    char hash[crypto_pwhash_STRBYTES];
    // A nonzero result is reported as running out of memory.
    if (crypto_pwhash_str_alg(hash, password.constData(), std::size_t(password.size()), cost.operations,
                              cost.memoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("Out of memory while hashing a password");
    return hash;
}

bool verifyPassword(const std::string &hash, const QByteArray &password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.constData(), std::size_t(password.size())) == 0;
}

bool needsRehash(const std::string &hash, HashCost cost)
{
    return crypto_pwhash_str_needs_rehash(hash.c_str(), cost.operations, cost.memoryBytes) != 0;
}

const std::string &decoyHash(HashCost cost)
{
    static std::mutex mutex;
    static std::string made;
    static HashCost madeWith;
    const std::lock_guard lock(mutex);
    // Rebuilt only when the cost changes; the lock covers the hashing, so callers arriving during
    // a rebuild wait for it.
    if (made.empty() || madeWith.operations != cost.operations || madeWith.memoryBytes != cost.memoryBytes) {
        made = hashPassword(QByteArray::fromStdString(newToken()), cost);
        madeWith = cost;
    }
    return made;
}

std::string newToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The size macro includes the terminating NUL, so the text can be returned as a C string.
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The raw bytes are wiped once their text form exists.
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

QByteArray tokenDigest(const std::string &token)
{
    QByteArray digest(crypto_generichash_BYTES, '\0');
    // Unkeyed digest of the token's bytes.
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), std::size_t(digest.size()),
                       reinterpret_cast<const unsigned char *>(token.data()), token.size(), nullptr, 0);
    return digest;
}

} // namespace syncserver
