#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

#include <functional>
#include <optional>

class AppProviders;

Q_MOC_INCLUDE("state/appproviders.h")

// The account dialog's form: sign in or create an account. Checks the fields in a fixed order, hands
// them to the sign-in holder, and asks for the dialog to close once signed in; every failure leaves
// the form open with an error text.
class AuthFormModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString fullName READ fullName WRITE setFullName NOTIFY fullNameChanged)
    Q_PROPERTY(bool createMode READ createMode NOTIFY modeChanged)
    Q_PROPERTY(QString title READ title NOTIFY modeChanged)
    Q_PROPERTY(QString submitText READ submitText NOTIFY modeChanged)
    Q_PROPERTY(QString switchText READ switchText NOTIFY modeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static constexpr const char *missingCredentials = "Email and password are required";
    static constexpr const char *missingFullName = "Full name is required";
    static constexpr const char *failedWithoutReason = "Authentication failed";

    // How the form reaches the sign-in holder: the registry's AuthNotifier by default.
    struct Holder {
        std::function<QCoro::Task<>(QString email, QString password)> login;
        std::function<QCoro::Task<>(QString email, QString fullName, QString password)> registerAccount;
        std::function<bool()> authenticated;
        std::function<QString()> error; // empty when the holder has none
    };

    explicit AuthFormModel(QObject *parent = nullptr);

    [[nodiscard]] AppProviders *providers() const;
    void setProviders(AppProviders *providers);
    void setHolder(Holder holder) { m_holder = std::move(holder); }

    [[nodiscard]] QString email() const { return m_email; }
    void setEmail(const QString &email);
    [[nodiscard]] QString password() const { return m_password; }
    void setPassword(const QString &password);
    [[nodiscard]] QString fullName() const { return m_fullName; }
    void setFullName(const QString &fullName);

    [[nodiscard]] bool createMode() const { return m_createMode; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString submitText() const;
    [[nodiscard]] QString switchText() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString error() const { return m_error; }

    // Starts a submission (nothing while one is under way) and returns at once.
    Q_INVOKABLE void submit();
    // The same, for callers that wait for the outcome.
    QCoro::Task<> submitForm();
    // Between signing in and creating an account; the fields keep what was typed.
    Q_INVOKABLE void switchMode();

Q_SIGNALS:
    void providersChanged();
    void emailChanged();
    void passwordChanged();
    void fullNameChanged();
    void modeChanged();
    void busyChanged();
    void errorChanged();
    // Signed in: the dialog closes, if it is still open.
    void closeRequested();

private:
    void setBusy(bool busy);
    void setError(const QString &error);

    QPointer<AppProviders> m_providers;
    Holder m_holder;
    QString m_email;
    QString m_password;
    QString m_fullName;
    bool m_createMode = false;
    bool m_busy = false;
    QString m_error;
};
