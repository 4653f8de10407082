// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/unit2.h"

#include "platform/filter_graph.h"
#include "ui/keyboard.h"
#include "ui/property_frame.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace mpegconv {

namespace {
// Rows of the list box at its design's line height.
class FixedLineHeight : public QStyledItemDelegate {
public:
    // Only the height is fixed; the width still comes from the base delegate, so long filter names
    // keep their full width.
    FixedLineHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};
}  // namespace

// Title, system menu, minimise and close buttons, but no maximise: the window has a fixed size.
TForm2::TForm2(TFilterGraph* graph, QWidget* mainWindow, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      graph_(graph),
      mainWindow_(mainWindow) {
    setObjectName("Form2");
    setWindowTitle("Active Directshow filters");
    setFixedSize(386, 238);
    setFont(WindowFont());
    // Closing the main window ends the program even while this list is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    // The list covers the whole fixed-size window, so no resize handling is needed.
    ListBox1->setGeometry(rect());
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setSortingEnabled(false);
    // The delegate is parented to the list and is deleted with it.
    ListBox1->setItemDelegate(new FixedLineHeight(kLineHeight, ListBox1));
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TForm2::ListBox1DblClick);
    // Return on a line opens it, as a double-click does.
    ListBox1->installEventFilter(this);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat is ignored so a held key opens the selected filter only once.
        if (IsReturnKey(key->key()) && !key->isAutoRepeat()) {
            ListBox1DblClick();
            return true;
        }
    }
    // Every other event goes on to the list as usual.
    return QWidget::eventFilter(watched, event);
}

void TForm2::FormShow() {
    // Cleared first, so an inactive or missing graph leaves an empty list rather than names from
    // an earlier showing.
    ListBox1->clear();
    if (!graph_ || !graph_->Active()) return;
    for (const TFilterListEntry& entry : graph_->Filters())
        ListBox1->addItem(QString::fromStdString(entry.name));
}

void TForm2::ListBox1DblClick() {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    // With single selection at most one line is selected; none means nothing to open.
    if (selected.isEmpty() || !graph_) return;
    // The filter is looked up by its shown name at the moment of opening; a name no longer in the
    // graph gives a null filter, which the frame ignores.
    OpenFilterPropertyFrame(this, graph_->FindFilterByName(selected.front()->text().toStdString()));
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show is the window manager restoring a minimised window: not a new showing.
    if (event->spontaneous()) return;
    FormShow();
    // Placed after filling, each time the window is shown anew.
    centreOverMainWindow();
}

void TForm2::centreOverMainWindow() {
    if (!mainWindow_) return;
    const QPoint centred = CentredIn(mainWindow_->frameGeometry(), frameGeometry().size());
    // A negative coordinate, as when this window is wider than the main window near the screen's
    // left edge, becomes 0, keeping the title bar on screen.
    move(std::max(0, centred.x()), std::max(0, centred.y()));
}

}  // namespace mpegconv
