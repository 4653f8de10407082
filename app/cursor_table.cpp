// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/cursor_table.h"

namespace mpegconv {

// Both crDefault and crArrow map to the arrow, and crNoDrop and crNo both map to the forbidden
// shape; slot -5 has no entry.
CursorTable DefaultCursorTable() {
    return {
        {crDefault, Qt::ArrowCursor},     {crNone, Qt::BlankCursor},
        {crArrow, Qt::ArrowCursor},       {crCross, Qt::CrossCursor},
        {crIBeam, Qt::IBeamCursor},       {crSizeNESW, Qt::SizeBDiagCursor},
        {crSizeNS, Qt::SizeVerCursor},    {crSizeNWSE, Qt::SizeFDiagCursor},
        {crSizeWE, Qt::SizeHorCursor},    {crUpArrow, Qt::UpArrowCursor},
        {crHourGlass, Qt::WaitCursor},    {crDrag, Qt::DragMoveCursor},
        {crNoDrop, Qt::ForbiddenCursor},  {crHSplit, Qt::SplitHCursor},
        {crVSplit, Qt::SplitVCursor},     {crMultiDrag, Qt::DragCopyCursor},
        {crSQLWait, Qt::BusyCursor},      {crNo, Qt::ForbiddenCursor},
        {crAppStart, Qt::BusyCursor},     {crHelp, Qt::WhatsThisCursor},
        {crHandPoint, Qt::OpenHandCursor}, {crSizeAll, Qt::SizeAllCursor},
    };
}

CursorTable& ScreenCursors() {
    // Built from the defaults on the first call only; later calls return this same object, so
    // changes made through the reference persist.
    static CursorTable table = DefaultCursorTable();
    return table;
}

Qt::CursorShape ScreenCursor(int slot) {
    const CursorTable& table = ScreenCursors();
    const auto it = table.find(slot);
    // A slot without an entry, such as -5, falls back to the arrow.
    return it != table.end() ? it->second : Qt::ArrowCursor;
}

// Replaces the whole map, which also discards any system shapes applied earlier.
void ResetScreenCursors() { ScreenCursors() = DefaultCursorTable(); }

void ApplySystemCursors() {
    CursorTable& table = ScreenCursors();
    // operator[] overwrites the seven existing entries in place and would insert any slot that is
    // missing.
    for (const auto& [slot, shape] : kSystemCursors) table[slot] = shape;
}

}  // namespace mpegconv
