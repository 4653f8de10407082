// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/unit1.h"

#include "app/cursor_table.h"
#include "app/logo.h"
#include "pipeline/encode_start.h"
#include "pipeline/encoder_report.h"
#include "pipeline/event_log.h"
#include "pipeline/filter_slots.h"
#include "pipeline/graph_reset.h"
#include "pipeline/output_name.h"
#include "pipeline/progress.h"
#include "pipeline/settings_files.h"
#include "pipeline/settings_sequence.h"
#include "platform/event_describer.h"
#include "platform/fpu.h"
#include "platform/ini_file.h"
#include "platform/thread_handoff.h"
#include "ui/file_dialog.h"
#include "ui/keyboard.h"
#include "ui/last_paths.h"
#include "ui/property_frame.h"
#include "ui/unit2.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cctype>
#include <cfenv>
#include <clocale>
#include <stdexcept>
#include <vector>

namespace mpegconv {
namespace {

constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                         Qt::WindowCloseButtonHint |
                                         Qt::MSWindowsFixedSizeDialogHint;

}  // namespace

TForm1::TForm1(IFilterFactory& factory, QWidget* parent)
    : QWidget(parent, kWindowFlags),
      FilterGraph(factory),
      FileSource(MakeSlot("FileSource")),
      Video(MakeSlot("Video")),
      Audio(MakeSlot("Audio")),
      Scaler(MakeSlot("Scaler")),
      Filesave(MakeSlot("Filesave")),
      Muxer(MakeSlot("Muxer")),
      ASFFileSource(MakeSlot("ASFFileSource")),
      AVIFilesource(MakeSlot("AVIFilesource")) {
    createComponents();
    loadSlots();
    job_ = std::make_unique<ConversionJob>(FilterGraph, filterSlots());
    job_->SetProgressTimer(&Timer1);
    createControls();
    connectJob();
    FormCreate();
}

TForm1::~TForm1() {
    // No tick and no graph event may reach a window that is being taken apart.
    Timer1.SetEnabled(false);
    job_.reset();
    FilterGraph.OnEventError = nullptr;
}

std::array<TFilter*, 8> TForm1::Slots() { return filterSlots().InTableOrder(); }

void TForm1::createComponents() {
    setObjectName("Form1");
    setWindowTitle("mpegconv");
    setFixedSize(389, 277);
    setFont(WindowFont());
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    OpenDialog = MakeInputDialog(this);
    OpenDialog->setObjectName("OpenDialog");
    SaveDialog1 = MakeOutputDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");

    Timer1.SetInterval(100);
    Timer1.SetResolution(10);
    Timer1.OnTimer = [this] { Timer1Timer(); };

    FilterGraph.OnEventError = [this](const std::exception& error) { ShowError(this, error); };
}

void TForm1::loadSlots() {
    AttachSlotsAtLoad(filterSlots(), FilterGraph);
    FilterGraph.SetActive(true);
}

void TForm1::createControls() {
    auto place = [this](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(name);
        w->setGeometry(x, y, width, height);
    };
    auto button = [this, &place](const char* name, const char* caption, int x, int y, int width,
                                 int height, void (TForm1::*handler)()) {
        auto* b = new QPushButton(caption, this);
        place(b, name, x, y, width, height);
        connect(b, &QPushButton::clicked, this, handler);
        ClickOnReturn(b);
        return b;
    };

    Image1 = new QLabel(this);
    place(Image1, "Image1", 318, 64, 64, 64);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap::fromImage(DrawLogo()));

    Label2 = new QLabel("Pellund", this);
    QFont linkFont = WindowFont();
    linkFont.setUnderline(true);
    Label2->setFont(linkFont);
    QPalette linkPalette = Label2->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label2->setPalette(linkPalette);
    // The label sizes itself to its caption.
    place(Label2, "Label2", 326, 140, Label2->fontMetrics().horizontalAdvance(Label2->text()), 15);
    Label2->setCursor(QCursor(ScreenCursor(crHandPoint)));
    Label2->installEventFilter(this);

