/*
 * Backs the account dialog. QML writes the fields through the setters, and submit checks them and
 * awaits the holder's login or registration. It then either emits closeRequested or shows an error
 * and clears busy. setProviders builds the default holder from the registry's AuthNotifier, held
 * as a QPointer so that a notifier deleted mid-flight turns every holder function into a no-op.
 * setHolder replaces the holder wholesale.
 */
#include "authformmodel.h"

#include "common/detach.h"
#include "common/logging.h"
#include "state/appproviders.h"
#include "sync/authnotifier.h"
#include "sync/syncerrors.h"

AuthFormModel::AuthFormModel(QObject *parent)
    : QObject(parent)
{}

AppProviders *AuthFormModel::providers() const
{
    return m_providers;
}

void AuthFormModel::setProviders(AppProviders *providers)
{
    // Setting the same registry again keeps the current holder, including one given through
    // setHolder.
    if (m_providers == providers)
        return;
    m_providers = providers;
    // Starting empty means a null registry, or one without a notifier, clears any earlier holder.
    Holder holder;
    // Without a sync server there is no holder; a submission then fails with the plain message.
    if (QPointer<AuthNotifier> auth = providers ? providers->authNotifier() : nullptr) {
        holder.login = [auth](QString email, QString password) -> QCoro::Task<> {
            // A notifier gone by now ends the call quietly; submitForm then finds neither an
            // exception nor authentication and shows the plain failure message.
            if (!auth)
                co_return;
            QCoro::Task<> login = auth->login(std::move(email), std::move(password));
            co_await std::move(login);
        };
        holder.registerAccount = [auth](QString email, QString fullName, QString password) -> QCoro::Task<> {
            if (!auth)
                co_return;
            QCoro::Task<> registering =
                auth->registerAccount(std::move(email), std::move(fullName), std::move(password));
            co_await std::move(registering);
        };
        holder.authenticated = [auth] { return auth && auth->state() == AuthState::authenticated; };
        holder.error = [auth] { return auth ? auth->errorText() : QString(); };
    }
    m_holder = std::move(holder);
    Q_EMIT providersChanged();
}

void AuthFormModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
}

void AuthFormModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT passwordChanged();
}

void AuthFormModel::setFullName(const QString &fullName)
{
    if (m_fullName == fullName)
        return;
    m_fullName = fullName;
    Q_EMIT fullNameChanged();
}

QString AuthFormModel::title() const
{
    return m_createMode ? QStringLiteral("Create Account") : QStringLiteral("Sign In");
}

QString AuthFormModel::submitText() const
{
    return m_createMode ? QStringLiteral("Register") : QStringLiteral("Sign In");
}

QString AuthFormModel::switchText() const
{
    return m_createMode ? QStringLiteral("Already have an account? Sign in")
                        : QStringLiteral("No account? Create one");
}

void AuthFormModel::switchMode()
{
    // Clearing the error matters because a message such as the missing full name would not apply
    // to the other mode.
    m_createMode = !m_createMode;
    setError({});
    Q_EMIT modeChanged();
}

void AuthFormModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void AuthFormModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void AuthFormModel::submit()
{
    detach(submitForm(), "Submitting the account form", lcUi);
}

QCoro::Task<> AuthFormModel::submitForm()
{
    // The buttons are disabled while busy, but Enter in the password field still reaches here.
    if (m_busy)
        co_return;
    // Trimming lets "  a@b  " pass as "a@b" and makes a field of spaces count as empty.
    const QString email = m_email.trimmed();
    const QString fullName = m_fullName.trimmed();
    // The password goes as typed: spaces may be part of it.
    const QString password = m_password;
    // The checks run in order: in create mode with both email and name empty, the credentials
    // message wins.
    if (email.isEmpty() || password.isEmpty()) {
        setError(QString::fromLatin1(missingCredentials));
        co_return;
    }
    if (m_createMode && fullName.isEmpty()) {
        setError(QString::fromLatin1(missingFullName));
        co_return;
    }
    // Busy is set before the first wait, so a second Enter during it returns at the top.
    setBusy(true);
    setError({});

    // The guard tells whether the form was deleted while suspended at an await.
    QPointer<AuthFormModel> self(this);
    // A copy, so the functions in use stay the same even if setProviders or setHolder runs during
    // the wait.
    const Holder holder = m_holder;
    std::optional<QString> raised;
    try {
        if (m_createMode) {
            // A missing function goes through the same catch path as a failing call.
            if (!holder.registerAccount)
                throw std::runtime_error(failedWithoutReason);
            QCoro::Task<> registering = holder.registerAccount(email, fullName, password);
            co_await std::move(registering);
        } else {
            if (!holder.login)
                throw std::runtime_error(failedWithoutReason);
            QCoro::Task<> login = holder.login(email, password);
            co_await std::move(login);
        }
    } catch (const std::exception &e) {
        // The text is kept and shown only after the form is known to still exist.
        raised = printedError(e);
    }
    // The dialog may have closed, and taken the form with it, during the wait.
    if (!self)
        co_return;
    // Success needs both no exception and the holder reporting signed in; busy stays set as the
    // dialog closes.
    if (!raised && holder.authenticated && holder.authenticated()) {
        Q_EMIT closeRequested();
        co_return;
    }
    if (raised) {
        setError(*raised);
    } else {
        // A call that finished without signing in shows the holder's error, or the plain message
        // when it has none.
        const QString held = holder.error ? holder.error() : QString();
        setError(held.isEmpty() ? QString::fromLatin1(failedWithoutReason) : held);
    }
    setBusy(false);
}
