// SPDX-License-Identifier: GPL-2.0-or-later
// The application-wide cursor table.
//
// Controls pick their mouse cursor by slot number from one table shared by the whole application,
// so that the table can be refreshed in one place when the display changes. The table starts with
// the toolkit's own cursors; ApplySystemCursors swaps seven of them for the desktop's standard
// shapes.
#pragma once

#include <Qt>

#include <array>
#include <map>
#include <utility>

namespace mpegconv {

// Slot numbers of the toolkit's cursor table.
constexpr int crDefault = 0;
constexpr int crNone = -1;
constexpr int crArrow = -2;
constexpr int crCross = -3;
constexpr int crIBeam = -4;
constexpr int crSizeNESW = -6;
constexpr int crSizeNS = -7;
constexpr int crSizeNWSE = -8;
constexpr int crSizeWE = -9;
constexpr int crUpArrow = -10;
constexpr int crHourGlass = -11;
constexpr int crDrag = -12;
constexpr int crNoDrop = -13;
constexpr int crHSplit = -14;
constexpr int crVSplit = -15;
constexpr int crMultiDrag = -16;
constexpr int crSQLWait = -17;
constexpr int crNo = -18;
constexpr int crAppStart = -19;
constexpr int crHelp = -20;
constexpr int crHandPoint = -21;
constexpr int crSizeAll = -22;

// Shapes rather than QCursor objects: the table outlives the application object, and a shape is
// plain data.
using CursorTable = std::map<int, Qt::CursorShape>;

// The desktop's shapes for seven slots, in the order ApplySystemCursors stores them.
constexpr std::array<std::pair<int, Qt::CursorShape>, 7> kSystemCursors{{
    {crHandPoint, Qt::PointingHandCursor},
    {crDrag, Qt::BusyCursor},
    {crMultiDrag, Qt::BusyCursor},
    {crVSplit, Qt::SizeVerCursor},
    {crHSplit, Qt::SizeHorCursor},
    {crNoDrop, Qt::ForbiddenCursor},
    {crSQLWait, Qt::WaitCursor},
}};

// The table as the toolkit builds it, before any system cursor is applied.
CursorTable DefaultCursorTable();

// The application-wide table.
CursorTable& ScreenCursors();
// The shape of `slot`; the arrow for a slot the table lacks.
Qt::CursorShape ScreenCursor(int slot);

// Rebuilds the application-wide table from the defaults.
void ResetScreenCursors();
// Stores the seven desktop shapes in the application-wide table.
void ApplySystemCursors();

}  // namespace mpegconv
