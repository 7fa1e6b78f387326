#pragma once
// Pieces shared by the quiz tests: a throw-away home folder (the
// configuration folder lives in it) and small file helpers.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include "fixtures/temp_home.h"
#include "util/config_dir.h"

namespace bc::test {

inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline bool put_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The names in a folder, hidden ones included.
inline QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace bc::test

#include <string>
#include <vector>

#include "quiz/quiz_records.h"

namespace bc::test {

// JSON values as text, for QCOMPARE (which cannot print a JSON value).
inline QString js(const bc::Json& j) { return QString::fromStdString(j.dump()); }
inline QString js(const std::vector<bc::Json>& v) { return js(bc::Json(v)); }
inline QString js(const std::vector<std::string>& v) { return js(bc::Json(v)); }
inline QString js(const bc::quiz::ResultsMap& m) { return js(m.to_json()); }

}  // namespace bc::test
