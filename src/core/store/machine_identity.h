#pragma once
// What binds a login session to this machine: its network name, the name
// the operating system reports itself by, and one interface's hardware
// (MAC) address, hashed into the machine fingerprint.
//
// Which interface: sessions survive a restart only if every start picks the
// same one, so the choice depends on nothing that changes between starts
// (not the link state, not the order the system lists interfaces in):
//   1. candidates are the interfaces that are not loopback and have a 48-bit
//      hardware address other than 00:00:00:00:00:00, taken in name order;
//   2. the first candidate with a universally administered unicast address
//      (a vendor-assigned adapter address) wins; bridges, containers' veth
//      pairs and VPN taps carry locally administered, often random,
//      addresses and count only when nothing else exists;
//   3. otherwise the first candidate of any kind;
//   4. with no candidate at all, a stand-in derived from the system's machine
//      id (the first 48 bits of its SHA-256, marked locally administered);
//   5. and when the system has no machine id either, 0.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace bc {

struct MachineIdentity {
    QString hostname;
    QString os_name;  // "Linux", "Windows", "Darwin", ...
    std::uint64_t hardware_address = 0;
};

using MachineIdentitySource = std::function<MachineIdentity()>;

// One network interface as the selection rule sees it.
struct InterfaceInfo {
    QString name;
    QString hardware_address;  // "aa:bb:cc:dd:ee:ff" as the system reports it
    bool loopback = false;
};

// This machine, read anew on every call.
MachineIdentity current_machine_identity();

// The selection rule above, on a given list of interfaces and machine id.
std::uint64_t choose_hardware_address(std::vector<InterfaceInfo> interfaces,
                                      const QByteArray& machine_id);

// "aa:bb:cc:dd:ee:ff" (or "-" separated) as a number, the first byte most
// significant; nullopt for anything but six hex byte pairs.
std::optional<std::uint64_t> parse_hardware_address(const QString& text);

// SHA-256, as 64 lowercase hex characters, of "{hostname}|{os_name}|{mac}"
// (UTF-8) with the address as an unsigned decimal number.
QString machine_fingerprint(const MachineIdentity& identity);

}  // namespace bc
