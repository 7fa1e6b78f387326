// The Files tab's pure rules: joining, parents in both path styles, renamed
// paths, the size format and the cells of a listing row.

#include <QTest>

#include "util/file_item.h"
#include "util/remote_paths.h"

using bc::PathStyle;

Q_DECLARE_METATYPE(bc::PathStyle)

class TestRemotePaths : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void join_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root") << "/"
                              << "docs"
                              << "/docs";
        QTest::newRow("trailing slash") << "/srv/"
                                        << "docs"
                                        << "/srv/docs";
        QTest::newRow("several trailing slashes") << "/srv///"
                                                  << "docs"
                                                  << "/srv/docs";
        QTest::newRow("no trailing slash") << "/home/bob"
                                           << "a.txt"
                                           << "/home/bob/a.txt";
        QTest::newRow("backslash kept") << "C:\\Users\\"
                                        << "a"
                                        << "C:\\Users\\/a";
        QTest::newRow("empty folder") << ""
                                      << "a"
                                      << "/a";
        QTest::newRow("blanks kept") << " /x "
                                     << " n "
                                     << " /x / n ";
    }
    void join() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(bc::join_remote(folder, name), expected);
    }

    void up_data() {
        QTest::addColumn<PathStyle>("style");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const auto both = [](const char* name, const QString& path, const QString& expected) {
            QTest::addRow("posix %s", name) << PathStyle::Posix << path << expected;
            QTest::addRow("windows %s", name) << PathStyle::Windows << path << expected;
        };
        both("trailing slash", "/home/user/", "/home");
        both("one level", "/home", "/");
        both("root", "/", "/");
        both("several slashes", "///", "/");
        both("bare name", "name", "/");
        both("empty", "", "/");
        both("deep", "/a/b/c", "/a/b");
        both("doubled separators", "/a//b", "/a");
        both("relative", "a/b", "a");

        QTest::newRow("windows drive folder") << PathStyle::Windows << "C:/Users"
                                              << "C:/";
        QTest::newRow("windows drive root") << PathStyle::Windows << "C:/"
                                            << "C:";
        QTest::newRow("windows bare drive") << PathStyle::Windows << "C:"
                                            << "C:";
        QTest::newRow("windows backslashes") << PathStyle::Windows << "C:\\Users\\bob"
                                             << "C:\\Users";
        QTest::newRow("windows backslash root") << PathStyle::Windows << "C:\\"
                                                << "C:\\";
        QTest::newRow("windows backslash folder") << PathStyle::Windows << "C:\\Users"
                                                  << "C:\\";
        QTest::newRow("windows mixed") << PathStyle::Windows << "d:\\a/b"
                                       << "d:\\a";
        QTest::newRow("windows lone backslash") << PathStyle::Windows << "\\"
                                                << "\\";
        QTest::newRow("windows trailing backslash") << PathStyle::Windows << "C:\\a\\b\\"
                                                    << "C:\\a\\b";
        QTest::newRow("windows drive-relative") << PathStyle::Windows << "C:Users"
                                                << "C:";

        QTest::newRow("posix drive folder") << PathStyle::Posix << "C:/Users"
                                            << "C:";
        QTest::newRow("posix backslashes") << PathStyle::Posix << "C:\\Users\\bob"
                                           << "/";
        QTest::newRow("posix drive root") << PathStyle::Posix << "C:/"
                                          << "/";
    }
    void up() {
        QFETCH(PathStyle, style);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(bc::up_path(path, style), expected);
    }

    void parent_keeps_final_separator_data() {
        QTest::addColumn<PathStyle>("style");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("posix folder path") << PathStyle::Posix << "/a/b/"
                                           << "/a/b";
        QTest::newRow("posix file") << PathStyle::Posix << "/home/a.txt"
                                    << "/home";
        QTest::newRow("posix top") << PathStyle::Posix << "/a.txt"
                                   << "/";
        QTest::newRow("posix bare") << PathStyle::Posix << "a.txt"
                                    << "";
        QTest::newRow("windows folder path") << PathStyle::Windows << "C:\\a\\"
                                             << "C:\\a";
        QTest::newRow("windows top") << PathStyle::Windows << "C:\\a.txt"
                                     << "C:\\";
    }
    void parent_keeps_final_separator() {
        QFETCH(PathStyle, style);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(bc::parent_path(path, style), expected);
    }

    void rename_data() {
        QTest::addColumn<PathStyle>("style");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in a folder") << PathStyle::Posix << "/home/a.txt"
                                     << "b.txt"
                                     << "/home/b.txt";
        QTest::newRow("at the root") << PathStyle::Posix << "/a.txt"
                                     << "b.txt"
                                     << "/b.txt";
        QTest::newRow("bare name") << PathStyle::Posix << "a.txt"
                                   << "b.txt"
                                   << "b.txt";
        QTest::newRow("folder with final slash") << PathStyle::Posix << "/home/dir/"
                                                 << "new"
                                                 << "/home/dir/new";
        QTest::newRow("blanks kept") << PathStyle::Posix << "/x/a"
                                     << " b "
                                     << "/x/ b ";
        QTest::newRow("windows drive root") << PathStyle::Windows << "C:\\a.txt"
                                            << "b.txt"
                                            << "C:\\b.txt";
        QTest::newRow("windows folder") << PathStyle::Windows << "C:\\Users\\a.txt"
                                        << "b.txt"
                                        << "C:\\Users/b.txt";
        QTest::newRow("windows bare drive") << PathStyle::Windows << "C:a"
                                            << "b"
                                            << "C:/b";
        QTest::newRow("posix backslash path") << PathStyle::Posix << "C:\\Users\\a.txt"
                                              << "b.txt"
                                              << "b.txt";
    }
    void rename() {
        QFETCH(PathStyle, style);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(bc::renamed_path(path, name, style), expected);
    }

    void native_style_matches_system() {
#ifdef Q_OS_WIN
        QCOMPARE(bc::native_path_style(), PathStyle::Windows);
#else
        QCOMPARE(bc::native_path_style(), PathStyle::Posix);
#endif
    }

    void size_data() {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("expected");
        const double tb = 1024.0 * 1024 * 1024 * 1024;
        QTest::newRow("zero") << 0.0 << "0.0 B";
        QTest::newRow("1023") << 1023.0 << "1023.0 B";
        QTest::newRow("1024") << 1024.0 << "1.0 KB";
        QTest::newRow("1280") << 1280.0 << "1.2 KB";
        QTest::newRow("1048575") << 1048575.0 << "1024.0 KB";
        QTest::newRow("1048576") << 1048576.0 << "1.0 MB";
        QTest::newRow("1.5 GB") << 1.5 * 1024 * 1024 * 1024 << "1.5 GB";
        QTest::newRow("just below TB") << tb - 1 << "1024.0 GB";
        QTest::newRow("1 TB") << tb << "1.0 TB";
        QTest::newRow("2048 TB") << 2048 * tb << "2048.0 TB";
        QTest::newRow("fraction of a byte") << 0.25 << "0.2 B";
    }
    void size() {
        QFETCH(double, bytes);
        QFETCH(QString, expected);
        QCOMPARE(bc::format_size(bytes), expected);
    }

    void item_cells_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("modified");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QString>("download_name");
        QTest::newRow("file, all fields")
            << QByteArray(R"({"name":"a.txt","path":"/a.txt","is_dir":false,"size":1280,
                           "modified":"2024-03-05T10:20:30.123","permissions":"rw-r--r--"})")
            << "📄 a.txt"
            << "1.2 KB"
            << "2024-03-05T10:20"
            << "rw-r--r--"
            << "a.txt";
        QTest::newRow("folder ignores size")
            << QByteArray(
                   R"({"name":"docs","is_dir":true,"size":4096,"modified":"2024-01-01 09:00"})")
            << "📁 docs"
            << "-"
            << "2024-01-01 09:00"
            << "-"
            << "docs";
        QTest::newRow("nothing but a path") << QByteArray(R"({"path":"/x"})") << "📄 "
                                            << "0.0 B"
                                            << "-"
                                            << "-"
                                            << "file";
        QTest::newRow("empty modified") << QByteArray(R"({"name":"b","modified":""})") << "📄 b"
                                        << "0.0 B"
                                        << "-"
                                        << "-"
                                        << "b";
        QTest::newRow("short modified") << QByteArray(R"({"name":"b","modified":"today"})") << "📄 b"
                                        << "0.0 B"
                                        << "today"
                                        << "-"
                                        << "b";
        QTest::newRow("wrong types")
            << QByteArray(
                   R"({"name":5,"is_dir":"yes","size":"big","modified":7,"permissions":[1]})")
            << "📄 "
            << "0.0 B"
            << "-"
            << "-"
            << "file";
        QTest::newRow("not an object") << QByteArray("[1,2]") << "📄 "
                                       << "0.0 B"
                                       << "-"
                                       << "-"
                                       << "file";
        // The proposed local name never leads out of the folder it is saved in.
        QTest::newRow("climbing name")
            << QByteArray(R"({"name":"../../.bashrc"})") << "📄 ../../.bashrc"
            << "0.0 B"
            << "-"
            << "-"
            << ".bashrc";
        QTest::newRow("absolute name")
            << QByteArray(R"({"name":"/etc/cron.d/job"})") << "📄 /etc/cron.d/job"
            << "0.0 B"
            << "-"
            << "-"
            << "job";
        QTest::newRow("backslashes")
            << QByteArray(R"({"name":"..\\..\\evil.dll"})") << "📄 ..\\..\\evil.dll"
            << "0.0 B"
            << "-"
            << "-"
            << "evil.dll";
        QTest::newRow("dot dot") << QByteArray(R"({"name":".."})") << "📄 .."
                                 << "0.0 B"
                                 << "-"
                                 << "-"
                                 << "file";
        QTest::newRow("folder only") << QByteArray(R"({"name":"a/"})") << "📄 a/"
                                     << "0.0 B"
                                     << "-"
                                     << "-"
                                     << "file";
        QTest::newRow("control characters") << QByteArray("{\"name\":\"re\\u001b[2Jport\\n.pdf\"}")
                                            << QString::fromUtf8("📄 re\x1b[2Jport\n.pdf") << "0.0 B"
                                            << "-"
                                            << "-"
                                            << "re[2Jport.pdf";
    }
    void item_cells() {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        QFETCH(QString, size);
        QFETCH(QString, modified);
        QFETCH(QString, permissions);
        QFETCH(QString, download_name);
        const bc::FileItem item = bc::FileItem::from_json(bc::Json::parse(json.toStdString()));
        QCOMPARE(item.name_cell(), name);
        QCOMPARE(item.size_cell(), size);
        QCOMPARE(item.modified_cell, modified);
        QCOMPARE(item.permissions_cell, permissions);
        QCOMPARE(item.download_name, download_name);
    }
};

QTEST_GUILESS_MAIN(TestRemotePaths)
#include "test_remote_paths.moc"
