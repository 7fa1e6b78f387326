#include "store/machine_identity.h"

#include <QCryptographicHash>
#include <QNetworkInterface>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/utsname.h>
#endif

namespace bc {
namespace {

constexpr std::uint64_t LOCALLY_ADMINISTERED = std::uint64_t{0x02} << 40;
constexpr std::uint64_t MULTICAST = std::uint64_t{0x01} << 40;
constexpr std::uint64_t ADDRESS_MASK = (std::uint64_t{1} << 48) - 1;

QString os_name() {
#ifdef Q_OS_WIN
    return QStringLiteral("Windows");
#else
    struct utsname names {};
    if (uname(&names) == 0) return QString::fromLocal8Bit(names.sysname);
    return QSysInfo::kernelType();
#endif
}

std::uint64_t stand_in_address(const QByteArray& machine_id) {
    if (machine_id.isEmpty()) return 0;
    const QByteArray digest = QCryptographicHash::hash(machine_id, QCryptographicHash::Sha256);
    std::uint64_t value = 0;
    for (int i = 0; i < 6; ++i) value = (value << 8) | static_cast<unsigned char>(digest[i]);
    return (value | LOCALLY_ADMINISTERED) & ~MULTICAST;
}

}  // namespace

std::optional<std::uint64_t> parse_hardware_address(const QString& text) {
    const QStringList parts = text.split(text.contains(u'-') ? u'-' : u':');
    if (parts.size() != 6) return std::nullopt;
    std::uint64_t value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        if (!ok || part.size() != 2 || byte > 0xff) return std::nullopt;
        value = (value << 8) | byte;
    }
    return value;
}

std::uint64_t choose_hardware_address(std::vector<InterfaceInfo> interfaces,
                                      const QByteArray& machine_id) {
    std::sort(interfaces.begin(), interfaces.end(),
              [](const InterfaceInfo& a, const InterfaceInfo& b) { return a.name < b.name; });
    std::optional<std::uint64_t> first_any;
    for (const InterfaceInfo& info : interfaces) {
        if (info.loopback) continue;
        const std::optional<std::uint64_t> address = parse_hardware_address(info.hardware_address);
        if (!address || *address == 0) continue;
        if ((*address & (LOCALLY_ADMINISTERED | MULTICAST)) == 0) return *address;
        if (!first_any) first_any = *address;
    }
    if (first_any) return *first_any;
    return stand_in_address(machine_id) & ADDRESS_MASK;
}

MachineIdentity current_machine_identity() {
    std::vector<InterfaceInfo> interfaces;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        interfaces.push_back({iface.name(), iface.hardwareAddress(),
                              iface.flags().testFlag(QNetworkInterface::IsLoopBack) ||
                                  iface.type() == QNetworkInterface::Loopback});
    }
    return {QSysInfo::machineHostName(), os_name(),
            choose_hardware_address(std::move(interfaces), QSysInfo::machineUniqueId())};
}

QString machine_fingerprint(const MachineIdentity& identity) {
    const QString text = identity.hostname + u'|' + identity.os_name + u'|' +
                         QString::number(identity.hardware_address);
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace bc
