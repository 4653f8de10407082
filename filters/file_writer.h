// SPDX-License-Identifier: GPL-2.0-or-later
// The file writer filter (slot "Filesave").
//
// Bin: ghost "sink" -> filesink. SetFileName sets filesink's location; an empty name is accepted
// and stored (the file is then named before the graph runs).
#pragma once

#include "filters/filter_base.h"

#include <memory>
#include <string>

namespace mpegconv {

class FileWriterFilter final : public FilterBase, public IFileSinkFilter, public IPinProvider {
public:
    static std::shared_ptr<FileWriterFilter> Create();
    // E_UNEXPECTED while the bin is past READY (filesink cannot change file then).
    HRESULT SetFileName(const std::string& fileName, const void* mediaType) override;
    std::string GetCurFile() const override { return file_; }

    // A file takes only a multiplexed stream, whatever filesink's caps would accept.
    unsigned InputKinds() const override { return kMuxed; }
    GstPad* InputPad(MediaKind kind) override;

private:
    FileWriterFilter();
    GstElement* filesink_ = nullptr;
    std::string file_;
};

}  // namespace mpegconv
