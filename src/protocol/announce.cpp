#include "protocol/announce.h"

#include <QStringDecoder>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/json_field.h"
#include "protocol/json_parse.h"
#include "protocol/key_fingerprint.h"
#include "protocol/ports.h"

namespace bc {
namespace {

// An agent on this machine sends from here; its "ip" names the machine.
constexpr const char* kLocalSource = "127.0.0.1";

AnnounceResult error(QString text) {
    AnnounceResult r;
    r.kind = AnnounceResult::Kind::Error;
    r.error = std::move(text);
    return r;
}

// nlohmann's messages begin with "[json.exception.parse_error.101] ".
QString parse_error_text(const char* what) {
    std::string_view text(what);
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A value as the console line shows it: a text as it is, anything else as
// its compact JSON text. The depth bound of the parse keeps dump() shallow.
QString shown(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString wrong_kind(const char* name, const char* expected, const Json& value) {
    return QStringLiteral("\"%1\" must be %2, not %3")
        .arg(QLatin1String(name), QLatin1String(expected), QLatin1String(value.type_name()));
}

// A port field: a whole number from 1 to 65535; else `wrong` says why.
int read_port(const Json& value, const char* name, QString& wrong) {
    if (!value.is_number_integer()) {
        wrong = wrong_kind(name, "a whole number", value);
        return 0;
    }
    // The parser gives non-negative numbers as unsigned, negative ones as signed.
    const bool in_range = value.is_number_unsigned() && value.get<std::uint64_t>() >= 1 &&
                          value.get<std::uint64_t>() <= 65535;
    if (!in_range) {
        wrong = QStringLiteral("\"%1\" must be from 1 to 65535, not %2")
                    .arg(QLatin1String(name), QString::fromStdString(value.dump()));
        return 0;
    }
    return static_cast<int>(value.get<std::uint64_t>());
}

}  // namespace

std::string announce_datagram(const std::string& ip, int port, const std::string& hostname,
                              const std::string& key, int tls_port) {
    std::string name = hostname;
    for (;;) {
        Json d{{"type", ANNOUNCE_TYPE}, {"ip", ip}, {"port", port}, {"hostname", name}};
        if (!key.empty()) {
            d["tls_port"] = tls_port > 0 ? tls_port : port;
            d["key"] = key;
        }
        std::string text = d.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (text.size() <= MAX_ANNOUNCE_BYTES || name.empty()) return text;
        name.resize(name.size() > 64 ? name.size() - 64 : 0);
    }
}

AnnounceResult oversized_announce() {
    return error(QStringLiteral("datagram longer than %1 bytes").arg(MAX_ANNOUNCE_BYTES));
}

QString Announce::key() const { return host + QLatin1Char(':') + QString::number(port); }

AnnounceResult parse_announce(const QByteArray& bytes, const QString& source) {
    if (static_cast<std::size_t>(bytes.size()) > MAX_ANNOUNCE_BYTES) return oversized_announce();

    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(bytes);
    if (utf8.hasError()) return error(QStringLiteral("datagram is not UTF-8 text"));

    ParsedJson parsed =
        parse_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                   MAX_ANNOUNCE_BYTES);
    if (parsed.status == ParsedJson::Status::Invalid)
        return error(QStringLiteral("datagram is not JSON: ") +
                     parse_error_text(parsed.message.c_str()));
    if (!parsed) return error(QString::fromStdString(parsed.error_for("datagram")));
    const Json& data = parsed.value;
    if (!data.is_object())
        return error(QStringLiteral("datagram is a JSON %1, not an object")
                         .arg(QLatin1String(data.type_name())));

    const auto type = data.find("type");
    if (type == data.end() || !type->is_string() || type->get<std::string>() != ANNOUNCE_TYPE)
        return {};  // another kind of datagram: not ours to judge

    Announce a;
    a.source = source;

    const bool local = source == QLatin1String(kLocalSource);
    a.announced = source;
    if (const auto ip = data.find("ip"); ip != data.end()) {
        const bool is_text = ip->is_string();
        a.announced = shown(*ip);
        // Only an agent on this machine is found under its "ip".
        if (local && !is_text) return error(wrong_kind("ip", "a text", *ip));
        if (local && a.announced.isEmpty()) return error(QStringLiteral("\"ip\" is empty"));
    }

    a.port = DEFAULT_PORT;
    if (const auto port = data.find("port"); port != data.end()) {
        QString wrong;
        a.port = read_port(*port, "port", wrong);
        if (!wrong.isEmpty()) return error(wrong);
    }

    if (const auto key = data.find("key"); key != data.end()) {
        if (!key->is_string()) return error(wrong_kind("key", "a text", *key));
        if (!protocol::is_key_fingerprint(key->get_ref<const std::string&>()))
            return error(QStringLiteral("\"key\" is not a key's fingerprint"));
        a.fingerprint = QString::fromStdString(key->get<std::string>());
        a.tls_port = a.port;
        if (const auto tls = data.find("tls_port"); tls != data.end()) {
            QString wrong;
            a.tls_port = read_port(*tls, "tls_port", wrong);
            if (!wrong.isEmpty()) return error(wrong);
        }
    }

    a.name = QStringLiteral("Unknown");
    if (const auto name = data.find("hostname"); name != data.end()) a.name = shown(*name);

    a.host = local ? a.announced : source;

    AnnounceResult r;
    r.kind = AnnounceResult::Kind::Announce;
    r.announce = std::move(a);
    return r;
}

}  // namespace bc
