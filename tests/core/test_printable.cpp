// Outside text made fit for one console line: control characters become
// "\x" escapes, everything else stays.

#include <QTest>
#include <string>

#include "fixtures/socket_guard.h"
#include "util/printable.h"

class TestPrintable : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void escapes_data() {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("shown");

        const auto row = [](const char* name, QByteArray in, QByteArray out) {
            QTest::newRow(name) << in << out;
        };
        row("plain", "lab-pc-07", "lab-pc-07");
        row("empty", "", "");
        row("line break", "a\nb", "a\\x0ab");
        row("carriage return and tab", "a\r\tb", "a\\x0d\\x09b");
        row("terminal escape", "\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07");
        row("NUL", QByteArray("a\0b", 3), "a\\x00b");
        row("DEL", "a\x7f", "a\\x7f");
        row("C1 control (CSI)",
            "a\xc2\x9b"
            "31m",
            "a\\x9b31m");
        row("C1 range ends", "\xc2\x80\xc2\x9f", "\\x80\\x9f");
        row("first after C1", "\xc2\xa0", "\xc2\xa0");
        row("other scripts",
            "K\xc3\xbc"
            "che \xe5\x8f\xb0",
            "K\xc3\xbc"
            "che \xe5\x8f\xb0");
        row("emoji", "\xf0\x9f\x94\x8d", "\xf0\x9f\x94\x8d");
        row("backslash kept", "C:\\lab", "C:\\lab");
        row("lone continuation byte", "a\x80z", "a\\x80z");
        row("Latin-1 byte", "K\xfc", "K\\xfc");
        row("overlong slash", "\xc0\xaf", "\\xc0\\xaf");
        row("surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80");
        row("cut-off sequence", "ab\xe5\x8f", "ab\\xe5\\x8f");
        row("beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80");
    }
    void escapes() {
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, shown);
        const std::string out = bc::printable(std::string_view(utf8.constData(), utf8.size()));
        QCOMPARE(QByteArray::fromStdString(out), shown);
        // The QString form agrees wherever the input was UTF-8.
        if (QString::fromUtf8(utf8).toUtf8() == utf8)
            QCOMPARE(bc::printable(QString::fromUtf8(utf8)), QString::fromUtf8(shown));
    }

    // Whatever goes in, nothing that a terminal acts on comes out.
    void output_has_no_controls() {
        std::string every;
        for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
        every += "\xc2\x85\xc2\x9b";
        const QString out = QString::fromUtf8(bc::printable(every));
        for (const QChar c : out)
            QVERIFY2(c.unicode() >= 0x20 && !(c.unicode() >= 0x7f && c.unicode() <= 0x9f),
                     qPrintable(QString::number(c.unicode(), 16)));
    }
};

BC_TEST_GUILESS_MAIN(TestPrintable)
#include "test_printable.moc"
