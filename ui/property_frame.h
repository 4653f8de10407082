// SPDX-License-Identifier: GPL-2.0-or-later
// The property frame: a filter's settings pages in a dialog of their own.
#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

namespace mpegconv {

class IBaseFilter;

// Opens the settings pages of `filter` in a dialog modal to `owner` alone and returns once it is
// closed: true when it was closed with OK. Does nothing (false) for a null filter or a filter
// without pages. The filter is kept alive while
// the dialog is open. The dialog takes its owner's font, and the first field has the keyboard.
//
// The dialog is named "PropertyFrame"; its QTabWidget holds one tab per page. On each page the
// line under the fields is named "PageStatus" and the red line that tells why a value was refused
// is named "PageMessage". OK and Apply hand every changed value to the filter; a refused value
// keeps the dialog open. `lastEncoding`, when given, is shown under the pages as "LastEncoding":
// what the filter of the last encoding was set to. `fileNote`, when given, is shown above the
// pages as "FileNote": what is wrong with the settings file the pages should have shown.
bool OpenFilterPropertyFrame(QWidget* owner, std::shared_ptr<IBaseFilter> filter,
                             const QStringList& lastEncoding = {}, const QString& fileNote = {});

}  // namespace mpegconv
