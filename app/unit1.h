// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: the converter's form, its filter graph and its eight filter slots.
//
// The window is built the way its design loads: first the components (the graph, the dialogs, the
// slots and the timer), then the six slots that are attached at load go onto the graph and the
// graph is activated, so that each of them holds its live filter; then the controls are made and
// FormCreate runs.
#pragma once

#include "pipeline/conversion_job.h"
#include "pipeline/encode_start.h"
#include "pipeline/settings_sequence.h"
#include "platform/filter_graph.h"
#include "platform/multimedia_timer.h"

#include <QEvent>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace mpegconv {

class TFileDialog;
class TForm2;

// The application's standard error box.
void ShowError(QWidget* owner, const std::exception& error);
// Puts a window in the middle of its screen each time it is shown, whatever its owner.
void CentreOnScreenWhenShown(QWidget* window);

// The message the multimedia timer posts to the window on each tick.
class TWMTimeMsgEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(8235);
    static constexpr int kTag = 999;

    explicit TWMTimeMsgEvent(int tag = kTag) : QEvent(kType), tag_(tag) {}
    int Tag() const { return tag_; }

private:
    int tag_;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(IFilterFactory& factory, QWidget* parent = nullptr);
    ~TForm1() override;

    // The window that lists the graph's filters (made after this one, hidden until asked for).
    void SetForm2(TForm2* form2) { form2_ = form2; }
    TForm2* Form2() const { return form2_; }

    // The conversion that START begins and STOP ends; it owns the graph's event handler.
    ConversionJob& Job() { return *job_; }
    // What START keeps for progress reporting while a run lasts.
    EncodeSession& Session() { return job_->Session(); }

    // The eight slots in the order of kSlotTable.
    std::array<TFilter*, 8> Slots();

    // The components, in the order the design declares them.
    TFilterGraph FilterGraph;
    TFileDialog* OpenDialog = nullptr;
    TFilter FileSource;
    QPlainTextEdit* Memo1 = nullptr;
    TFileDialog* SaveDialog1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    TFilter Video;
    TFilter Audio;
    TFilter Scaler;
    TFilter Filesave;
    TFilter Muxer;
    QPushButton* Button8 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label2 = nullptr;
    TFilter ASFFileSource;
    TMultimediaTimer Timer1;
    QLabel* label1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* Button9 = nullptr;
    TFilter AVIFilesource;

    // Ticks counted on the timer's thread.
    std::atomic<std::uint32_t> TickCount{0};

    // The address the maker's label opens.
    static constexpr std::string_view kMakerPage = "https://www.pellund.com/softwares.html";

public slots:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Label2Click();
    void WMDisplayChange();

public:
    // Each graph event of a run, as the job passes it on: its line goes into the log.
    void FilterGraphDSEvent(long code, const QString& line, const QString& reason);
    // Runs on the timer's thread: counts the tick and posts a time message to the window.
    void Timer1Timer();
    // The time message, handled on the window's thread.
    void WMTimeMsg(int tag);
    // Files dropped on the window (local paths, in the order of the drop).
    void wmdropfiles(const QStringList& files);
    // Whether the window may close now.
    bool FormCloseQuery();

protected:
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FilterSlots filterSlots();
    // The settings sequence of one slot, with its pages modal to this window.
    void showSettingsOf(const TFilter& slot, std::string_view fileName);
    ShowSettingsPages pagesOf(const TFilter& slot);
    // Asks before a settings file that could not be read is replaced (No by default).
    ConfirmSettingsReplace replaceQuestion();
    // Keeps what the filters of the encoding that ends were set to, once, before a reset
    // replaces them: their pages show it until the next START.
    void keepLastEncoding();
    void createComponents();
    void loadSlots();
    void createControls();
    void setTabOrderChain();
    void watchScreen(class QScreen* screen);
    void connectJob();
    // What the user is told when a change would touch the names of the running conversion;
    // true when one runs.
    bool refuseWhileRunning();
    // The status line and the bar at the run's last reading.
    void showLastReading();
    void runEnded();

    TForm2* form2_ = nullptr;
    std::unique_ptr<ConversionJob> job_;
    bool closePending_ = false;
    bool centred_ = false;
    std::map<std::string, std::vector<std::string>> lastEncoding_;
    bool encodingToReport_ = false;
};

}  // namespace mpegconv
