/*
 * Builds a frameless settings dialog with its own title bar, a navigation list and a stack of
 * pages, and reacts to its controls. The constructor creates the widgets without most of their
 * texts; retranslateUi then fills these in and has alignWidths fit the columns and buttons to
 * them. Controls are loaded from AppSettings before their signals are connected, so opening the
 * dialog changes nothing. Autostart is applied and stored here, whereas language, cache and update
 * requests leave as signals for the owner to carry out.
 */
#include "shell/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "core/app_settings.h"
#include "core/constants.h"
#include "kits/platform/autostart_entry.h"

// Shared by the style sheets, through withFamily, and by rowFont, so that measured and drawn text
// name the same family.
const char SettingsDialog::kFontFamily[] = "Microsoft YaHei";

namespace {

// The sheet must contain %1 where the family belongs; other text, such as colours and sizes,
// passes through unchanged.
QString withFamily(const char* styleSheet) {
    return QString::fromLatin1(styleSheet).arg(QLatin1String(SettingsDialog::kFontFamily));
}

QLabel* makeSectionTitle(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(
        withFamily("color:#1b2230; font-size:15px; font-weight:bold; font-family:%1;"));
    return label;
}

QLabel* makeRowLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(withFamily("color:#767e8b; font-size:13px; font-family:%1;"));
    // A starting width only: alignWidths later gives the row labels one common fixed width.
    label->setMinimumWidth(110);
    return label;
}

QLabel* makeValueLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(withFamily("color:#767e8b; font-size:13px; font-family:%1;"));
    return label;
}

