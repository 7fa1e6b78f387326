#include "theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include "usb/alert_rules.h"

namespace bc::ui {
namespace {

struct ToneSpec {
    Tone tone;
    const char* name;
    const char* base;   // palette key or colour
    const char* hover;  // palette key or colour
};

constexpr ToneSpec kTones[] = {
    {Tone::Primary, "primary", "primary", "primary_hover"},
    {Tone::Update, "update", "success", "#16A34A"},
    {Tone::Warning, "warning", "warning", "#D97706"},
    {Tone::Secondary, "secondary", "secondary", "#475569"},
    {Tone::Danger, "danger", "danger", "#DC2626"},
    {Tone::Share, "share", "success", "#059669"},
    {Tone::Violet, "violet", "#8B5CF6", "#7C3AED"},
    {Tone::Info, "info", "info", "#2563EB"},
    {Tone::Gold, "gold", "#FFD700", "#E6C200"},
    {Tone::ShareStop, "shareStop", "#DC2626", "#059669"},
};

QString resolve(const QString& key_or_colour) {
    return key_or_colour.startsWith(QLatin1Char('#')) ? key_or_colour
                                                      : colors().value(key_or_colour);
}

const char* tone_name(Tone tone) {
    for (const auto& row : kTones)
        if (row.tone == tone) return row.name;
    return "primary";
}

}  // namespace

const QMap<QString, QString>& colors() {
    static const QMap<QString, QString> palette = {
        {QStringLiteral("primary"), QStringLiteral("#2563EB")},
        {QStringLiteral("primary_hover"), QStringLiteral("#1D4ED8")},
        {QStringLiteral("secondary"), QStringLiteral("#64748B")},
        {QStringLiteral("success"), QStringLiteral("#10B981")},
        {QStringLiteral("warning"), QStringLiteral("#F59E0B")},
        {QStringLiteral("danger"), QStringLiteral("#EF4444")},
        {QStringLiteral("info"), QStringLiteral("#3B82F6")},
        {QStringLiteral("background"), QStringLiteral("#F8FAFC")},
        {QStringLiteral("surface"), QStringLiteral("#FFFFFF")},
        {QStringLiteral("border"), QStringLiteral("#E2E8F0")},
        {QStringLiteral("text"), QStringLiteral("#1E293B")},
        {QStringLiteral("text_secondary"), QStringLiteral("#64748B")},
        {QStringLiteral("tile_bg"), QStringLiteral("#F1F5F9")},
        {QStringLiteral("tile_hover"), QStringLiteral("#E2E8F0")},
    };
    return palette;
}

const QMap<QString, QString>& COLORS = colors();

QColor color(const QString& key) { return QColor(resolve(key)); }

QPushButton* make_button(const QString& text, Tone tone, int width, int height, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("tone", QString::fromLatin1(tone_name(tone)));
    button->setCursor(Qt::PointingHandCursor);
    if (width > 0) button->setFixedWidth(width);
    if (height > 0) button->setFixedHeight(height);
    return button;
}

void set_tone(QPushButton* button, Tone tone) {
    button->setProperty("tone", QString::fromLatin1(tone_name(tone)));
    // The style sheet matches the property when the widget is polished.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void style_label(QLabel* label, int size, bool bold, const QString& color_key) {
    QFont font = label->font();
    font.setPixelSize(size);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color(color_key));
    label->setPalette(palette);
}

