#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The program's own settings window: start with the session, the interface language, the
// program folder, clearing the browser cache, the version and the update check. It draws its own
// title bar and frame. It changes the autostart entry itself; the other actions only emit a
// signal for the web window to pass on.
class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    // The interface languages in the order of the language box: (native name, catalogue code).
    static const QList<QPair<QString, QString>>& languages();
    // The font family of the whole dialog.
    static const char kFontFamily[];

    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // Sets every translated text again, then aligns the widths.
    void retranslateUi();
    // Sizes the row labels, the two primary buttons and the navigation list to their texts.
    void alignWidths();

  signals:
    void languageChanged(QString language);
    void cacheCleared();
    void checkUpdateRequested();

  public slots:
    void onAutoStartToggled(bool on);
    void onLanguageChanged(int index);
    void onOpenStorage();
    void onClearCache();
    void onCheckUpdate();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* buildTitleBar();
    QWidget* buildGeneralPage();

    QWidget* titleBar_ = nullptr;
    QListWidget* navList_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* generalTitle_ = nullptr;
    QLabel* filesTitle_ = nullptr;
    QLabel* autoStartLabel_ = nullptr;
    QCheckBox* autoStartSwitch_ = nullptr;
    QLabel* languageLabel_ = nullptr;
    QComboBox* languageBox_ = nullptr;
    QLabel* storageLabel_ = nullptr;
    QLineEdit* storagePath_ = nullptr;
    QLabel* clearCacheLabel_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QPushButton* goButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QToolButton* updateButton_ = nullptr;
};
