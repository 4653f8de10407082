// The property frame: a filter's settings pages in a dialog of their own.
#pragma once

#include <QWidget>

#include <memory>

namespace mpegconv {

class IBaseFilter;

// Opens the settings pages of `filter` in a dialog modal to `owner` alone and returns once it is
// closed. Does nothing for a null filter or a filter without pages. The filter is kept alive while
// the dialog is open.
//
// The dialog is named "PropertyFrame"; its QTabWidget holds one tab per page. On each page the
// line under the fields is named "PageStatus" and the red line that tells why a value was refused
// is named "PageMessage". OK and Apply hand every changed value to the filter; a refused value
// keeps the dialog open.
void OpenFilterPropertyFrame(QWidget* owner, std::shared_ptr<IBaseFilter> filter);

}  // namespace mpegconv
