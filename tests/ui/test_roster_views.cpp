// The sidebar list and the tile grid as adds build them, one entry at a time,
// against the whole rebuild of both at the same moment: for a table of add
// sequences (reachable and unreachable agents, clients that lost their
// connection, re-announced ones, a changed name) every text, mark, grid cell
// and geometry must be the same. The one difference on purpose: at an add
// the other tiles keep their pictures, where a rebuild shows
// "📺 Loading..." again.

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "console_application.h"
#include "features/overview/overview_tab.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "fixtures/test_window.h"
#include "main_window.h"
#include "roster_test_support.h"
#include "theme.h"
#include "util/program_dir.h"
#include "widgets/client_list.h"
#include "widgets/client_tile.h"
#include "widgets/emoji_text.h"

using bc::ClientController;
using bc::test::FakeAgent;
using bc::ui::BrindlecoveAdmin;
using bc::ui::ClientList;
using bc::ui::ClientTile;
using bc::ui::OverviewTab;

namespace {

QString rect_text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString margins_text(const QMargins& m) {
    return QStringLiteral("%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
}

// Lets the window lay out and paint what it shows now.
void settle(BrindlecoveAdmin& window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    window.repaint();
}

// Everything a person sees of the list and the grid, as lines.
QStringList views(BrindlecoveAdmin& window) {
    QStringList out;
    auto& list = *window.findChild<ClientList*>();
    QVBoxLayout* entries = list.list_layout();
    out << QStringLiteral("list spacing %1 margins %2")
               .arg(entries->spacing())
               .arg(margins_text(entries->contentsMargins()));
    for (int i = 0; i < entries->count(); ++i) {
        QLayoutItem* item = entries->itemAt(i);
        if (auto* button = qobject_cast<QPushButton*>(item->widget()))
            out << QStringLiteral("entry \"%1\" at %2 visible %3")
                       .arg(button->text(), rect_text(button->geometry()))
                       .arg(button->isVisible());
        else
            out << QStringLiteral("stretch");
    }
    auto& overview = bc::test::feature<OverviewTab>(window);
    QGridLayout* grid = overview.tiles_layout();
    out << QStringLiteral("no-clients label %1").arg(overview.no_clients_label()->isVisible());
    out << QStringLiteral("grid margins %1 spacing %2/%3")
               .arg(margins_text(grid->contentsMargins()))
               .arg(grid->horizontalSpacing())
               .arg(grid->verticalSpacing());
    const std::vector<ClientController*>& roster = window.workspace().controllers();
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        auto* tile = qobject_cast<ClientTile*>(grid->itemAt(i)->widget());
        if (!tile) {
            out << QStringLiteral("cell %1,%2 without a tile").arg(row).arg(column);
            continue;
        }
        const bool own = std::size_t(i) < roster.size() &&
                         tile->client() == roster[std::size_t(i)] &&
                         overview.tile(roster[std::size_t(i)]) == tile;
        out << QStringLiteral("tile %1,%2 \"%3\" \"%4\" at %5 in %6 visible %7 of its client %8")
                   .arg(row)
                   .arg(column)
                   .arg(tile->name_label()->text(), tile->address_label()->text(),
                        rect_text(tile->geometry()), rect_text(tile->parentWidget()->geometry()))
                   .arg(tile->isVisible())
                   .arg(own);
        out << QStringLiteral("  name at %1, address at %2, picture at %3")
                   .arg(rect_text(tile->name_label()->geometry()),
                        rect_text(tile->address_label()->geometry()),
                        rect_text(tile->thumbnail_label()->geometry()));
    }
    out << QStringLiteral("%1 tiles in the window").arg(window.findChildren<ClientTile*>().size());
    return out;
}

}  // namespace

