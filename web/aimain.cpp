// The web window's frame: the form, the title bar with its tabs and buttons, dragging, edge
// resizing, maximise and restore, hiding on close, and the process-wide instance.

#include "web/aimain.h"

#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/constants.h"
#include "kits/qcefview/qcefsetting.h"
#include "server/local_web_server.h"
#include "web/aimain_factory.h"
#include "web/browser_tab_bar.h"
#include "web/page_view.h"
#include "web/work_folder.h"

// The widgets of the window, by the object names its style sheets select.
struct AIMainForm {
    QWidget* central = nullptr;
    QWidget* leftUp = nullptr;
    QWidget* up = nullptr;
    QWidget* rightUp = nullptr;
    QWidget* left = nullptr;
    QWidget* right = nullptr;
    QWidget* leftDown = nullptr;
    QWidget* down = nullptr;
    QWidget* rightDown = nullptr;
    QWidget* titleBar = nullptr;
    QHBoxLayout* titleLayout = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* bodyLayout = nullptr;
    QWidget* headButtons = nullptr;
    QPushButton* setting = nullptr;
    QPushButton* min = nullptr;
    QPushButton* max = nullptr;
    QPushButton* normal = nullptr;
    QPushButton* close = nullptr;
    QWidget* loading = nullptr;
    QWidget* error = nullptr;

    // Used both to install the event filter and to recognise a strip inside it. The pointers stay
    // null until setupUi has run, so call this afterwards.
    QList<QWidget*> edgeStrips() const {
        return {leftUp, up, rightUp, left, right, leftDown, down, rightDown};
    }
};

namespace {

// Returned by reference so that setFactory can fill the slot and instance() can move the factory
// out of it, which leaves it null.
std::unique_ptr<AIMainFactory>& installedFactory() {
    static std::unique_ptr<AIMainFactory> factory;
    return factory;
}

// The reference lets instance(), destroyInstance() and the destructor all write the same pointer.
AIMain*& processWindow() {
    static AIMain* window = nullptr;
    return window;
}

// A width or height of 0 leaves that direction to the layout: the top strip with 0 and 6 is fixed
// at 6 pixels high and stretches sideways. With mouse tracking on, moves arrive even while no
// button is held.
QWidget* makeBlock(QWidget* parent, const char* name, int width, int height) {
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    if (width > 0) {
        w->setFixedWidth(width);
    }
    if (height > 0) {
        w->setFixedHeight(height);
    }
    w->setMouseTracking(true);
    return w;
}

// Places the button by fixed coordinates, without a layout. A y of 8 centres the 24 pixel button
// in the 40 pixel bar, as (40 - 24) / 2 = 8.
QPushButton* makeHeadButton(QWidget* parent, const char* name, int x) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFlat(true);
    b->setGeometry(x, 8, 24, 24);
    return b;
}

// The selectors after # must match the object names given in setupUi; a button renamed on one side
// only loses its icon.
const char kFormStyle[] =
    "QMainWindow { background: transparent; }"
    "QWidget#centralwidget { background: #F9FAFF; border: 2px solid #eeeeeee5; }"
    "QPushButton#min { border: none; background-image: url(:/res/icons/min.png);"
    " background-repeat: no-repeat; }"
    "QPushButton#max { border: none; background-image: url(:/res/icons/max.png);"
    " background-repeat: no-repeat; }"
    "QPushButton#normal { border: none; background-image: url(:/res/icons/normal.png);"
    " background-repeat: no-repeat; }"
    "QPushButton#close_header { border: none; background-image: url(:/res/icons/close_header.png);"
    " background-repeat: no-repeat; }"
    "QPushButton:pressed { padding-left: 2px; padding-top: 2px; }";

}  // namespace

AIMain* AIMain::instance() {
    AIMain*& window = processWindow();
    if (!window) {
        // The pointer is stored only once the constructor has returned, so nothing run during
        // construction may call instance(), or it would start building a second window. The
        // factory is moved out here: after destroyInstance() the next window gets the default one
        // unless setFactory was called again.
        window = new AIMain(std::move(installedFactory()));
    }
    return window;
}

void AIMain::setFactory(std::unique_ptr<AIMainFactory> factory) {
    installedFactory() = std::move(factory);
}