QPushButton* makePrimaryButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setStyleSheet(withFamily(
        "QPushButton { color:#ffffff; font-size:13px; font-family:%1; border:none; "
        "border-radius:6px; background:#0e1230; }QPushButton:hover { background:#1a1f4a; "
        "}QPushButton:pressed { background:#090c22; }"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* makeLinkButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setStyleSheet(
        withFamily("QToolButton { background:transparent; border:none; color:#4a6cf7; "
                   "font-size:13px; font-family:%1; }QToolButton:hover { color:#2f50d8; }"));
    button->setAutoRaise(true);
    button->setFixedHeight(30);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// hover is a bare style declaration, such as "background:#e81123;", which is placed inside the
// hover rule's braces.
QToolButton* makeTitleButton(const char* icon, const char* hover, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setStyleSheet(QString::fromLatin1("QToolButton { background:transparent; border:none; }"
                                              "QToolButton:hover { %1 }")
                              .arg(QLatin1String(hover)));
    button->setIcon(QIcon(QLatin1String(icon)));
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(40, 30);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

// Returns the row with just its label in it; the caller adds the controls and a stretch where they
// should not fill the width.
QHBoxLayout* addRow(QVBoxLayout* page, QLabel* label) {
    auto* row = new QHBoxLayout;
    page->addLayout(row);
    row->addWidget(label, 0, Qt::AlignVCenter);
    return row;
}

// Repeats the 13px of the row and button style sheets for measuring in alignWidths. If the size
// changes there, it has to change here as well, or texts may be cut off.
QFont rowFont() {
    QFont font(QLatin1String(SettingsDialog::kFontFamily));
    font.setPixelSize(13);
    return font;
}

}  // namespace

// Pairs of the name shown in the box and the code that is stored and emitted. Names must stay
// unique because onLanguageChanged looks the code up by name, and "zh" must stay in the list as
// the choice for an empty setting.
const QList<QPair<QString, QString>>& SettingsDialog::languages() {
    static const QList<QPair<QString, QString>> list{
        {QString::fromUtf8("日本語"), "ja"},
        {QString::fromUtf8("한국어"), "ko"},
        {QString::fromUtf8("简体中文"), "zh"},
        {"English", "en"},
        {QString::fromUtf8("العربية"), "ar"},
        {"Italiano", "it"},
        {"Deutsch", "de"},
        {QString::fromUtf8("繁體中文"), "zh-HK"},
    };
    return list;
}

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName("settingsRoot");
    setFont(QFont(QLatin1String(kFontFamily)));
    setStyleSheet(
        "#settingsRoot { background:#ffffff; border:1px solid #e3e3e3; border-radius:8px; }");
    resize(900, 620);

    auto* mainLayout = new QVBoxLayout(this);
    // The one-pixel margin keeps the child widgets from covering the border drawn by the root's
    // style sheet.
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(buildTitleBar());

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    navList_ = new QListWidget(this);
    navList_->setStyleSheet(
        "QListWidget { background:#f8f8f8; border:none; border-right:1px solid #eee; "
        "outline:none; padding:12px 10px; }"
        "QListWidget::item { color:#5b6172; border-radius:8px; padding-left:12px; }"
        "QListWidget::item:selected { background:#eaeaea; color:#1b2559; font-weight:bold; }"
        "QListWidget::item:hover:!selected { background:rgba(0,0,0,0.04); }");
    navList_->setFixedWidth(180);
    navList_->setFocusPolicy(Qt::NoFocus);
    navList_->setIconSize(QSize(18, 18));
    navList_->setSpacing(2);
    auto* entry = new QListWidgetItem(QIcon(":/res/icons/gear.png"), QString(), navList_);
    entry->setSizeHint(QSize(0, 44));

    pages_ = new QStackedWidget(this);
    body->addWidget(navList_);
    body->addWidget(pages_, 1);
    mainLayout->addLayout(body, 1);

    // The row number is used directly as the page index, so list entries and pages must be added
    // in the same order.
    connect(navList_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
    // The page goes in before row 0 is selected, so that the index has a page to show.
    pages_->addWidget(buildGeneralPage());
    navList_->setCurrentRow(0);

    // Has to come last: it uses the labels, buttons and list entry without null checks, and they
    // exist only once the page has been built.
    retranslateUi();
}

SettingsDialog::~SettingsDialog() = default;

QWidget* SettingsDialog::buildTitleBar() {
    titleBar_ = new QWidget(this);
    titleBar_->setObjectName("stTitleBar");
    titleBar_->setAttribute(Qt::WA_StyledBackground);
    titleBar_->setStyleSheet(
        "#stTitleBar { background:#f9f1ec; border-bottom:1px solid #ebedf0; }");
    titleBar_->setFixedHeight(30);
    // Sends the bar's events through eventFilter, which starts window moves; a frameless window
    // has no system title bar to drag.
    titleBar_->installEventFilter(this);

    auto* layout = new QHBoxLayout(titleBar_);
    layout->setContentsMargins(12, 0, 6, 0);
    layout->setSpacing(8);

    auto* logo = new QLabel(titleBar_);
    logo->setPixmap(QPixmap(":/res/logo/morlet/logo.png")
                        .scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setFixedSize(18, 18);
    layout->addWidget(logo, 0, Qt::AlignVCenter);

    auto* title = new QLabel("Zephrin", titleBar_);
    title->setStyleSheet("font-size:13px; color:#2b2b2b; border:none;");
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addStretch();

    const char* plainHover = "background:rgba(0,0,0,0.06);";
    auto* minimise = makeTitleButton(":/res/icons/min.png", plainHover, titleBar_);
    auto* maximise = makeTitleButton(":/res/icons/max.png", plainHover, titleBar_);
    auto* close = makeTitleButton(":/res/icons/close.png", "background:#e81123;", titleBar_);
    minimise->setObjectName("stMinimise");
    maximise->setObjectName("stMaximise");
    close->setObjectName("stClose");
    layout->addWidget(minimise);
    layout->addWidget(maximise);
    layout->addWidget(close);
    connect(minimise, &QToolButton::clicked, this, &QWidget::showMinimized);
    // One button serves both ways, and the state is read at each click, so it also follows a
    // change made by other means.
    connect(maximise, &QToolButton::clicked, this, [this] {
        if (isMaximized()) {
            showNormal();
        } else {
            showMaximized();
        }
    });
    // The cross ends the dialog as rejected, which is also what QDialog does for the Escape key.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    return titleBar_;
}

// Builds the rows from top to bottom. The labels and buttons that get translated are kept in
// members for retranslateUi, which is why they are created without text.
QWidget* SettingsDialog::buildGeneralPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(24);

    generalTitle_ = makeSectionTitle(page);
    layout->addWidget(generalTitle_);

    AppSettings& settings = AppSettings::instance();

    autoStartLabel_ = makeRowLabel(page);
    QHBoxLayout* autoStartRow = addRow(layout, autoStartLabel_);
    autoStartSwitch_ = new QCheckBox(page);
    autoStartSwitch_->setStyleSheet(
        "QCheckBox { spacing:0px; }"
        "QCheckBox::indicator { width:44px; height:24px; }"
        "QCheckBox::indicator:unchecked { image:url(:/res/icons/switch_off.png); }"
        "QCheckBox::indicator:checked { image:url(:/res/icons/switch_on.png); }");
    autoStartSwitch_->setCursor(Qt::PointingHandCursor);
    // Checked before the connection: opening the dialog must not touch the autostart entry.
    autoStartSwitch_->setChecked(settings.is_auto_start.value);
    connect(autoStartSwitch_, &QCheckBox::toggled, this, &SettingsDialog::onAutoStartToggled);
    autoStartRow->addWidget(autoStartSwitch_, 0, Qt::AlignVCenter);
    autoStartRow->addStretch();

    languageLabel_ = makeRowLabel(page);
    QHBoxLayout* languageRow = addRow(layout, languageLabel_);
    languageBox_ = new QComboBox(page);
    languageBox_->setStyleSheet(
        withFamily("QComboBox { border:1px solid #e6e8ec; border-radius:6px; padding:0 12px; "
                   "font-family:%1; font-size:13px; color:#3a3f4b; background:#ffffff; }"
                   "QComboBox::drop-down { border:none; width:30px; subcontrol-origin:padding; "
                   "subcontrol-position:center right; }"
                   "QComboBox::down-arrow { image:url(:/res/icons/arrow_down.png); width:12px; "
                   "height:8px; margin-right:12px; }"));
    languageBox_->setFixedHeight(30);
    // Filled in list order, so a position in languages() is also an index in the box.
    for (const auto& language : languages()) {
        languageBox_->addItem(language.first);
    }
    const QString saved = settings.ui_language.value;
    // An empty setting selects "zh", and a saved "de" selects index 6. A code that is not in the
    // list matches nothing and leaves the first entry selected, which the box chose itself when it
    // was filled.
    for (int i = 0; i < languages().size(); ++i) {
        if (saved.isEmpty() ? languages().at(i).second == QLatin1String("zh")
                            : languages().at(i).second == saved) {
            languageBox_->setCurrentIndex(i);
            break;
        }
    }
    // Connected only now, so that filling and selecting emit nothing.
    connect(languageBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsDialog::onLanguageChanged);
    languageRow->addWidget(languageBox_, 1);

    layout->addSpacing(8);
    filesTitle_ = makeSectionTitle(page);
    layout->addWidget(filesTitle_);

    storageLabel_ = makeRowLabel(page);
    QHBoxLayout* storageRow = addRow(layout, storageLabel_);
    storageRow->setSpacing(12);
    // The field shows the program's own folder and is also the source of the path that
    // onOpenStorage opens, so its text must remain a plain path.
    storagePath_ =
        new QLineEdit(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()), page);
    storagePath_->setReadOnly(true);
    storagePath_->setStyleSheet(
        withFamily("border:1px solid #e6e8ec; border-radius:6px; padding:0 12px; "
                   "font-family:%1; font-size:13px; color:#b3b8c2; background:#fbfbfc;"));
    storagePath_->setCursor(Qt::ForbiddenCursor);
    storagePath_->setFixedHeight(30);
    storageRow->addWidget(storagePath_, 1);
    goButton_ = makePrimaryButton(page);
    goButton_->setFixedSize(64, 30);
    connect(goButton_, &QPushButton::clicked, this, &SettingsDialog::onOpenStorage);
    storageRow->addWidget(goButton_);

    clearCacheLabel_ = makeRowLabel(page);
    QHBoxLayout* clearRow = addRow(layout, clearCacheLabel_);
    clearButton_ = makePrimaryButton(page);
    clearButton_->setFixedSize(96, 30);
    connect(clearButton_, &QPushButton::clicked, this, &SettingsDialog::onClearCache);
    clearRow->addWidget(clearButton_, 0, Qt::AlignVCenter);
    clearRow->addStretch();

    versionLabel_ = makeRowLabel(page);
    QHBoxLayout* versionRow = addRow(layout, versionLabel_);
    versionRow->setSpacing(20);
    // The version needs no translation, so no member is kept for it; the object name makes it
    // findable.
    auto* version = makeValueLabel(QLatin1String(constants::kAppVersion), page);
    version->setObjectName("stVersion");
    versionRow->addWidget(version, 0, Qt::AlignVCenter);
    updateButton_ = makeLinkButton(page);
    connect(updateButton_, &QToolButton::clicked, this, &SettingsDialog::onCheckUpdate);
    versionRow->addWidget(updateButton_, 0, Qt::AlignVCenter);
    versionRow->addStretch();

    layout->addStretch();
    return page;
}

// Sets each translated text anew and can therefore be run again after a language change. The
// widths are fitted at the end because they are measured from the new texts.
void SettingsDialog::retranslateUi() {
    generalTitle_->setText(tr("常规设置"));
    filesTitle_->setText(tr("文件管理"));
    autoStartLabel_->setText(tr("设置开机自启动"));
    languageLabel_->setText(tr("界面语言"));
    storageLabel_->setText(tr("存储位置"));
    clearCacheLabel_->setText(tr("清除缓存"));
    versionLabel_->setText(tr("当前版本"));
    goButton_->setText(tr("前 往"));
    clearButton_->setText(tr("立即清理"));
    updateButton_->setText(tr("检查更新"));
    navList_->item(0)->setText(tr("软件设置"));
    alignWidths();
}

// Fits fixed widths to the current texts. Each width is computed from its minimum rather than from
// the present size, so columns and buttons can shrink again when a shorter language follows a
// longer one.
void SettingsDialog::alignWidths() {
    const QFontMetrics metrics(rowFont());
    int width = 110;
    const QList<QLabel*> rowLabels{autoStartLabel_, languageLabel_, storageLabel_, clearCacheLabel_,
                                   versionLabel_};
    for (QLabel* label : rowLabels) {
        width = std::max(width, metrics.horizontalAdvance(label->text()));
    }
    // One fixed width for all row labels makes the controls beside them start at the same
    // position.
    for (QLabel* label : rowLabels) {
        label->setFixedWidth(width);
    }

    for (const auto& [button, minimum] :
         {std::make_pair(goButton_, 64), std::make_pair(clearButton_, 96)}) {
        // The text gets 32 pixels of room around it. A text 70 pixels wide gives 102 for either
        // button, while one of 40 gives 72 for goButton_ and leaves clearButton_ at its minimum of
        // 96. An empty text keeps the present size.
        if (!button->text().isEmpty()) {
            button->setFixedSize(std::max(minimum, metrics.horizontalAdvance(button->text()) + 32),
                                 30);
        }
    }

    // The style sheet draws the selected entry in bold. Measuring both weights keeps an entry from
    // being cut off when it is selected.
    QFont bold = navList_->font();
    bold.setBold(true);
    const QFontMetrics plainMetrics(navList_->font());
    const QFontMetrics boldMetrics(bold);
    int widest = 0;
    for (int i = 0; i < navList_->count(); ++i) {
        const QString text = navList_->item(i)->text();
        widest = std::max(
            {widest, plainMetrics.horizontalAdvance(text), boldMetrics.horizontalAdvance(text)});
    }
    // A widest text of 130 pixels gives 198; up to 112 pixels the list stays at 180.
    navList_->setFixedWidth(std::max(180, widest + 68));
}

// Brings the autostart entry in line with the switch, then reads back the result and stores that
// instead of the wish. If enabling fails and no entry exists, registered stays false, the switch
// returns to off and false is saved.
void SettingsDialog::onAutoStartToggled(bool on) {
    const QString program = QCoreApplication::applicationFilePath();
    bool registered = AutostartEntry::isEnabled(program);
    // An entry that is already as wanted is not written or removed again.
    if (registered != on) {
        QString error;
        const bool done =
            on ? AutostartEntry::enable(program, &error) : AutostartEntry::disable(&error);
        if (!done) {
            qWarning() << "autostart: cannot" << (on ? "write" : "remove") << "the entry"
                       << AutostartEntry::filePath() << "-" << error;
        }
        // Asked again after success and failure alike, so the steps below rely on the entry itself
        // and not on the return value.
        registered = AutostartEntry::isEnabled(program);
    }
    // The switch and the setting show what the session will really do.
    if (registered != on) {
        // setChecked would emit toggled and enter this slot again with the opposite value; the
        // blocker holds signals back until the end of this block.
        const QSignalBlocker blocker(autoStartSwitch_);
        autoStartSwitch_->setChecked(registered);
    }
    AppSettings& settings = AppSettings::instance();
    settings.setBool(settings.is_auto_start, registered);
    // Writes the value out at once instead of leaving it to a later automatic sync.
    settings.settings()->sync();
}

void SettingsDialog::onLanguageChanged(int index) {
    // The box reports -1 when no entry is selected.
    if (index < 0) {
        return;
    }
    const QString name = languageBox_->itemText(index);
    for (const auto& language : languages()) {
        if (language.first == name) {
            // The choice is passed on as a code, such as "it" for "Italiano". The setting is not
            // written here, and the dialog's own texts change only when retranslateUi is run.
            emit languageChanged(language.second);
            return;
        }
    }
}

void SettingsDialog::onOpenStorage() {
    const QString path = storagePath_->text();
    // Checked at click time, since the folder may have been moved or deleted while the dialog was
    // open.
    if (QFileInfo::exists(path)) {
        // fromLocalFile builds a proper file URL even when the path holds spaces or characters
        // such as '#', which would otherwise be read as URL syntax.
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    QMessageBox::information(this, tr("提示"),
                             tr("存储目录不存在：\n%1").arg(QDir::toNativeSeparators(path)),
                             QMessageBox::Ok);
}

// Asks first and then merely emits cacheCleared; no file is removed here. Cancel is the default
// button, so pressing Enter straight away changes nothing.
void SettingsDialog::onClearCache() {
    const auto answer =
        QMessageBox::information(nullptr, tr("清除缓存"), tr("修改生效需要重启程序，是否重启?"),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Ok) {
        emit cacheCleared();
    }
}

void SettingsDialog::onCheckUpdate() {
    emit checkUpdateRequested();
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    // windowHandle() is null until the dialog has a native window, so it is tested before the move
    // is started. Presses taken by the three title buttons do not get here, because the filter
    // watches the bar alone.
    if (watched == titleBar_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        // The press is consumed, as the window system takes over the drag from here.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The style sheet's border radius rounds only what is painted, while the window itself stays
// rectangular. The mask cuts the corners off with the same radius of 8 and is rebuilt on each
// resize, since an old mask would clip a window that has grown.
void SettingsDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 8, 8);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}
