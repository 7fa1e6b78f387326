// The tests file and the results file in a throw-away configuration folder:
// their format, the legacy migration, unreadable files set aside instead of
// overwritten, atomic writes that replace a planted link, failed saves.

#include <sys/stat.h>
#include <unistd.h>

#include <QTest>

#include "fileio/json_file.h"
#include "fileio/safe_file.h"
#include "fixtures/console_capture.h"
#include "quiz/quiz_store.h"
#include "quiz_test_support.h"
#include "util/program_dir.h"
#include "util/settings.h"

using bc::Json;
using bc::quiz::ResultsMap;
using bc::test::ConsoleCapture;
using bc::test::file_bytes;
using bc::test::folder_entries;
using bc::test::js;
using bc::test::put_file;
using bc::test::TempHome;

namespace {

Json sample_test(const char* id, const char* name) {
    return Json::parse(QByteArray(R"({"id": ")") + id + R"(", "name": ")" + name +
                       R"(", "duration_seconds": 600, "questions": [{"id": 1, "text": "2+2?",
                       "options": ["3", "4", "5", "6"], "correct": 1}], "created": "2026-01-02 03:04"})");
}

const QByteArray VALID_TESTS = R"([{"id": "0a1b2c3d", "name": "Old", "questions": []}])";

// What is planted at a file's name.
enum class Planted { Bytes, LinkToValidFile, Folder, Fifo, Oversized };

}  // namespace

Q_DECLARE_METATYPE(Planted)

