#include "store/session_manager.h"

#include <QCryptographicHash>
#include <QFile>
#include <cmath>
#include <ctime>
#include <string>

#include "auth/base64.h"
#include "auth/secure_random.h"
#include "protocol/json_field.h"
#include "protocol/json_parse.h"
#include "store/secret_file.h"
#include "util/config_dir.h"
#include "util/console.h"
#include "util/printable.h"

namespace bc {
namespace {

constexpr int TOKEN_BYTES = 32;

// No more than the record's few fields ever need.
constexpr std::size_t MAX_RECORD_BYTES = 64 * 1024;

Result<Json> parse_record(const QByteArray& plaintext) {
    ParsedJson parsed = parse_json(
        std::string_view(plaintext.constData(), static_cast<std::size_t>(plaintext.size())),
        MAX_RECORD_BYTES);
    if (parsed.status == ParsedJson::Status::Invalid)
        return Failure{QStringLiteral("the session is not JSON")};
    if (!parsed) return Failure{QString::fromStdString(parsed.error_for("the session"))};
    if (!parsed.value.is_object())
        return Failure{QStringLiteral("the session is not a JSON object")};
    return std::move(parsed.value);
}

// The field's value, or a failure naming the missing or mistyped field.
Result<Json> required_field(const Json& record, const char* name, Json::value_t kind) {
    const auto it = record.find(name);
    if (it == record.end()) return Failure{QStringLiteral("missing field '%1'").arg(name)};
    const bool fits = kind == Json::value_t::number_float ? it->is_number() : it->type() == kind;
    if (!fits) return Failure{QStringLiteral("field '%1' has the wrong type").arg(name)};
    return *it;
}

}  // namespace

QString format_ctime(double unix_time) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = static_cast<std::time_t>(std::floor(unix_time));
    std::tm local{};
#ifdef Q_OS_WIN
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return QString::asprintf("%s %s %2d %02d:%02d:%02d %d", days[local.tm_wday % 7],
                             months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, local.tm_year + 1900);
}

SessionManager::SessionManager(const QString& session_file, double timeout_hours, Clock clock,
                               MachineIdentitySource machine)
    : session_file_(config_path(session_file)),
      timeout_(timeout_hours * 3600.0),
      clock_(std::move(clock)),
      machine_(std::move(machine)) {
    // A folder that cannot be made shows up as the failure to write.
    ensure_config_dir();
}

double SessionManager::current_time() const { return now(clock_); }

QString SessionManager::get_device_fingerprint() const {
    return machine_fingerprint(machine_ ? machine_() : current_machine_identity());
}

Result<const Fernet*> SessionManager::cipher() {
    if (!cipher_) {
        const QByteArray key =
            QCryptographicHash::hash(get_device_fingerprint().toUtf8(), QCryptographicHash::Sha256);
        Result<Fernet> made = Fernet::from_raw_key(key);
        if (!made) return Failure{made.error()};
        cipher_.emplace(std::move(made).value());
    }
    return &*cipher_;
}

Result<QString> SessionManager::create_session(bool remember_device) {
    const QByteArray random = random_bytes(TOKEN_BYTES);
    if (random.isEmpty()) return Failure{QStringLiteral("the random source failed")};
    const QString token = QString::fromLatin1(base64url_encode_unpadded(random));

    const double created = current_time();
    const double expires = created + (remember_device ? REMEMBER_DEVICE_SECONDS : timeout_);
    Json record;
    record["token"] = token.toStdString();
    record["created_at"] = created;
    record["expires_at"] = expires;
    record["device_fingerprint"] = get_device_fingerprint().toStdString();
    record["remember_device"] = remember_device;
    const std::string text = record.dump();

    Result<const Fernet*> fernet = cipher();
    if (!fernet) return Failure{fernet.error()};
    Result<QByteArray> sealed = fernet.value()->encrypt(QByteArray::fromStdString(text));
    if (!sealed) return Failure{sealed.error()};
    if (Result<void> written = write_secret_file(session_file_, sealed.value()); !written) {
        return Failure{written.error()};
    }

    token_ = token;
    expiry_ = expires;
    console_line(
        QStringLiteral("[Session] Created session, expires at %1").arg(format_ctime(expires)));
    return token;
}

QString SessionManager::load_session() {
    if (!QFile::exists(session_file_)) {
        console_line(std::string_view("[Session] No existing session found"));
        return {};
    }
    const auto fail = [this](const QString& error) {
        console_line(QStringLiteral("[Session] Error loading session: %1").arg(printable(error)));
        invalidate();
        return QString();
    };

    Result<QByteArray> sealed = read_secret_file(session_file_);
    if (!sealed) return fail(sealed.error());
    Result<const Fernet*> fernet = cipher();
    if (!fernet) return fail(fernet.error());
    Result<QByteArray> plaintext = fernet.value()->decrypt(sealed.value());
    if (!plaintext) return fail(plaintext.error());
    Result<Json> record = parse_record(plaintext.value());
    if (!record) return fail(record.error());

    Result<Json> fingerprint =
        required_field(record.value(), "device_fingerprint", Json::value_t::string);
    if (!fingerprint) return fail(fingerprint.error());
    if (QString::fromStdString(fingerprint.value().get<std::string>()) !=
        get_device_fingerprint()) {
        console_line(std::string_view("[Session] Device fingerprint mismatch - session invalid"));
        invalidate();
        return {};
    }

    Result<Json> expires =
        required_field(record.value(), "expires_at", Json::value_t::number_float);
    if (!expires) return fail(expires.error());
    const double expiry = expires.value().get<double>();
    const double now_s = current_time();
    if (now_s > expiry) {
        console_line(std::string_view("[Session] Session expired"));
        invalidate();
        return {};
    }

    Result<Json> token = required_field(record.value(), "token", Json::value_t::string);
    if (!token) return fail(token.error());
    const QString token_text = QString::fromStdString(token.value().get<std::string>());
    if (token_text.isEmpty()) return fail(QStringLiteral("empty token"));

    token_ = token_text;
    expiry_ = expiry;
    console_line(QStringLiteral("[Session] Session valid, expires in %1 hours")
                     .arg(QString::number((expiry - now_s) / 3600.0, 'f', 1)));
    return token_;
}

bool SessionManager::is_valid() const {
    if (token_.isEmpty() || !expiry_) return false;
    return current_time() < *expiry_;
}

double SessionManager::get_time_remaining() const {
    if (!is_valid()) return 0.0;
    return (*expiry_ - current_time()) / 3600.0;
}

void SessionManager::invalidate() {
    token_.clear();
    expiry_.reset();
    QFile file(session_file_);
    if (!file.exists()) return;
    if (file.remove()) {
        console_line(std::string_view("[Session] Session invalidated"));
    } else {
        console_line(
            QStringLiteral("[Session] Error removing session file: %1").arg(file.errorString()));
    }
}

}  // namespace bc