    Memo1 = new QPlainTextEdit(this);
    place(Memo1, "Memo1", 2, 172, 384, 65);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    ProgressBar1 = new QProgressBar(this);
    place(ProgressBar1, "ProgressBar1", 2, 258, 384, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Edit1 = new QLineEdit(this);
    place(Edit1, "Edit1", 2, 8, 306, 23);
    Edit2 = new QLineEdit(this);
    place(Edit2, "Edit2", 2, 32, 306, 23);

    Button1 = button("Button1", "Input File", 312, 8, 75, 21, &TForm1::Button1Click);
    Button2 = button("Button2", "Output File", 312, 32, 75, 21, &TForm1::Button2Click);
    Button3 = button("Button3", "Video", 2, 64, 65, 25, &TForm1::Button3Click);
    Button4 = button("Button4", "Audio", 82, 64, 65, 25, &TForm1::Button4Click);
    Button5 = button("Button5", "Scaler", 162, 64, 65, 25, &TForm1::Button5Click);
    Button6 = button("Button6", "Muxer", 242, 64, 65, 25, &TForm1::Button6Click);
    Button7 = button("Button7", "START", 2, 136, 75, 25, &TForm1::Button7Click);
    Button8 = button("Button8", "STOP", 118, 136, 75, 25, &TForm1::Button8Click);

    label1 = new QLabel(this);
    place(label1, "label1", 2, 240, 384, 16);
    label1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    CheckBox1 = new QCheckBox("Use GPU if possible", this);
    place(CheckBox1, "CheckBox1", 3, 104, 150, 17);
    // The same setting as the Video page's GPU flag (byte 40 of videoconfig.cfg): FormCreate
    // shows what the file holds (ticked without one), and a change goes to the file and to the
    // idle encoder at once, so that the page shows it too.
    CheckBox1->setChecked(true);
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool ticked) {
        WriteGpuFlag(ticked);
        if (!job_->Busy()) ApplyGpuFlag(Video.Query<IPersistStream>(), ticked);
    });

    Button9 = button("Button9", "Filter check", 232, 136, 75, 25, &TForm1::Button9Click);

    setTabOrderChain();

    // The cursor table follows the display: refresh it whenever a screen comes, goes or changes.
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        WMDisplayChange();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &TForm1::WMDisplayChange);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &TForm1::WMDisplayChange);
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
}

void TForm1::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &TForm1::WMDisplayChange);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &TForm1::WMDisplayChange);
}

void TForm1::setTabOrderChain() {
    // By tab index; the controls that take no keyboard focus drop out of the chain.
    const std::vector<QWidget*> byIndex{ProgressBar1, Edit1,   Edit2,   Button1, Button2,
                                        Button3,      Button4, Button5, Button6, Button7,
                                        Button8,      Memo1,   label1,  CheckBox1, Button9};
    QWidget* previous = nullptr;
    for (QWidget* w : byIndex) {
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        if (previous) setTabOrder(previous, w);
        previous = w;
    }
}

