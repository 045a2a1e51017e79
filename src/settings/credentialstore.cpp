/*
 * Wraps QtKeychain's read, write and delete jobs in coroutines, each awaiting the job's finished
 * signal before checking its error. A job that reports there is no store makes fallBackToMemory
 * set m_memoryOnly, and from then on every call skips the keychain and uses m_memoryToken.
 */
#include "settings/credentialstore.h"

#include "common/logging.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>
#include <stdexcept>

namespace {

// Errors that mean "there is no credential store here", as opposed to a store that said no.
bool storeUnavailable(QKeychain::Error error)
{
    // OtherError is counted as an absent store too, so it switches to memory rather than failing.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError;
}

template<typename Job>
std::unique_ptr<Job, void (*)(Job *)> makeJob(const QString &service, const QString &key)
{
    auto *job = new Job(service);
    // With auto-delete off the job stays alive after finished, so error() and textData() can be
    // read after the await; the deleter then frees it with deleteLater.
    job->setAutoDelete(false);
    job->setKey(key);
    return {job, [](Job *j) { j->deleteLater(); }};
}

} // namespace

CredentialStore::CredentialStore(QString service, QString key)
    : m_service(std::move(service))
    , m_key(std::move(key))
{}

void CredentialStore::fallBackToMemory(const QString &reason)
{
    // Only the first switch logs a warning; later calls just set the flag again.
    if (!m_memoryOnly)
        qCWarning(lcApp).noquote() << QStringLiteral(
                                          "No credential store is available (%1); the sign-in token "
                                          "is kept in memory for this run only")
                                          .arg(reason);
    m_memoryOnly = true;
}

QCoro::Task<std::optional<QString>> CredentialStore::read()
{
    if (m_memoryOnly)
        co_return m_memoryToken;
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, m_key);
    job->start();
    auto finishing = qCoro(job.get(), &QKeychain::Job::finished);
    co_await finishing;
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        if (storeUnavailable(job->error())) {
            fallBackToMemory(job->errorString());
            // From here on, read returns whatever the memory holds, the same as later memory-only
            // reads.
            co_return m_memoryToken;
        }
        qCWarning(lcApp).noquote() << "Cannot read the sign-in token:" << job->errorString();
        // Other errors are logged and reported as no token, not thrown, unlike in write and
        // remove.
        co_return std::nullopt;
    }
}

QCoro::Task<> CredentialStore::write(QString token)
{
    if (!m_memoryOnly) {
        auto job = makeJob<QKeychain::WritePasswordJob>(m_service, m_key);
        job->setTextData(token);
        job->start();
        auto finishing = qCoro(job.get(), &QKeychain::Job::finished);
        co_await finishing;
        if (job->error() == QKeychain::NoError)
            co_return;
        if (!storeUnavailable(job->error()))
            throw std::runtime_error("Cannot store the sign-in token: " + job->errorString().toStdString());
        // The code falls through to keep the token in memory, so a missing store still lets write
        // succeed.
        fallBackToMemory(job->errorString());
    }
    m_memoryToken = std::move(token);
}

QCoro::Task<> CredentialStore::remove()
{
    // The memory copy is cleared first, whatever the keychain answers afterwards.
    m_memoryToken.reset();
    if (m_memoryOnly)
        co_return;
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, m_key);
    job->start();
    auto finishing = qCoro(job.get(), &QKeychain::Job::finished);
    co_await finishing;
    // A missing entry counts as removed, so removing twice succeeds.
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        co_return;
    if (storeUnavailable(job->error())) {
        fallBackToMemory(job->errorString());
        co_return;
    }
    throw std::runtime_error("Cannot remove the sign-in token: " + job->errorString().toStdString());
}