void AIMain::destroyInstance() {
    AIMain*& window = processWindow();
    // The destructor clears the shared pointer itself at its end, and deleting null does nothing,
    // so this may be called when no window was made.
    delete window;
    window = nullptr;
}

AIMain::AIMain(std::unique_ptr<AIMainFactory> factory, QWidget* parent)
    : QMainWindow(parent),
      factory_(factory ? std::move(factory) : std::make_unique<AIMainFactory>()),
      ui_(std::make_unique<AIMainForm>()) {
    qInfo() << "... start init ai main ...";
    setupUi();
    ui_->titleBar->installEventFilter(this);
    for (QWidget* strip : ui_->edgeStrips()) {
        strip->installEventFilter(this);
    }

    ui_->setting->setIcon(QIcon(QStringLiteral(":/res/icons/setting.png")));
    ui_->setting->setIconSize(QSize(20, 20));
    ui_->setting->setFlat(true);
    ui_->setting->setCursor(Qt::PointingHandCursor);
    ui_->setting->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;}QPushButton:hover{background:rgba(0,0,"
        "0,0.06);border-radius:4px;}"));

    // Working folder of the pages' saved documents and images.
    WorkFolder::prepare();

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_Resized);
    setMouseTracking(true);
    ui_->central->setMouseTracking(true);

    // The available area leaves out panels and docks, so the window never starts under them.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // A screen of at least the minimum size in its own pixels can still leave a smaller
        // logical area, scaled (1366 x 768 at 104 % is 1311 x 737) or with a panel: there the
        // minimum gives way to the area, so that the window fits and maximises to exactly it.
        const QSize pixels =
            (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
        if (pixels.width() >= minimumWidth() && pixels.height() >= minimumHeight()) {
            setMinimumSize(minimumSize().boundedTo(area.size()));
        }
        const float w = std::floor(static_cast<float>(area.width()) * 0.85f);
        const float h = std::floor(static_cast<float>(area.height()) * 0.85f);
        const float x = std::floor((static_cast<float>(area.width()) - w) * 0.5f);
        QRect placed(area.x() + static_cast<int>(x), area.y() + 10, static_cast<int>(w),
                     static_cast<int>(h));
        // Where the minimum is more than 85 % of the area, the window moves up or left as far
        // as it needs to stay inside; on a screen smaller than the minimum its title bar at
        // least stays on the screen.
        placed.setSize(placed.size().expandedTo(minimumSize()));
        placed.moveBottom(qMin(placed.bottom(), area.bottom()));
        placed.moveRight(qMin(placed.right(), area.right()));
        placed.moveTopLeft(
            QPoint(qMax(placed.left(), area.left()), qMax(placed.top(), area.top())));
        setGeometry(placed);
    }

    setupPages();
    setupDownloads();
    setupSideWindows();
    setupTitleBar();
    setWindowTitle(QString::fromLatin1(constants::kProgramName));
    qInfo() << "... ai main init end ...";
}

AIMain::~AIMain() {
    // Pages going down may still report (address, load); none of it may reach a window that
    // is half gone.
    for (PageView* view : findChildren<PageView*>()) {
        // findChildren also reaches views in extra tabs, which the four members below do not
        // cover.
        disconnect(view, nullptr, this, nullptr);
    }
    for (PageView* view : {online_main_view_, local_main_view_, online_ai_view_, local_ai_view_}) {
        if (view) {
            view->browserStopLoad();
            view->close();
        }
    }
    removeExtraTabs();
    LocalWebServer::instance().stop();
    // The no-device page has no parent while it is not shown in a tab.
    if (no_device_page_ && !no_device_page_->parent()) {
        // The QPointer is null if the page has already been destroyed. A page that has a parent is
        // left to that parent, which avoids deleting it twice.
        delete no_device_page_.data();
    }
    // A window made directly, not through instance(), must leave the pointer to the process-wide
    // window alone.
    if (processWindow() == this) {
        processWindow() = nullptr;
    }
}