void TForm1::FormCreate() {
    SetWindowFpuEnvironment();
    ApplySystemCursors();
    Label2->setCursor(QCursor(ScreenCursor(crHandPoint)));

    // The logo's white background is keyed out only at the design's own 96 DPI; at other
    // densities (a device pixel ratio of 2 included) the stretched picture would show a ragged
    // edge, so it stays opaque there.
    if (const QScreen* s = screen(); s && LogoKeyedOut(s->logicalDotsPerInch(), s->devicePixelRatio()))
        Image1->setPixmap(TransparentPicture(DrawLogo()));

    setAcceptDrops(true);
    // label1 is repainted on every progress tick; Qt widgets are double-buffered already.

    // Numbers are written with "." whatever the user's locale says.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());

    if (!Video.Query<IBaseFilter>()) {
        QMessageBox box(QMessageBox::Critical, "Error",
                        "MPEG Encoder is not available, so this program can not be used!",
                        QMessageBox::Ok, this);
        box.setFont(font());
        // Its owner is not shown yet, so the box would sit at the screen's corner.
        CentreOnScreenWhenShown(&box);
        box.exec();
        // The window is still built to the end; the application leaves once its loop runs.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    {
        const QSignalBlocker quiet(CheckBox1);
        CheckBox1->setChecked(ReadGpuFlag().value_or(true));
    }
    if (!job_->Busy()) ApplyGpuFlag(Video.Query<IPersistStream>(), CheckBox1->isChecked());

    const LastPaths paths = RestoreLastPaths();
    Edit1->setText(paths.input);
    Edit2->setText(paths.output);
}

bool TForm1::refuseWhileRunning() {
    if (!job_->Busy()) return false;
    ShowError(this, std::runtime_error(job_->BusyMessage()));
    return true;
}

void TForm1::Button1Click() {
    if (refuseWhileRunning()) return;
    OpenDialog->setWindowTitle("Select INPUT Video File");
    if (OpenDialog->Execute()) Edit1->setText(OpenDialog->FileName());
}

void TForm1::Button2Click() {
    if (refuseWhileRunning()) return;
    SaveDialog1->setWindowTitle("Select OUTPUT Video File");
    // Only a file the input dialog returned counts, not whatever Edit1 holds.
    SaveDialog1->InitialDir =
        QString::fromStdString(OutputDialogFolder(OpenDialog->FileName().toStdString()));
    if (SaveDialog1->Execute()) Edit2->setText(SaveDialog1->FileName());
}

ShowSettingsPages TForm1::pagesOf(const TFilter& slot) {
    QStringList lastEncoding;
    if (const auto it = lastEncoding_.find(slot.Name()); it != lastEncoding_.end())
        for (const std::string& line : it->second) lastEncoding << QString::fromStdString(line);
    return [this, lastEncoding](const std::shared_ptr<IBaseFilter>& filter, const std::string& note) {
        return OpenFilterPropertyFrame(this, filter, lastEncoding, QString::fromStdString(note));
    };
}

ConfirmSettingsReplace TForm1::replaceQuestion() {
    // Replacing a file that could not be read is the user's choice, and not replacing it the default.
    return [this](const std::string& path, const std::string& problem) {
        const QString name = QString::fromStdString(path.substr(path.rfind('/') + 1));
        QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(),
                        "The settings file could not be read:\n" + QString::fromStdString(problem) +
                            "\n\nReplace it with the settings of the page? The old file is kept as " + name + ".bak.",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName("ReplaceSettings");
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        box.setFont(font());
        return box.exec() == QMessageBox::Yes;
    };
}

void TForm1::showSettingsOf(const TFilter& slot, std::string_view fileName) {
    // Idle filters are told the kind the next START writes, so that "automatic" on their pages
    // names what it will pick; a running encoding keeps its own.
    if (!job_->Busy()) {
        FilterSlots filters = filterSlots();
        ApplyChosenOutputKind(filters);
    }
    RunSettingsSequence(slot, fileName, pagesOf(slot), /*readKind=*/false, replaceQuestion());
}

void TForm1::Button3Click() {
    // A fresh encoder starts ticked: without a settings file the page still shows the box's state.
    if (!job_->Busy()) ApplyGpuFlag(Video.Query<IPersistStream>(), CheckBox1->isChecked());
    showSettingsOf(Video, kVideoConfig);
    // What the page saved is the box's state from now on.
    if (const std::optional<bool> gpu = ReadGpuFlag()) {
        const QSignalBlocker quiet(CheckBox1);
        CheckBox1->setChecked(*gpu);
    }
}
void TForm1::Button4Click() { showSettingsOf(Audio, kAudioConfig); }
void TForm1::Button5Click() { showSettingsOf(Scaler, kScalerConfig); }

