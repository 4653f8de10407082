// SPDX-License-Identifier: GPL-2.0-or-later
// What an ended run really wrote, and how long its input really is.
//
// A graph may report its end when nothing usable reached the file: a damaged input that gave the
// decoders nothing, a multiplexer that wrote a header and no media. Before a run is reported as
// done, the output is read back here by its own headers (cheaply, without a pipeline): the
// container's signature, its index, at least one stream and some media. And the input's length
// is taken from what its container declares, not only from what the demultiplexer delivered: a
// cut AVI without its index is measured by the demultiplexer as the part it found, so the output
// looks whole against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mpegconv {

// Why the file at `path` is no readable output of that kind (missing, empty, not the kind's
// container, no index, no stream, no media); empty when it reads back.
std::string WrittenOutputProblem(const std::string& path, std::uint8_t kind);

// The length, in 100 ns, that an AVI file's headers declare: the picture's stream header (its
// frames at its rate), else the longest sound stream's, else the main header's frame count and
// frame duration. nullopt for a file that is no AVI or declares nothing usable.
std::optional<std::int64_t> AviDeclaredDuration(const std::string& path);
// The longest stream of an AVI by its headers (an AVI this program wrote states every stream's
// length in the same units), in 100 ns; nullopt as above.
std::optional<std::int64_t> AviLongestStream(const std::string& path);

}  // namespace mpegconv
