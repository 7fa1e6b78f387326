#include "util/settings.h"

namespace bc {

QString update_page_url() {
    QString site = qEnvironmentVariable("BRINDLECOVE_UPDATE_SITE");
    if (site.isEmpty()) site = QString::fromLatin1(DEFAULT_UPDATE_SITE);
    while (site.endsWith(QLatin1Char('/'))) site.chop(1);
    return site + QStringLiteral("/version/1.0/");
}

QString discovery_address() { return qEnvironmentVariable(DISCOVERY_ADDRESS_ENV).trimmed(); }

}  // namespace bc
