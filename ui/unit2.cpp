#include "ui/unit2.h"

#include "platform/filter_graph.h"
#include "ui/property_frame.h"

#include <QFont>
#include <QListWidget>
#include <QShowEvent>

#include <algorithm>

namespace mpegconv {

TForm2::TForm2(TFilterGraph* graph, QWidget* mainWindow, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      graph_(graph),
      mainWindow_(mainWindow) {
    setObjectName("Form2");
    setWindowTitle("Active Directshow filters");
    setFixedSize(386, 238);
    QFont font;
    font.setFamilies({"Segoe UI", "Noto Sans", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(12);
    setFont(font);
    // Closing the main window ends the program even while this list is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(rect());
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setSortingEnabled(false);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TForm2::ListBox1DblClick);
}

void TForm2::FormShow() {
    ListBox1->clear();
    if (!graph_ || !graph_->Active()) return;
    for (const TFilterListEntry& entry : graph_->Filters())
        ListBox1->addItem(QString::fromStdString(entry.name));
}

void TForm2::ListBox1DblClick() {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    if (selected.isEmpty() || !graph_) return;
    OpenFilterPropertyFrame(this, graph_->FindFilterByName(selected.front()->text().toStdString()));
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show is the window manager restoring a minimised window: not a new showing.
    if (event->spontaneous()) return;
    FormShow();
    centreOverMainWindow();
}

void TForm2::centreOverMainWindow() {
    if (!mainWindow_) return;
    const QRect main = mainWindow_->frameGeometry();
    const QSize own = frameGeometry().size();
    move(std::max(0, main.x() + (main.width() - own.width()) / 2),
         std::max(0, main.y() + (main.height() - own.height()) / 2));
}

}  // namespace mpegconv
