# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package: `make package` (or `cmake --build build --target package`) writes
# build/mpegconv_<version>_<arch>.deb with everything install() names, stripped, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mpegconv)
set(CPACK_PACKAGE_VENDOR Pellund)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts a media file into an MPEG-encoded file")
# The maintainer: a distribution's or a builder's own name and address replace the project's
# (cmake -DCPACK_PACKAGE_CONTACT="Name <address>").
# Build trees configured before the project had an address still hold its old placeholder.
if(CPACK_PACKAGE_CONTACT STREQUAL "mpegconv maintainers <mpegconv@localhost>")
  unset(CPACK_PACKAGE_CONTACT CACHE)
endif()
set(CPACK_PACKAGE_CONTACT "The mpegconv developers <mpegconv@users.noreply.github.com>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The extended description's lines stay within 80 columns in the package (each is indented by
# one space there).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "mpegconv runs a fixed media graph (source, scaler, MPEG video encoder,\n\
audio encoder, multiplexer, file writer) with per-filter settings that\n\
persist between runs: MPEG-2 program streams, MPEG-1, VCD, SVCD, DVD,\n\
AVI, ASF and MP4. The window shows live progress, an event log and the\n\
live graph; mpegconv-cli converts files in batches.")
# The libraries the programs link come from dpkg-shlibdeps; the GStreamer elements they load at
# run time, Qt's platform plugins and the logo's font are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, qt6-qpa-plugins, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "vcdimager, dvdauthor, genisoimage")
include(CPack)
