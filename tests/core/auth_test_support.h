#pragma once
// Shared pieces of the access-gate tests: a throw-away home folder (so no
// test ever sees the real user's configuration or keyring) and the stored
// reference vectors of tests/fixtures/vectors.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "fixtures/temp_home.h"
#include "protocol/json_field.h"
#include "util/config_dir.h"

namespace bc::test {

inline QString vector_path(const QString& name) { return QStringLiteral(BC_VECTOR_DIR "/") + name; }

inline QByteArray read_vector_file(const QString& name) {
    QFile file(vector_path(name));
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing vector file %s", qPrintable(name));
    return file.readAll();
}

inline Json read_vectors(const QString& name) {
    const QByteArray text = read_vector_file(name);
    return Json::parse(text.constBegin(), text.constEnd());
}

inline QByteArray from_hex(const Json& value) {
    return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
}

inline QByteArray bytes(const Json& value) {
    return QByteArray::fromStdString(value.get<std::string>());
}

inline void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

inline QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

inline bool owner_only(const QString& path) {
    return QFile::permissions(path) == (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadUser | QFileDevice::WriteUser);
}

}  // namespace bc::test
