// The tests file and the results file as the console reads them (first input
// byte: odd the results file, even the tests file). Reading never throws,
// and what it accepts is written back in the file format and reads back the
// same.

#include <QFile>
#include <cstdlib>

#include "fuzz_home.h"
#include "quiz/quiz_store.h"
#include "util/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bc::fuzz::use_private_home();
    if (size == 0) return 0;
    const bool results = data[0] & 1;
    const char* name = results ? bc::RESULTS_FILE : bc::TESTS_FILE;
    bc::fuzz::write_config_file(name, bc::fuzz::bytes(data + 1, size - 1));
    const QString path = bc::config_path(QString::fromLatin1(name));
    if (results) {
        bc::Result<bc::quiz::ResultsMap> read = bc::quiz::read_results_file(path);
        if (read) {
            if (!bc::quiz::write_results_file(path, read.value())) std::abort();
            bc::Result<bc::quiz::ResultsMap> again = bc::quiz::read_results_file(path);
            if (!again || again.value() != read.value()) std::abort();
        }
    } else {
        bc::Result<std::vector<bc::Json>> read = bc::quiz::read_tests_file(path);
        if (read) {
            if (!bc::quiz::write_tests_file(path, read.value())) std::abort();
            bc::Result<std::vector<bc::Json>> again = bc::quiz::read_tests_file(path);
            if (!again || again.value() != read.value()) std::abort();
        }
    }
    QFile::remove(path);
    return 0;
}