class TestRosterViews : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() { bc::set_program_dir(QStringLiteral(BRINDLECOVE_BIN_DIR)); }

    // Steps: "add N" adds agent N (0..5 answer, 9 is an address where
    // nothing listens), "drop N" clears the connected flag of the N-th
    // client as a failed fetch does, "announce N" sets it as an announce
    // does, "rename N name" gives the N-th client a new host name.
    void adds_show_what_a_rebuild_shows_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("one reachable") << QStringList{"add 0"};
        QTest::newRow("five reachable, two rows")
            << QStringList{"add 0", "add 1", "add 2", "add 3", "add 4"};
        QTest::newRow("unreachable between reachable")
            << QStringList{"add 0", "add 9", "add 1", "add 2", "add 3"};
        QTest::newRow("unreachable first") << QStringList{"add 9", "add 0"};
        QTest::newRow("lost, then an add") << QStringList{"add 0", "add 1", "drop 0", "add 2"};
        QTest::newRow("lost and re-announced, then an add")
            << QStringList{"add 0", "add 1", "drop 1", "add 2", "announce 1", "add 3"};
        QTest::newRow("re-announced unreachable")
            << QStringList{"add 9", "add 0", "announce 0", "add 1"};
        QTest::newRow("renamed, then an add")
            << QStringList{"add 0", "add 1", "rename 0 a-much-longer-name-than-fits", "add 2"};
        QTest::newRow("six with everything") << QStringList{
            "add 0", "add 9",  "add 1", "drop 0", "add 2", "announce 0", "rename 2 renamed",
            "add 3", "drop 3", "add 4", "add 5"};
    }
    void adds_show_what_a_rebuild_shows() {
        QFETCH(QStringList, steps);
        bc::test::ConsoleCapture quiet;
        std::vector<std::unique_ptr<FakeAgent>> agents;
        for (int i = 0; i < 6; ++i) {
            agents.push_back(std::make_unique<FakeAgent>("127.0.0." + std::to_string(2 + i)));
            agents.back()->set_hostname("lab-pc-0" + std::to_string(i));
        }
        const int dead_port = bc::test::closed_port("127.0.0.9");
        auto window = bc::test::make_window();
        window->resize(1400, 900);

        for (const QString& step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            const int n = words.value(1).toInt();
            const std::vector<ClientController*>& roster = window->workspace().controllers();
            if (words[0] == QLatin1String("add")) {
                if (n == 9)
                    bc::test::add_client(*window, QStringLiteral("127.0.0.9"), dead_port);
                else
                    bc::test::add_client(*window, agents[std::size_t(n)]->qhost(),
                                         agents[std::size_t(n)]->port());
            } else if (words[0] == QLatin1String("drop")) {
                roster.at(std::size_t(n))->connection()->connected = false;
            } else if (words[0] == QLatin1String("announce")) {
                roster.at(std::size_t(n))->connection()->connected = true;
            } else if (words[0] == QLatin1String("rename")) {
                roster.at(std::size_t(n))->connection()->set_hostname(words.value(2));
            }
        }
        settle(*window);
        const QStringList added = views(*window);

        window->findChild<ClientList*>()->_update_client_list();
        bc::test::feature<OverviewTab>(*window)._update_tiles();
        settle(*window);
        const QStringList rebuilt = views(*window);
        QCOMPARE(added, rebuilt);
        QVERIFY(!added.filter(QStringLiteral("visible 0")).size());
    }

    // At an add the tiles already there keep what they show; a rebuild
    // starts every tile from "📺 Loading..." again.
    void an_add_leaves_the_other_pictures_alone() {
        FakeAgent first("127.0.0.2");
        bc::test::serve_thumbnail(first, bc::test::image_base64());
        FakeAgent second("127.0.0.3");
        auto window = bc::test::make_window();
        ClientController* shown = bc::test::add_client(*window, first.qhost(), first.port());
        auto& overview = bc::test::feature<OverviewTab>(*window);
        overview._refresh_all_thumbnails();
        BC_SETTLE_THUMBNAILS(first, shown, 1);
        QLabel* label = bc::test::thumb_label(*window, shown);
        QCOMPARE(label->pixmap().size(), QSize(230, 150));

        ClientController* added = bc::test::add_client(*window, second.qhost(), second.port());
        QCOMPARE(bc::test::thumb_label(*window, shown), label);
        QCOMPARE(label->pixmap().size(), QSize(230, 150));
        QCOMPARE(bc::test::thumb_label(*window, added)->text(), QStringLiteral("📺 Loading..."));

        overview._update_tiles();
        QCOMPARE(bc::test::thumb_label(*window, shown)->text(), QStringLiteral("📺 Loading..."));
        QVERIFY(bc::test::thumb_image(*window, shown).isNull());
    }

    // A label that draws its leading emoji from a pixmap looks like a label
    // that lays its whole text out, for every emoji it knows and one it
    // leaves to the label.
    void emoji_from_a_pixmap_look_like_the_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment");
        QTest::newRow("connected") << QStringLiteral("🟢 lab-pc-01") << int(Qt::AlignCenter);
        QTest::newRow("unreachable")
            << QStringLiteral("🔴 127.0.0.3 (unre") << int(Qt::AlignLeft | Qt::AlignVCenter);
        QTest::newRow("loading") << QStringLiteral("📺 Loading...") << int(Qt::AlignCenter);
        QTest::newRow("error") << QStringLiteral("⚠️ Screen locked") << int(Qt::AlignCenter);
        QTest::newRow("no known emoji") << QStringLiteral("✓ plain") << int(Qt::AlignCenter);
    }
    void emoji_from_a_pixmap_look_like_the_text() {
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QLabel plain(text);
        bc::ui::EmojiLabel drawn(text);
        QFont font = plain.font();
        font.setPixelSize(11);
        font.setBold(true);
        for (QLabel* label : {&plain, static_cast<QLabel*>(&drawn)}) {
            label->setFont(font);
            label->setAlignment(Qt::Alignment(alignment));
        }
        QCOMPARE(drawn.text(), text);
        const QSize hint = plain.sizeHint();
        QVERIFY2(qAbs(drawn.sizeHint().width() - hint.width()) <= 2 &&
                     qAbs(drawn.sizeHint().height() - hint.height()) <= 2,
                 qPrintable(QStringLiteral("%1x%2 against %3x%4")
                                .arg(drawn.sizeHint().width())
                                .arg(drawn.sizeHint().height())
                                .arg(hint.width())
                                .arg(hint.height())));

        const QSize size(160, 30);
        auto picture = [&](QLabel& label) {
            label.resize(size);
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            label.render(&image);
            return image;
        };
        const QImage a = picture(plain);
        const QImage b = picture(drawn);
        int inked = 0, differing = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
                if (pa != qRgb(255, 255, 255)) ++inked;
                const int d = qAbs(qRed(pa) - qRed(pb)) + qAbs(qGreen(pa) - qGreen(pb)) +
                              qAbs(qBlue(pa) - qBlue(pb));
                if (d > 96) ++differing;
            }
        QVERIFY(inked > 40);
        // Glyph edges may fall a fraction of a pixel apart.
        QVERIFY2(
            differing * 10 <= inked,
            qPrintable(QStringLiteral("%1 of %2 inked pixels differ").arg(differing).arg(inked)));
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestRosterViews test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_roster_views.moc"