// Builds three rows: the top strips, the middle with the title bar above the body between two side
// strips, and the bottom strips. The corners are 6 x 6 pixels and the side strips 3 wide, which is
// the area the user can grab to resize.
void AIMain::setupUi() {
    AIMainForm& f = *ui_;
    f.central = new QWidget(this);
    f.central->setObjectName(QStringLiteral("centralwidget"));
    auto* rows = new QVBoxLayout(f.central);
    rows->setSpacing(0);
    rows->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    f.leftUp = makeBlock(f.central, "widget_leftup", 6, 6);
    f.up = makeBlock(f.central, "widget_up", 0, 6);
    f.rightUp = makeBlock(f.central, "widget_rightup", 6, 6);
    top->addWidget(f.leftUp);
    top->addWidget(f.up);
    top->addWidget(f.rightUp);

    auto* middle = new QHBoxLayout();
    middle->setSpacing(0);
    f.left = makeBlock(f.central, "widget_left", 3, 0);
    f.right = makeBlock(f.central, "widget_right", 3, 0);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    f.titleBar = new QWidget(f.central);
    f.titleBar->setObjectName(QStringLiteral("titleBar"));
    f.titleBar->setMaximumHeight(40);
    f.titleBar->setMouseTracking(true);
    f.titleLayout = new QHBoxLayout(f.titleBar);
    f.titleLayout->setSpacing(0);
    f.titleLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch must stay the first item of the layout: setupTitleBar takes out item 0 and puts
    // the logo and the tab bar there.
    f.titleLayout->addStretch();
    f.headButtons = new QWidget(f.titleBar);
    f.headButtons->setObjectName(QStringLiteral("head_btns"));
    f.headButtons->setFixedSize(150, 40);
    f.headButtons->setStyleSheet(QStringLiteral("QWidget#head_btns { background: transparent; }"));
    f.setting = makeHeadButton(f.headButtons, "setting", 0);
    f.min = makeHeadButton(f.headButtons, "min", 34);
    // The restore and maximise buttons share one place, and MaxWindow_ and NormalWindow_ show one
    // and hide the other.
    f.normal = makeHeadButton(f.headButtons, "normal", 78);
    f.max = makeHeadButton(f.headButtons, "max", 78);
    f.close = makeHeadButton(f.headButtons, "close_header", 122);
    f.titleLayout->addWidget(f.headButtons);
    f.body = new QWidget(f.central);
    f.body->setObjectName(QStringLiteral("body"));
    f.body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    f.bodyLayout = new QVBoxLayout(f.body);
    f.bodyLayout->setContentsMargins(0, 0, 0, 0);
    f.loading = new QWidget(f.body);
    f.loading->setObjectName(QStringLiteral("loading"));
    f.error = new QWidget(f.body);
    f.error->setObjectName(QStringLiteral("error"));
    f.bodyLayout->addWidget(f.loading);
    f.bodyLayout->addWidget(f.error);
    column->addWidget(f.titleBar);
    column->addWidget(f.body);
    middle->addWidget(f.left);
    middle->addLayout(column);
    middle->addWidget(f.right);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(0);
    f.leftDown = makeBlock(f.central, "widget_leftdown", 6, 6);
    f.down = makeBlock(f.central, "widget_down", 0, 6);
    f.rightDown = makeBlock(f.central, "widget_rightdown", 6, 6);
    bottom->addWidget(f.leftDown);
    bottom->addWidget(f.down);
    bottom->addWidget(f.rightDown);

    rows->addLayout(top);
    // The stretch factor gives spare height to the middle row, so the strips above and below keep
    // their 6 pixels.
    rows->addLayout(middle, 1);
    rows->addLayout(bottom);
    setCentralWidget(f.central);
    // resizeFromEdge reads this minimum as its lower limit.
    setMinimumSize(1024, 768);
    setStyleSheet(QString::fromLatin1(kFormStyle));

    connect(f.max, &QPushButton::clicked, this, &AIMain::MaxWindow_);
    connect(f.normal, &QPushButton::clicked, this, &AIMain::NormalWindow_);
    connect(f.min, &QPushButton::clicked, this, &QWidget::showMinimized);
    // Ends in closeEvent, which hides the window instead of closing it.
    connect(f.close, &QPushButton::clicked, this, &QWidget::close);
    // Until the window is first maximised or restored through its own methods neither button has
    // been hidden, so the maximise button has to lie on top to take the clicks.
    f.max->raise();
}

