#include "auth/secure_random.h"

#include <openssl/rand.h>

#include <limits>

namespace bc {

QByteArray random_bytes(qsizetype n) {
    if (n <= 0 || n > std::numeric_limits<int>::max()) return {};
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        return {};
    }
    return out;
}

}  // namespace bc