void TForm1::Button6Click() {
    const std::optional<std::uint8_t> kind = RunSettingsSequence(Muxer, kMuxerConfig, pagesOf(Muxer), /*readKind=*/true, replaceQuestion());
    // The output name follows the kind just saved; an unsaved kind changes nothing. A running
    // conversion keeps its name: the kind is for the next START.
    if (!kind) return;
    if (job_->Busy()) {
        Memo1->appendPlainText("The output kind is saved for the next START; the running conversion keeps " +
                               QString::fromStdString(job_->Output()) + ".");
        return;
    }
    Edit2->setText(QString::fromStdString(WithKindExtension(Edit2->text().toStdString(), *kind)));
}
void TForm1::Button7Click() {
    // A second START leaves the running conversion and its status line alone.
    if (refuseWhileRunning()) return;
    TickCount = 0;
    Memo1->clear();
    ProgressBar1->setValue(0);
    label1->setText(QString());
    JobRequest request;
    request.input = Edit1->text().toStdString();
    request.output = Edit2->text().toStdString();
    const bool useGpu = CheckBox1->isChecked();
    request.configure = [useGpu](FilterSlots& filters) {
        std::string why = RefreshFilterSettings(filters, useGpu);
        if (!why.empty()) why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        return why;
    };
    job_->Start(request);
}

void TForm1::connectJob() {
    // Replacing an existing file is the user's choice, and not replacing it is the default.
    job_->ConfirmReplace = [this](const std::string& output) {
        QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                        "The output file exists already:\n" + QString::fromStdString(output) + "\n\nReplace it?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        box.setFont(font());
        return box.exec() == QMessageBox::Yes;
    };
    connect(job_.get(), &ConversionJob::refused, this, [this](const QString& reason) {
        // The user's own answer, or STOP before the run began, needs no error box.
        if (job_->LastOutcome() == ConversionJob::Outcome::Cancelled ||
            reason.toStdString() == ExistingOutputMessage(job_->Output())) {
            Memo1->appendPlainText(reason);
            return;
        }
        if (!closePending_) ShowError(this, std::runtime_error(reason.toStdString()));
    });
    connect(job_.get(), &ConversionJob::started, this, [this] {
        FilterSlots filters = filterSlots();
        // The name as written (a name without an extension got the kind's); it stays until the run ends.
        Edit2->setText(QString::fromStdString(job_->Output()));
        Edit1->setReadOnly(true);
        Edit2->setReadOnly(true);
        // The log keeps to the graph's events; of the report, only a setting that breaks the
        // disc's rules goes there. The rest is on the filters' pages.
        for (const std::string& line : DiscRuleWarnings(filters)) Memo1->appendPlainText(QString::fromStdString(line));
        lastEncoding_.clear();
        encodingToReport_ = true;
        Timer1.SetEnabled(true);
    });
    connect(job_.get(), &ConversionJob::graphEvent, this, &TForm1::FilterGraphDSEvent);
    // Read before the reset takes the ended run's filters away.
    connect(job_.get(), &ConversionJob::runEnding, this, &TForm1::keepLastEncoding);
    connect(job_.get(), &ConversionJob::completed, this, [this](const QString& shortOutput) {
        if (!shortOutput.isEmpty()) Memo1->appendPlainText(shortOutput);
        showLastReading();
    });
    connect(job_.get(), &ConversionJob::stopped, this, [this](bool playable) {
        showLastReading();
        const ProgressReading last = job_->Snapshot(1).reading;
        const auto at = SplitSeconds(last.position.value_or(0) / 1e7);
        // The output's name is kept for complete files: the part stays under its work name.
        const QString part = QString::fromStdString(job_->WorkFile());
        const QString where = QString::fromStdString(at ? FormatTime(*at) : std::string("?"));
        if (job_->LastAbandoned()) {
            Memo1->appendPlainText("Stopped at " + where + ": " + QString::fromStdString(job_->LastReason()) + ".");
        } else {
            Memo1->appendPlainText(playable ? "Stopped at " + where + ": " + part + " is finished there and plays."
                                            : "Stopped at " + where + ": the end of " + part +
                                                  " was not written in time; it may not play.");
            // What the file lacks, once it was read back (an MP4 without its index plays nowhere).
            if (!playable && !job_->LastReason().empty())
                Memo1->appendPlainText("    " + QString::fromStdString(job_->LastReason()));
        }
        Memo1->appendPlainText("START writes " + QString::fromStdString(job_->Output()) + " anew (and replaces " +
                               part + ").");
    });
    // A run that stands still is said in the log; STOP ends it, however stuck its graph is.
    connect(job_.get(), &ConversionJob::stalled, this, [this](const QString& warning) { Memo1->appendPlainText(warning); });
    connect(job_.get(), &ConversionJob::failed, this, [this](const QString& reason) {
        showLastReading();
        // A failed run leaves nothing under the output's name; its work file is gone too, unless
        // it was complete and only could not be named (the reason says where it is).
        if (job_->LastAbandoned())
            Memo1->appendPlainText("The run was abandoned: " + reason + ".");
        else if (job_->WorkFile().empty())
            Memo1->appendPlainText("Nothing is written to " + QString::fromStdString(job_->Output()) +
                                   ": the incomplete output is removed.");
        // The box waits for the graph's event handling to end: the reset has run already.
        QTimer::singleShot(0, this, [this, reason] {
            if (!closePending_) ShowError(this, std::runtime_error(reason.toStdString()));
        });
    });
    connect(job_.get(), &ConversionJob::finished, this, &TForm1::runEnded);
}