// The factory may return null for either window. Without a settings dialog the settings button
// stays in place and does nothing.
void AIMain::setupSideWindows() {
    no_device_page_ = factory_->createNoDevicePage();
    if (no_device_page_) {
        no_device_page_->hide();
    }
    settings_dialog_ = factory_->createSettingsDialog(this);
    if (settings_dialog_) {
        settings_dialog_->hide();
        factory_->connectSettingsDialog(settings_dialog_, this);
    }
    connect(ui_->setting, &QPushButton::clicked, this, [this] {
        if (!settings_dialog_) {
            return;
        }
        // show() alone would leave a minimised dialog minimised, so it is restored first.
        if (settings_dialog_->isMinimized()) {
            settings_dialog_->showNormal();
        }
        settings_dialog_->show();
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
    });
}

// Swaps the placeholders of setupUi for the real content. The tabs are filled before the signals
// are connected, so changes made while filling do not run the handlers below; the first tab and
// its page are therefore selected by hand at the end.
void AIMain::setupTitleBar() {
    AIMainForm& f = *ui_;
    f.bodyLayout->removeWidget(f.loading);
    f.bodyLayout->removeWidget(f.error);
    f.loading->hide();
    f.error->hide();

    tab_bar_ = new BrowserTabBar(f.titleBar);
    tab_bar_->setFixedHeight(f.headButtons->height());
    tab_bar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // takeAt passes ownership to the caller, so the item has to be deleted here.
    delete f.titleLayout->takeAt(0);  // the spacer in front
    auto* logo = new QLabel(f.titleBar);
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
    logo->setPixmap(QPixmap(QStringLiteral(":/res/logo/morlet/logo.png"))
                        .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setContentsMargins(20, 0, 45, 0);
    f.titleLayout->insertWidget(0, logo);
    // The stretch of 1 lets the tab bar take the free width and keeps the head buttons at the
    // right end.
    f.titleLayout->insertWidget(1, tab_bar_, 1);

    tab_pages_ = new QStackedWidget(f.body);
    f.bodyLayout->addWidget(tab_pages_);
    resetTabItem(false, 0);

    connect(tab_bar_, &QTabBar::currentChanged, this, [this](int index) {
        // Qt reports -1 when the last tab has gone.
        if (index < 0) {
            return;
        }
        // Each lookup goes through the page pointer stored as tab data, not through the index, so
        // the order of the stack need not match the order of the tabs.
        auto* page = tab_bar_->tabData(index).value<QWidget*>();
        if (page && tab_pages_->indexOf(page) >= 0) {
            tab_pages_->setCurrentWidget(page);
        }
    });
    connect(tab_bar_, &QTabBar::tabCloseRequested, this, [this](int index) {
        // Tabs 0 and 1 cannot be closed by the user; a request for index 2 or higher goes through.
        if (index <= 1) {
            return;
        }
        // The page is read from the tab before removeTab, which drops the data and shifts the
        // later indexes. deleteLater lets events still being handled by the page finish first.
        if (auto* page = tab_bar_->tabData(index).value<QWidget*>()) {
            tab_pages_->removeWidget(page);
            page->deleteLater();
        }
        tab_bar_->removeTab(index);
    });

    tab_bar_->setCurrentIndex(0);
    // Set directly because setCurrentIndex sends no signal when tab 0 is already the current one.
    if (tab_pages_->indexOf(main_stack_) >= 0) {
        tab_pages_->setCurrentWidget(main_stack_);
    }
    tab_bar_->show();
    tab_pages_->show();
    f.titleBar->setAttribute(Qt::WA_StyledBackground);
    f.titleBar->setStyleSheet(QStringLiteral(
        "QWidget#titleBar { background-color: #dfe1e5; border-bottom: 1px solid #e0e0e0; }"));
    f.up->setStyleSheet(QStringLiteral("QWidget#widget_up { background-color: #dfe1e5;}"));
}

// Compares the stored pointers from the left and returns the first match. A null page would match
// a tab without page data, so callers should pass a real page.
int AIMain::tabIndexOfPage(const BrowserTabBar* tabBar, const QWidget* page) {
    for (int i = 0; i < tabBar->count(); ++i) {
        if (tabBar->tabData(i).value<QWidget*>() == page) {
            return i;
        }
    }
    return -1;
}

// The hidden button also serves as the memory of the window state that bringUp reads, so change
// the state through this method and NormalWindow_.
void AIMain::MaxWindow_() {
    showMaximized();
    ui_->max->hide();
    ui_->normal->show();
}

void AIMain::NormalWindow_() {
    showNormal();
    ui_->max->show();
    ui_->normal->hide();
}

void AIMain::bringUp() {
    // The maximise button is hidden exactly when the window was last maximised.
    if (ui_->max->isHidden()) {
        MaxWindow_();
    } else {
        NormalWindow_();
    }
}

// The window must be shown before it can be activated, so bringUp comes first.
void AIMain::restoreAndActivate() {
    bringUp();
    activateWindow();
    raise();
}

void AIMain::showAiChatTab() {
    const int index = tabIndexOfPage(tab_bar_, ai_stack_);
    if (index < 0) {
        return;
    }
    tab_bar_->setCurrentIndex(index);
    // Selects the page as well, since no currentChanged arrives if the tab was already selected.
    tab_pages_->setCurrentWidget(ai_stack_);
}

void AIMain::retranslateUi() {
    setWindowTitle(QString::fromLatin1(constants::kProgramName));
    factory_->retranslateSideWindows(no_device_page_, settings_dialog_);
}

void AIMain::removeExtraTabs() {
    // The destructor calls this too, and there is no tab bar before setupTitleBar has run.
    if (!tab_bar_) {
        return;
    }
    // Runs backwards so that a removal does not shift the tabs still to be visited: with five tabs
    // it takes 4, 3, then 2.
    for (int i = tab_bar_->count() - 1; i >= 2; --i) {
        if (auto* page = tab_bar_->tabData(i).value<QWidget*>()) {
            tab_pages_->removeWidget(page);
            page->deleteLater();
        }
        tab_bar_->removeTab(i);
    }
    tab_bar_->setCurrentIndex(0);
}

void AIMain::onTabTitleChanged(PageView* view, const QString& title) {
    if (view == online_main_view_ || view == local_main_view_) {
        return;
    }
    // Finds a view only if it is itself the data of a tab. A view inside a stack gives -1, and
    // indexes 0 and 1 are refused as well, so the fixed tabs keep their text.
    const int index = tabIndexOfPage(tab_bar_, view);
    if (index > 1) {
        tab_bar_->setTabText(index, title);
    }
}

// Handles the title bar and the edge strips. It swallows only the double click that toggles the
// window state; other events return false and still reach their widget. mouse is null for types
// other than the four listed, so test the type before using it.
bool AIMain::eventFilter(QObject* watched, QEvent* event) {
    AIMainForm& f = *ui_;
    const QEvent::Type type = event->type();
    auto* mouse = (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                   type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick)
                      ? static_cast<QMouseEvent*>(event)
                      : nullptr;

    if (watched == f.titleBar && type == QEvent::MouseButtonDblClick &&
        mouse->button() == Qt::LeftButton) {
        // Clears a drag still marked, so that a move after the change of state cannot shift the
        // window.
        dragging_ = false;
        if (isMaximized()) {
            NormalWindow_();
        } else {
            MaxWindow_();
        }
        return true;
    }
    // A maximised window is neither dragged nor resized. The check stands after the double click,
    // which must still work to restore the window.
    if (isMaximized()) {
        return false;
    }

    if (watched == f.titleBar) {
        if (type == QEvent::Leave) {
            setCursor(Qt::ArrowCursor);
        } else if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            dragging_ = true;
            setCursor(Qt::ArrowCursor);
            // Keeps the grabbed point under the pointer. With the frame at 100,50 and a press at
            // 400,60 the offset is 300,10; moving the pointer to 420,90 puts the window at 120,80.
            drag_offset_ = mouse->globalPos() - frameGeometry().topLeft();
        } else if (type == QEvent::MouseButtonRelease) {
            if (const QCursor* cursor = QApplication::overrideCursor()) {
                setCursor(*cursor);
            } else {
                unsetCursor();
            }
            dragging_ = false;
        } else if (type == QEvent::MouseMove && dragging_) {
            move(mouse->globalPos() - drag_offset_);
        }
        return false;
    }

    auto* strip = qobject_cast<QWidget*>(watched);
    if (!strip || !f.edgeStrips().contains(strip)) {
        return false;
    }
    if (type == QEvent::Leave) {
        setCursor(Qt::ArrowCursor);
    } else if (type == QEvent::Enter) {
        if (strip == f.leftUp || strip == f.rightDown) {
            setCursor(Qt::SizeFDiagCursor);
        } else if (strip == f.rightUp || strip == f.leftDown) {
            setCursor(Qt::SizeBDiagCursor);
        } else if (strip == f.up || strip == f.down) {
            setCursor(Qt::SizeVerCursor);
        } else {
            setCursor(Qt::SizeHorCursor);
        }
    } else if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        // The flag is shared with dragging by the title bar. Qt sends moves and the release to the
        // widget that was pressed, so the two uses do not mix.
        dragging_ = true;
        resize_anchor_ = mouse->globalPos();
    } else if (type == QEvent::MouseButtonRelease) {
        dragging_ = false;
    } else if (type == QEvent::MouseMove && dragging_) {
        resizeFromEdge(strip, mouse->globalPos());
    }
    return false;
}

