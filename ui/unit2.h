// SPDX-License-Identifier: GPL-2.0-or-later
// "Active Directshow filters": the list of the filters now in the graph.
//
// The list is refilled each time the window goes from hidden to shown; a double-click on a name
// opens that filter's settings pages. Closing the window only hides it.
#pragma once

#include <QWidget>

class QListWidget;

namespace mpegconv {

class TFilterGraph;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // `mainWindow` is the window this one is centred over when it is shown.
    TForm2(TFilterGraph* graph, QWidget* mainWindow, QWidget* parent = nullptr);

    QListWidget* ListBox1 = nullptr;
    // The list's line height at 96 DPI.
    static constexpr int kLineHeight = 15;

public slots:
    void FormShow();
    void ListBox1DblClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void centreOverMainWindow();

    TFilterGraph* graph_;
    QWidget* mainWindow_;
};

}  // namespace mpegconv
