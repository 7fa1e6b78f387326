#include "store/credential_store.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>

namespace bc {
namespace {

// Runs the job to its end; false when there is no application to run it in.
bool run_to_end(QKeychain::Job& job) {
    if (!QCoreApplication::instance()) return false;
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return true;
}

QString describe(const QKeychain::Job& job) {
    switch (job.error()) {
        case QKeychain::NoBackendAvailable:
            return QStringLiteral("the credential store is unavailable (%1)")
                .arg(job.errorString());
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return QStringLiteral("the credential store denied access (%1)").arg(job.errorString());
        default:
            return QStringLiteral("the credential store cannot be used (%1)")
                .arg(job.errorString());
    }
}

const Failure no_application{QStringLiteral("the credential store needs a running application")};

}  // namespace

CredentialStore::CredentialStore(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key)) {}

Result<std::optional<QString>> CredentialStore::read() const {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key_);
    if (!run_to_end(job)) return no_application;
    if (job.error() == QKeychain::EntryNotFound) return std::optional<QString>();
    if (job.error() != QKeychain::NoError) return Failure{describe(job)};
    return std::optional<QString>(job.textData());
}

Result<void> CredentialStore::write(const QString& secret) const {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key_);
    job.setTextData(secret);
    if (!run_to_end(job)) return no_application;
    if (job.error() != QKeychain::NoError) return Failure{describe(job)};
    return {};
}

Result<void> CredentialStore::remove() const {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key_);
    if (!run_to_end(job)) return no_application;
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        return Failure{describe(job)};
    }
    return {};
}

}  // namespace bc