void TForm1::runEnded() {
    Edit1->setReadOnly(false);
    Edit2->setReadOnly(false);
    // A close that waited for the run to end goes on now.
    if (closePending_) QTimer::singleShot(0, this, [this] { close(); });
}

void TForm1::showLastReading() {
    // A run that ended before the first tick still shows its line.
    const ProgressUpdate update = UpdateProgress(job_->Snapshot(std::max<std::uint32_t>(TickCount, 1)).reading);
    if (update.line) label1->setText(QString::fromStdString(*update.line));
    if (update.bar) ProgressBar1->setValue(*update.bar);
}

void TForm1::keepLastEncoding() {
    if (!encodingToReport_) return;
    encodingToReport_ = false;
    FilterSlots filters = filterSlots();
    lastEncoding_ = ReportsBySlot(filters);
}

void TForm1::Button8Click() {
    try {
        // A run is drained and reset by the job, which reports back when it has stopped.
        job_->Stop();
    } catch (const std::exception& error) {
        ShowError(this, error);
    }
}

FilterSlots TForm1::filterSlots() {
    return FilterSlots{FileSource, Video, Audio, Scaler, Filesave, Muxer, ASFFileSource, AVIFilesource};
}


namespace {
// Moves a window to the middle of its screen as it is shown. A message box sets its size while
// it is being shown, so the resizes that come with the showing move it again.
class CentredOnScreen : public QObject {
public:
    explicit CentredOnScreen(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        if (event->type() == QEvent::Show) {
            showing_ = true;
            QTimer::singleShot(0, this, [this] { showing_ = false; });
            centre();
        } else if (event->type() == QEvent::Resize && showing_) {
            centre();
        }
        return false;
    }

private:
    void centre() { CentreOnScreen(window_); }

    QWidget* window_;
    bool showing_ = false;
};
}  // namespace

void CentreOnScreenWhenShown(QWidget* window) {
    if (window) new CentredOnScreen(window);
}