class TestQuizStore : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { bc::set_program_dir(program_dir_.path()); }
    void cleanup() { bc::set_program_dir(QString()); }

    void first_start_writes_nothing() {
        TempHome home;
        ConsoleCapture console;
        QVERIFY(bc::quiz::load_tests().empty());
        QVERIFY(bc::quiz::load_results().empty());
        const QString path = home.config_file(bc::TESTS_FILE);
        QCOMPARE(console.lines(), (QStringList{"[DEBUG] Looking for tests at: " + path,
                                               "[DEBUG] No saved tests file found"}));
        // The folder is there for the paths, but holds no file yet.
        QVERIFY(QFileInfo(bc::config_dir()).isDir());
        QCOMPARE(folder_entries(bc::config_dir()), QStringList());
    }

    void tests_file_format() {
        TempHome home;
        ConsoleCapture console;
        const std::vector<Json> tests = {sample_test("ab12cd34", "Café Ünit – Дмитрий ಕನ್ನಡ")};
        QVERIFY(bc::quiz::save_tests(tests).ok());
        const QString path = home.config_file(bc::TESTS_FILE);
        QCOMPARE(console.lines(), QStringList{"[DEBUG] Saved 1 tests to " + path});
        // Indented by 2, fields in their order, non-ASCII as itself.
        QCOMPARE(QString::fromUtf8(file_bytes(path)),
                 QStringLiteral("[\n"
                                "  {\n"
                                "    \"id\": \"ab12cd34\",\n"
                                "    \"name\": \"Café Ünit – Дмитрий ಕನ್ನಡ\",\n"
                                "    \"duration_seconds\": 600,\n"
                                "    \"questions\": [\n"
                                "      {\n"
                                "        \"id\": 1,\n"
                                "        \"text\": \"2+2?\",\n"
                                "        \"options\": [\n"
                                "          \"3\",\n"
                                "          \"4\",\n"
                                "          \"5\",\n"
                                "          \"6\"\n"
                                "        ],\n"
                                "        \"correct\": 1\n"
                                "      }\n"
                                "    ],\n"
                                "    \"created\": \"2026-01-02 03:04\"\n"
                                "  }\n"
                                "]"));
        console.clear();
        QCOMPARE(js(bc::quiz::load_tests()), js(tests));
        QCOMPARE(console.lines(), (QStringList{"[DEBUG] Looking for tests at: " + path,
                                               "[DEBUG] Loaded 1 tests from " + path}));
        // Only the file itself: no temporary file is left behind.
        QCOMPARE(folder_entries(bc::config_dir()), QStringList{"saved_tests.json"});
    }

    void results_file_round_trip() {
        TempHome home;
        ResultsMap results;
        results.entry("zz999999").push_back(Json{{"student_name", "Łukasz"}, {"score", 7.5}});
        results.entry("aa000000").push_back(Json{{"student_name", "Ann"}, {"extra", {1, 2}}});
        results.entry("zz999999").push_back(Json{{"student_name", "Bo"}});
        QVERIFY(bc::quiz::save_results(results).ok());
        const QByteArray text = file_bytes(home.config_file(bc::RESULTS_FILE));
        QVERIFY(text.contains("\"student_name\": \"Łukasz\""));
        QVERIFY(text.startsWith("{\n  \"zz999999\": [\n    {\n"));
        // Ids keep the order in which they were first stored, results their
        // order of arrival, every field its agent gave.
        QCOMPARE(js(bc::quiz::load_results()), js(results));
    }

    void legacy_tests_are_migrated() {
        TempHome home;
        const QString legacy = QDir(program_dir_.path()).filePath("saved_tests.json");
        const QByteArray legacy_text =
            R"([{"id": "11111111", "name": "First"}, {"id": "22222222", "name": "Ünit"}])";
        QVERIFY(put_file(legacy, legacy_text));

        ConsoleCapture console;
        const std::vector<Json> tests = bc::quiz::load_tests();
        QCOMPARE(tests.size(), size_t(2));
        QCOMPARE(js(tests[1]["name"]), js(Json("Ünit")));
        const QString path = home.config_file(bc::TESTS_FILE);
        QCOMPARE(console.lines(), (QStringList{"[DEBUG] Looking for tests at: " + path,
                                               "[DEBUG] Migrated 2 tests from legacy path",
                                               "[DEBUG] Saved 2 tests to " + path}));
        // Saved into the configuration folder at once; the legacy file stays.
        QCOMPARE(js(bc::quiz::read_tests_file(path).value()), js(tests));
        QCOMPARE(file_bytes(legacy), legacy_text);

        // From now on the configuration folder's file is the one read.
        QVERIFY(put_file(legacy, "[]"));
        console.clear();
        QCOMPARE(js(bc::quiz::load_tests()), js(tests));
        QVERIFY(console.contains("[DEBUG] Loaded 2 tests from " + path));
    }

    void unreadable_legacy_file_is_left_alone() {
        TempHome home;
        const QString legacy = QDir(program_dir_.path()).filePath("saved_tests.json");
        QVERIFY(put_file(legacy, "[{broken"));
        ConsoleCapture console;
        QVERIFY(bc::quiz::load_tests().empty());
        QVERIFY(console.contains("[DEBUG] Error loading tests: "));
        QCOMPARE(file_bytes(legacy), QByteArray("[{broken"));
        QCOMPARE(folder_entries(bc::config_dir()), QStringList());
        QCOMPARE(folder_entries(program_dir_.path()), QStringList{"saved_tests.json"});
    }

    void unreadable_tests_file_is_set_aside_data() {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << Planted::Bytes << QByteArray("[{\"id\": ");
        QTest::newRow("empty file") << Planted::Bytes << QByteArray();
        QTest::newRow("object, not a list") << Planted::Bytes << QByteArray(R"({"id": "x"})");
        QTest::newRow("entry not a test") << Planted::Bytes << QByteArray(R"([{"id": "x"}, 3])");
        QTest::newRow("invalid UTF-8")
            << Planted::Bytes << QByteArray("[{\"name\": \"\xC3\x28\"}]");
        QTest::newRow("nested too deep")
            << Planted::Bytes << QByteArray(65, '[') + QByteArray(65, ']');
        QTest::newRow("link to a valid file") << Planted::LinkToValidFile << QByteArray();
        QTest::newRow("folder") << Planted::Folder << QByteArray();
        QTest::newRow("FIFO") << Planted::Fifo << QByteArray();
        QTest::newRow("over the size cap") << Planted::Oversized << QByteArray();
    }
    void unreadable_tests_file_is_set_aside() {
        QFETCH(Planted, planted);
        QFETCH(QByteArray, bytes);
        TempHome home;
        const QString path = bc::quiz::tests_file_path();
        const QString elsewhere = QDir(home.path()).filePath("elsewhere.json");
        plant(planted, path, bytes, elsewhere);

        ConsoleCapture console;
        QVERIFY(bc::quiz::load_tests().empty());
        QVERIFY(console.contains("[DEBUG] Error loading tests: "));
        const QStringList aside =
            console.starting_with("[Warning] Unreadable file " + path + " set aside as ");
        QCOMPARE(aside.size(), 1);
        const QString moved = aside[0].mid(aside[0].indexOf(" as ") + 4);
        QVERIFY(moved.startsWith(path + ".unreadable-"));

        // What was there is kept under the new name, untouched.
        QVERIFY(!bc::path_entry_exists(path));
        check_kept(planted, moved, bytes, elsewhere);

        // The next save writes a new regular file and keeps the old one aside.
        QVERIFY(bc::quiz::save_tests({sample_test("ab12cd34", "New")}).ok());
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        QCOMPARE(bc::quiz::read_tests_file(path).value().size(), size_t(1));
        check_kept(planted, moved, bytes, elsewhere);
    }

    void unreadable_results_file_is_set_aside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{\"t1\": [");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("value not a list") << QByteArray(R"({"t1": {"score": 1}})");
        QTest::newRow("result not an object") << QByteArray(R"({"t1": [{"score": 1}, "x"]})");
    }
    void unreadable_results_file_is_set_aside() {
        QFETCH(QByteArray, bytes);
        TempHome home;
        const QString path = bc::quiz::results_file_path();
        QVERIFY(put_file(path, bytes));
        ConsoleCapture console;
        QVERIFY(bc::quiz::load_results().empty());
        QVERIFY(console.contains("[DEBUG] Error loading test results: "));
        const QStringList aside = console.starting_with("[Warning] Unreadable file " + path);
        QCOMPARE(aside.size(), 1);
        const QString moved = aside[0].mid(aside[0].indexOf(" as ") + 4);
        QCOMPARE(file_bytes(moved), bytes);

        ResultsMap results;
        results.entry("t1").push_back(Json{{"score", 2}});
        QVERIFY(bc::quiz::save_results(results).ok());
        QCOMPARE(js(bc::quiz::load_results()), js(results));
        QCOMPARE(file_bytes(moved), bytes);
    }

    void set_aside_names_do_not_collide() {
        TempHome home;
        const QString path = bc::quiz::tests_file_path();
        QStringList moved;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(put_file(path, QByteArray("broken ") + QByteArray::number(i)));
            bc::Result<QString> aside = bc::set_file_aside(path);
            QVERIFY2(aside.ok(), qPrintable(aside.error()));
            moved << aside.value();
        }
        moved.removeDuplicates();
        QCOMPARE(moved.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(file_bytes(moved[i]), QByteArray("broken ") + QByteArray::number(i));
    }

    void write_replaces_a_planted_link() {
        TempHome home;
        const QString path = bc::quiz::tests_file_path();
        const QString target = QDir(home.path()).filePath("victim.txt");
        QVERIFY(put_file(target, "precious"));
        QVERIFY(QFile::link(target, path));
        QVERIFY(bc::write_file_atomically(path, "new content").ok());
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(file_bytes(path), QByteArray("new content"));
        QCOMPARE(file_bytes(target), QByteArray("precious"));
    }

    void write_is_a_rename_of_a_complete_file() {
        TempHome home;
        const QString path = bc::quiz::tests_file_path();
        QVERIFY(bc::write_file_atomically(path, "first").ok());
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        // A reader that opened the old file keeps reading the old content.
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QVERIFY(bc::write_file_atomically(path, "second, longer").ok());
        QCOMPARE(reader.readAll(), QByteArray("first"));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QVERIFY(before.st_ino != after.st_ino);
        QCOMPARE(file_bytes(path), QByteArray("second, longer"));
        QCOMPARE(folder_entries(bc::config_dir()), QStringList{"saved_tests.json"});
    }

    void failed_writes_are_reported() {
        TempHome home;
        // A folder at the name: the rename fails, the folder stays, no
        // temporary file is left.
        const QString path = bc::quiz::tests_file_path();
        QVERIFY(QDir().mkpath(path));
        const bc::Result<void> over_folder = bc::write_file_atomically(path, "x");
        QVERIFY(!over_folder);
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(folder_entries(bc::config_dir()), QStringList{"saved_tests.json"});

        const bc::Result<void> no_folder =
            bc::write_file_atomically(QDir(home.path()).filePath("missing/x.json"), "x");
        QVERIFY(!no_folder);
        QVERIFY(!no_folder.error().isEmpty());
    }

    void failed_saves_return_their_failure() {
        TempHome home;
        // The configuration folder cannot be made: a file holds its name.
        QVERIFY(put_file(bc::config_dir(), "not a folder"));
        ConsoleCapture console;
        const bc::Result<void> tests = bc::quiz::save_tests({sample_test("ab12cd34", "T")});
        QVERIFY(!tests);
        QVERIFY(console.contains("[DEBUG] Error saving tests: "));
        QVERIFY(!console.contains("[DEBUG] Saved"));
        ResultsMap results;
        results.entry("t").push_back(Json{{"score", 1}});
        const bc::Result<void> saved = bc::quiz::save_results(results);
        QVERIFY(!saved);
        QVERIFY(console.contains("[DEBUG] Error saving test results: "));
        QCOMPARE(file_bytes(bc::config_dir()), QByteArray("not a folder"));
    }

    void json_depth_bound() {
        const auto nested = [](int levels) {
            return QByteArray(levels, '[') + QByteArray(levels, ']');
        };
        QVERIFY(bc::parse_json_bounded(nested(64)).ok());
        QVERIFY(!bc::parse_json_bounded(nested(65)).ok());
        QVERIFY(!bc::parse_json_bounded(nested(100000)).ok());
        QVERIFY(bc::parse_json_bounded(R"({"a": {"b": [1, {"c": []}]}})", 5).ok());
        QVERIFY(!bc::parse_json_bounded(R"({"a": {"b": [1, {"c": []}]}})", 4).ok());
        QVERIFY(bc::parse_json_bounded(nested(65)).error().contains("nested too deeply"));
        QVERIFY(bc::parse_json_bounded("\xEF\xBB\xBF[1]").ok());
    }

    void read_size_cap() {
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QVERIFY(put_file(path, QByteArray(10, 'x')));
        QVERIFY(bc::read_regular_file(path, 10).ok());
        QVERIFY(!bc::read_regular_file(path, 9).ok());
    }

  private:
    static void plant(Planted planted, const QString& path, const QByteArray& bytes,
                      const QString& elsewhere) {
        switch (planted) {
            case Planted::Bytes:
                QVERIFY(put_file(path, bytes));
                break;
            case Planted::LinkToValidFile:
                QVERIFY(put_file(elsewhere, VALID_TESTS));
                QVERIFY(QFile::link(elsewhere, path));
                break;
            case Planted::Folder:
                QVERIFY(QDir().mkpath(path));
                QVERIFY(put_file(QDir(path).filePath("inside"), "kept"));
                break;
            case Planted::Fifo:
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                break;
            case Planted::Oversized: {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                QVERIFY(f.resize(bc::quiz::MAX_QUIZ_FILE_BYTES + 1));
                break;
            }
        }
    }

    static void check_kept(Planted planted, const QString& moved, const QByteArray& bytes,
                           const QString& elsewhere) {
        const QFileInfo info(moved);
        switch (planted) {
            case Planted::Bytes:
                QCOMPARE(file_bytes(moved), bytes);
                break;
            case Planted::LinkToValidFile:
                QVERIFY(info.isSymLink());
                QCOMPARE(info.symLinkTarget(), elsewhere);
                QCOMPARE(file_bytes(elsewhere), VALID_TESTS);
                break;
            case Planted::Folder:
                QCOMPARE(file_bytes(QDir(moved).filePath("inside")), QByteArray("kept"));
                break;
            case Planted::Fifo:
                QVERIFY(!info.isFile() && bc::path_entry_exists(moved));
                break;
            case Planted::Oversized:
                QCOMPARE(info.size(), bc::quiz::MAX_QUIZ_FILE_BYTES + 1);
                break;
        }
    }

    QTemporaryDir program_dir_;
};

QTEST_GUILESS_MAIN(TestQuizStore)
#include "test_quiz_store.moc"