QString style_sheet() {
    QString css =
        QStringLiteral(
            "QMainWindow, QDialog { background: %1; }\n"
            "QFrame#sidebar, QFrame#toolbar { background: %2; border: none; "
            "border-radius: 0px; }\n"
            "QWidget#mainArea { background: %1; }\n"
            "QScrollArea[transparent=\"true\"], "
            "QScrollArea[transparent=\"true\"] > QWidget > QWidget "
            "{ background: transparent; border: none; }\n"
            "QTabWidget::pane { background: %2; border: 1px solid %3; "
            "border-radius: 6px; }\n"
            "QTabBar::tab { background: %8; color: %4; padding: 6px 12px; "
            "margin-right: 2px; border-top-left-radius: 6px; "
            "border-top-right-radius: 6px; }\n"
            "QTabBar::tab:selected { background: %5; color: white; }\n"
            "QTabBar::tab:hover:!selected { background: %3; }\n"
            "QLabel#noClientsLabel { margin-top: 100px; margin-bottom: 100px; }\n"
            "QFrame#infoCard { background: %2; border: none; border-radius: 10px; }\n"
            "QFrame#chartFrame { background: %2; border: none; }\n"
            "QLineEdit { border: 1px solid %3; border-radius: 6px; padding: 4px 8px; "
            "background: %2; color: %4; }\n"
            "QPushButton { border: none; border-radius: 6px; color: white; "
            "padding: 4px 2px; font-size: 13px; background: %5; }\n"
            "QPushButton:hover { background: %6; }\n"
            "QPushButton:disabled { background: %3; color: %7; }\n")
            .arg(resolve(QStringLiteral("background")), resolve(QStringLiteral("surface")),
                 resolve(QStringLiteral("border")), resolve(QStringLiteral("text")),
                 resolve(QStringLiteral("primary")), resolve(QStringLiteral("primary_hover")),
                 resolve(QStringLiteral("text_secondary")))
            .arg(resolve(QStringLiteral("tile_bg")));
    // Client tiles and the sidebar's client list.
    css += QStringLiteral(
               "QFrame#clientTile { background: %1; border: none; border-radius: 10px; }\n"
               "QFrame#tilePicture { background: %2; border: none; border-radius: 5px; }\n"
               "QPushButton#clientListButton { background: transparent; color: %3; "
               "text-align: left; padding: 6px 8px; border-radius: 6px; }\n"
               "QPushButton#clientListButton:hover { background: %4; }\n"
               "QDialog#passwordPrompt QLineEdit { lineedit-password-character: 8226; }\n")
               .arg(resolve(QStringLiteral("tile_bg")), resolve(QStringLiteral("surface")),
                    resolve(QStringLiteral("text")), resolve(QStringLiteral("tile_hover")));
    // The Files tab: the list, its header row, the entries' names and the
    // context menu.
    css += QStringLiteral(
               "QTableView#fileListFrame { background: %1; border: none; color: %3; }\n"
               "QTableView#fileListFrame::item { padding: 0px 6px; }\n"
               "QHeaderView#fileListHeader { background: %2; border: none; }\n"
               "QHeaderView#fileListHeader::section { background: %2; color: %3; border: none; "
               "font-weight: bold; padding: 4px 6px; }\n"
               "QFrame#fileMenuFrame { background: %1; border: 1px solid %5; "
               "border-radius: 5px; }\n"
               "QPushButton#fileNameButton, QPushButton#fileMenuEntry { background: transparent; "
               "color: %3; text-align: left; padding: 4px 6px; }\n"
               "QPushButton#fileNameButton:hover, QPushButton#fileMenuEntry:hover "
               "{ background: %4; }\n")
               .arg(resolve(QStringLiteral("surface")), resolve(QStringLiteral("tile_bg")),
                    resolve(QStringLiteral("text")), resolve(QStringLiteral("tile_hover")),
                    resolve(QStringLiteral("border")));
    // Fleet commands: the scope dialog's Cancel keeps the default hover.
    css += QStringLiteral(
               "QPushButton#scopeCancel { background: %1; }\n"
               "QPushButton#scopeCancel:hover { background: %2; }\n")
               .arg(resolve(QStringLiteral("secondary")), resolve(QStringLiteral("primary_hover")));
    // USB alerts: the red bands, the table's header and row fills, the
    // pop-up and its buttons, the panel's white header buttons. The tab's
    // table is a row list on "surface" (below); a panel's is on "background".
    css +=
        QStringLiteral(
            "QFrame#usbHeader, QFrame#usbPanelHeader, QWidget#usbPopup "
            "{ background: %1; border: none; border-radius: 0px; }\n"
            "QFrame#usbPanelBand { background: %2; border: none; }\n"
            "QScrollArea#usbPanelList, QScrollArea#usbPanelList QWidget#rowListContent "
            "{ background: %3; border: none; }\n"
            "QLabel#usbSecureLabel { margin-top: 50px; margin-bottom: 50px; }\n"
            "QWidget#usbTableHeader { background: %4; border: none; }\n"
            "QWidget#usbAlertRow { border: none; background: transparent; }\n"
            "QWidget#usbAlertRow[fill=\"even\"] { background: %5; }\n"
            "QWidget#usbAlertRow[fill=\"pending\"] { background: %6; }\n"
            "QPushButton#usbViewAlerts, QPushButton#usbPanelRefresh "
            "{ background: white; color: %1; padding: 4px 10px; }\n"
            "QPushButton#usbPanelAcknowledge { background: white; color: %7; padding: 4px 10px; }\n"
            "QPushButton#usbDismiss { background: transparent; color: white; "
            "border: 1px solid white; padding: 4px 10px; }\n")
            .arg(resolve(QStringLiteral("danger")), resolve(QStringLiteral("surface")),
                 resolve(QStringLiteral("background")), resolve(QStringLiteral("primary")),
                 resolve(QStringLiteral("tile_bg")), QString::fromLatin1(bc::usb::kPendingFill),
                 resolve(QStringLiteral("success")));
    // The Remote View tab's frame and the live view windows.
    css += QStringLiteral(
               "QFrame#vncFrame { background: %1; border: none; border-radius: 10px; }\n"
               "QWidget#liveViewWindow { background: #1a1a2e; }\n"
               "QLabel#liveViewStatus { color: white; background: #1a1a2e; }\n"
               "QLabel#liveViewImage { background: black; }\n")
               .arg(resolve(QStringLiteral("tile_bg")));
    // The per-client lists (command history, DNS history, applications)
    // and the terminal.
    css += QStringLiteral(
               "QScrollArea[rowList=\"true\"], QWidget#rowListContent { background: %1; "
               "border: none; }\n"
               "QWidget#shadedRow, QWidget#dnsHeader { background: %2; border: none; "
               "border-radius: 4px; }\n"
               "QFrame#terminalFrame { background: #1E1E1E; border: none; }\n"
               "QPlainTextEdit#terminalOutput { background: #1E1E1E; color: #00FF00; "
               "border: none; }\n"
               "QLineEdit#terminalInput { background: #2D2D2D; color: #FFFFFF; "
               "border: 1px solid #3C3C3C; }\n")
               .arg(resolve(QStringLiteral("surface")), resolve(QStringLiteral("tile_bg")));
    for (const auto& row : kTones) {
        css += QStringLiteral(
                   "QPushButton[tone=\"%1\"] { background: %2; }\n"
                   "QPushButton[tone=\"%1\"]:hover { background: %3; }\n")
                   .arg(QString::fromLatin1(row.name), resolve(QString::fromLatin1(row.base)),
                        resolve(QString::fromLatin1(row.hover)));
    }
    css += QStringLiteral("QPushButton[tone=\"gold\"] { color: black; }\n");
    // The Tests tab: its two panels, the list's entries, the question cards
    // of the preview and of the creation dialog, the context menu, and the
    // results and leaderboard windows.
    css += QStringLiteral(
               "QFrame#testsPanel, QFrame#createTestBand { background: %1; border: none; "
               "border-radius: 6px; }\n"
               "QPushButton#testListButton { text-align: left; padding: 6px 10px; }\n"
               "QFrame#questionBlock, QFrame#previewCard { background: %2; border: none; "
               "border-radius: 10px; }\n"
               "QFrame#testMenuFrame { background: %1; border: 1px solid %3; "
               "border-radius: 5px; }\n"
               "QPushButton#testMenuEntry { background: transparent; color: %4; "
               "text-align: left; padding: 4px 6px; }\n"
               "QPushButton#testMenuEntry:hover { background: %5; }\n"
               "QFrame#resultsHeader { background: %6; border: none; }\n"
               "QFrame#resultsRowShaded { background: %2; border: none; }\n"
               "QWidget#leaderboardWindow { background: #1a1a2e; }\n"
               "QFrame#leaderboardRowOdd { background: #16213e; border: none; "
               "border-radius: 6px; }\n"
               "QFrame#leaderboardRowEven { background: #0f3460; border: none; "
               "border-radius: 6px; }\n")
               .arg(resolve(QStringLiteral("surface")), resolve(QStringLiteral("tile_bg")),
                    resolve(QStringLiteral("border")), resolve(QStringLiteral("danger")),
                    resolve(QStringLiteral("tile_hover")), resolve(QStringLiteral("primary")));
    // The access-gate windows: header bands, the QR code, the manual key,
    // entry masks and the sizes of their button texts.
    css += QStringLiteral(
               "QFrame#gateHeader { background: %1; border: none; border-radius: 0px; }\n"
               "QFrame#manualKeyFrame { background: %2; border: none; border-radius: 6px; }\n"
               "QLabel#qrImage { background: #2b2b2b; }\n"
               "QLineEdit[mask=\"asterisk\"] { lineedit-password-character: 42; }\n"
               "QLineEdit[mask=\"bullet\"] { lineedit-password-character: 8226; }\n"
               "QPushButton[textSize=\"13\"] { font-size: 13px; }\n"
               "QPushButton[textSize=\"14\"] { font-size: 14px; }\n"
               "QPushButton[textBold=\"true\"] { font-weight: bold; }\n")
               .arg(resolve(QStringLiteral("primary")), resolve(QStringLiteral("secondary")));
    return css;
}

void apply_appearance(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = app.style()->standardPalette();
    palette.setColor(QPalette::Window, color(QStringLiteral("background")));
    palette.setColor(QPalette::Base, color(QStringLiteral("surface")));
    palette.setColor(QPalette::WindowText, color(QStringLiteral("text")));
    palette.setColor(QPalette::Text, color(QStringLiteral("text")));
    palette.setColor(QPalette::Highlight, color(QStringLiteral("primary")));
    palette.setColor(QPalette::Button, color(QStringLiteral("surface")));
    palette.setColor(QPalette::ButtonText, color(QStringLiteral("text")));
    app.setPalette(palette);
    // Colour emoji for the icons in texts; Symbola for the few symbols
    // (such as the power sign) that the emoji font lacks.
    QFont font = app.font();
    const QString text_family = QFontInfo(font).family();
    font.setFamilies({text_family, QStringLiteral("Noto Color Emoji"), QStringLiteral("Symbola")});
    app.setFont(font);
    app.setStyleSheet(style_sheet());
}

}  // namespace bc::ui
