// Costs of the access gates' slow steps, run on the UI thread at login:
//   - bcrypt-pbkdf, 100 rounds, 32-byte key: every 2FA file load and check;
//   - a bcrypt check at cost 12: every admin password check.
// Each is measured for our code (Botan, libxcrypt) and, in the same run, for
// the reference C implementations (OpenBSD's bcrypt_pbkdf and bcrypt as
// wrapped by python3-bcrypt): a python3 child times a batch of calls itself,
// so its start-up is not counted, and reports the time per call.
//
//   bench_auth [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "auth/bcrypt.h"
#include "auth/bcrypt_pbkdf.h"

namespace {

const QByteArray PASSPHRASE = "a pass phrase of an installation";
const QByteArray PASSWORD = "correct horse battery";

void BM_BcryptPbkdf100(benchmark::State& state) {
    const QByteArray salt = bc::bcrypt_gensalt().value();
    for (auto _ : state) {
        bc::Result<QByteArray> key = bc::bcrypt_pbkdf(PASSPHRASE, salt, 100, 32);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_BcryptPbkdf100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BcryptCheckCost12(benchmark::State& state) {
    const QByteArray hash = bc::bcrypt_hash_new(PASSWORD, 12).value();
    for (auto _ : state) {
        bc::Result<bool> ok = bc::bcrypt_check(PASSWORD, hash);
        if (!ok.ok() || !ok.value()) state.SkipWithError("check failed");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_BcryptCheckCost12)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference side: seconds per call of `kind` over `calls` calls, or a
// negative value when python3-bcrypt cannot be run.
constexpr const char* REFERENCE_SCRIPT = R"PY(
import sys, time
import bcrypt
kind, calls = sys.argv[1], int(sys.argv[2])
if kind == "kdf":
    salt = bcrypt.gensalt(12)
    call = lambda: bcrypt.kdf(b"a pass phrase of an installation", salt, 32, 100)
else:
    hashed = bcrypt.hashpw(b"correct horse battery", bcrypt.gensalt(12))
    call = lambda: bcrypt.checkpw(b"correct horse battery", hashed)
call()
start = time.perf_counter()
for _ in range(calls):
    call()
print((time.perf_counter() - start) / calls)
)PY";

double reference_seconds_per_call(const char* kind, int calls) {
    // Appended piece by piece: GCC 12 warns of a bounds overflow that is not
    // there (-Warray-bounds) in the inlined chain of operator+ on temporaries.
    std::string command = "/usr/bin/python3 -c '";
    command += REFERENCE_SCRIPT;
    command += "' ";
    command += kind;
    command += " ";
    command += std::to_string(calls);
    command += " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return -1;
    std::array<char, 64> line{};
    if (!std::fgets(line.data(), static_cast<int>(line.size()), pipe.get())) return -1;
    return std::atof(line.data());
}

void reference(benchmark::State& state, const char* kind) {
    for (auto _ : state) {
        const double per_call = reference_seconds_per_call(kind, 8);
        if (per_call <= 0) {
            state.SkipWithError("python3-bcrypt (the reference) is not available");
            break;
        }
        state.SetIterationTime(per_call);
    }
}

void BM_Reference_PythonBcrypt_Kdf100(benchmark::State& state) { reference(state, "kdf"); }
BENCHMARK(BM_Reference_PythonBcrypt_Kdf100)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_Reference_PythonBcrypt_CheckCost12(benchmark::State& state) { reference(state, "check"); }
BENCHMARK(BM_Reference_PythonBcrypt_CheckCost12)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