void ShowError(QWidget* owner, const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), QString::fromUtf8(error.what()),
                    QMessageBox::Ok, owner);
    // A window of its own does not take its owner's font by itself.
    if (owner) box.setFont(owner->window()->font());
    box.exec();
}

void TForm1::Button9Click() {
    if (!form2_) return;
    if (form2_->isMinimized()) form2_->showNormal();
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
}

void TForm1::Label2Click() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerPage.data(), kMakerPage.size())));
}

void TForm1::WMDisplayChange() {
    ResetScreenCursors();
    ApplySystemCursors();
    if (Label2) Label2->setCursor(QCursor(ScreenCursor(crHandPoint)));
}

void TForm1::FilterGraphDSEvent(long, const QString& line, const QString&) {
    if (Memo1) Memo1->appendPlainText(line);
}

void TForm1::Timer1Timer() {
    TickCount.fetch_add(1, std::memory_order_relaxed);
    auto* event = new TWMTimeMsgEvent(TWMTimeMsgEvent::kTag);
    QCoreApplication::postEvent(this, event);
}

void TForm1::WMTimeMsg(int tag) {
    if (tag != TWMTimeMsgEvent::kTag) return;
    const ProgressReading reading = job_->Snapshot(TickCount.load(std::memory_order_relaxed)).reading;
    // From the time split on, an update runs under the process's default control word, which
    // stays until the next START sets the window's own again.
    if (reading.position && reading.frames) {
        std::feclearexcept(FE_ALL_EXCEPT);
        SetFpuControlWord(kDefaultFpuControlWord);
    }
    const ProgressUpdate update = UpdateProgress(reading);
    if (update.line) label1->setText(QString::fromStdString(*update.line));
    if (update.bar) ProgressBar1->setValue(*update.bar);
}

void TForm1::wmdropfiles(const QStringList& files) {
    // The window comes to the front whatever happens below.
    const auto toFront = qScopeGuard([this] {
        raise();
        activateWindow();
    });
    // Only the first file counts; its whole path is taken, however long.
    if (files.isEmpty()) return;
    // The names of a running conversion stay as they are.
    if (refuseWhileRunning()) return;
    const QString input = files.front();
    Edit1->setText(input);
    // The proposal is best effort: without it Edit2 keeps what it held.
    try {
        if (const std::optional<std::string> output = ProposedOutputNameFor(
                Muxer.Query<IPersistStream>(), input.toStdString(), DateTimeStampNow()))
            Edit2->setText(QString::fromStdString(*output));
    } catch (const std::exception&) {
    }
}

bool TForm1::FormCloseQuery() {
    if (job_->Busy()) {
        // A running conversion is finished first, so that its output plays; the close comes
        // back once the job has stopped.
        closePending_ = true;
        job_->Stop();
        return false;
    }
    closePending_ = false;
    try {
        CloseGraph(FilterGraph);
    } catch (const std::exception& error) {
        // The graph is left as the failed step left it, and the window stays open.
        ShowError(this, error);
        return false;
    }
    const QString failed = StoreLastPaths(LastPaths{Edit1->text(), Edit2->text()});
    // The paths are lost, but a window that could never close would be worse.
    if (!failed.isEmpty()) ShowError(this, std::runtime_error(("Unable to write to " + failed).toStdString()));
    return true;
}

void TForm1::customEvent(QEvent* event) {
    MarkEventReceived();
    if (event->type() == TWMTimeMsgEvent::kType) {
        WMTimeMsg(static_cast<TWMTimeMsgEvent*>(event)->Tag());
        return;
    }
    QWidget::customEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_ || event->spontaneous()) return;
    centred_ = true;
    CentreOnScreen(this);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls()) return;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    QStringList files;
    if (const QMimeData* data = event->mimeData()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) files << url.toLocalFile();
    }
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    wmdropfiles(files);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label2 && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && Label2->rect().contains(mouse->position().toPoint()))
            Label2Click();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace mpegconv
