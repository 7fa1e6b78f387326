#include "protocol/system.h"

namespace bc::protocol::system {

Json LiveReply::to_json() const {
    return Json{{"success", true},
                {"cpu_percent", sample.cpu},
                {"memory_percent", sample.memory},
                {"disk_percent", sample.disk}};
}

Json InfoReply::to_json() const {
    return Json{{"success", true},
                {"hostname", hostname},
                {"os", os},
                {"kernel", kernel},
                {"uptime", uptime},
                {"uptime_seconds", uptime_seconds},
                {"cpu", {{"percent", cpu.percent}, {"count", cpu.count}, {"model", cpu.model}}},
                {"memory",
                 {{"percent", memory.percent},
                  {"total", memory.total},
                  {"used", memory.used},
                  {"available", memory.available}}},
                {"disk",
                 {{"percent", disk.percent},
                  {"path", disk.path},
                  {"total", disk.total},
                  {"used", disk.used},
                  {"free", disk.free}}}};
}

}  // namespace bc::protocol::system