// Applies the movement since resize_anchor_ and then moves the anchor on, so each call handles one
// step of the drag. Returns false, with the anchor unchanged, when no direction could change.
bool AIMain::resizeFromEdge(QWidget* strip, const QPoint& globalPos) {
    const AIMainForm& f = *ui_;
    const QRect g = geometry();
    const int dx = globalPos.x() - resize_anchor_.x();
    const int dy = globalPos.y() - resize_anchor_.y();
    const int left = g.left();
    const int top = g.top();
    // Inclusive edge: a left of 100 and a width of 1200 give 1299.
    const int right = left + g.width() - 1;
    const int bottom = top + g.height() - 1;

    // A corner strip counts in two directions, so leftUp changes both the width and the height.
    const bool growsLeft = strip == f.leftUp || strip == f.left || strip == f.leftDown;
    const bool growsRight = strip == f.rightUp || strip == f.right || strip == f.rightDown;
    const bool growsUp = strip == f.leftUp || strip == f.up || strip == f.rightUp;
    const bool growsDown = strip == f.leftDown || strip == f.down || strip == f.rightDown;

    int width = g.width();
    int height = g.height();
    bool widthOk = false;
    bool heightOk = false;
    if (growsLeft || growsRight) {
        // Dragging the left edge outwards gives a negative dx, so it is subtracted: 1200 wide with
        // dx = -10 becomes 1210.
        const int w = growsLeft ? g.width() - dx : g.width() + dx;
        // The comparison is strict: with a minimum of 1024, a width of 1025 is accepted and 1024
        // is refused.
        widthOk = w > minimumWidth();
        if (widthOk) {
            width = w;
        }
    }
    if (growsUp || growsDown) {
        const int h = growsUp ? g.height() - dy : g.height() + dy;
        heightOk = h > minimumHeight();
        if (heightOk) {
            height = h;
        }
    }
    if (!widthOk && !heightOk) {
        return false;
    }

    QPoint to(left, top);
    // The window moves only if the new width was accepted; otherwise it would slide along with the
    // pointer once it had reached its smallest size.
    if (growsLeft && widthOk) {
        to.setX(left + dx);
    }
    if (growsUp && heightOk) {
        to.setY(top + dy);
    }
    QPoint anchor(growsLeft ? left : right, growsUp ? top : bottom);
    if (widthOk) {
        // The next step is measured from the new place of the edge, not from the pointer: a right
        // edge at 1299 with dx = 10 sets the anchor to 1309.
        anchor.setX(growsLeft ? left + dx : right + dx);
    }
    if (heightOk) {
        anchor.setY(growsUp ? top + dy : bottom + dy);
    }
    // Strips that change one direction only keep the other coordinate of the press.
    if (!(growsLeft || growsRight)) {
        anchor.setX(left);
    }
    if (!(growsUp || growsDown)) {
        anchor.setY(top);
    }
    resize(width, height);
    if (to != g.topLeft()) {
        move(to);
    }
    resize_anchor_ = anchor;
    return true;
}

void AIMain::closeEvent(QCloseEvent* event) {
    // The program keeps running in the tray.
    hide();
    // Ignoring the event cancels the close, so the window and its pages live on until the object
    // is deleted.
    event->ignore();
}

void AIMain::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QMainWindow::showEvent(event);
}
