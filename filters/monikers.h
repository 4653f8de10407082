// SPDX-License-Identifier: GPL-2.0-or-later
// Device monikers of the eight filters: the category of registered filters and each filter's CLSID.
#pragma once

#include <string_view>

namespace mpegconv {

namespace moniker {
// Each value is the exact key the registry's std::map compares, so a caller's moniker must match
// character for character, braces and letter case included. The doubled backslash in each literal
// is one backslash in the string.
constexpr std::string_view FileSource =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{E436EBB5-524F-11CE-9F53-0020AF0BA770}";
constexpr std::string_view Video =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{758C0F02-DF95-11D2-8E75-00104B93CF06}";
constexpr std::string_view Audio =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{6467DD70-FBD5-11D2-B5B6-444553540000}";
constexpr std::string_view Scaler =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{8DA0A2A8-30CB-46F4-A28E-13B6B5AB926C}";
constexpr std::string_view Filesave =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{37A4D802-E76C-11D2-935C-00A024E52661}";
constexpr std::string_view Muxer =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{7A10E1E1-F430-11D2-8E75-00104B93CF06}";
constexpr std::string_view ASFFileSource =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{187463A0-5BB7-11D3-ACBE-0080C75E246E}";
// All eight share the text before the backslash; only the part after it tells them apart. This
// name's lower-case s is used as written by the registry.
constexpr std::string_view AVIFilesource =
    "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{D3588AB0-0781-11CE-B03A-0020AF0BA770}";
}  // namespace moniker

}  // namespace mpegconv
