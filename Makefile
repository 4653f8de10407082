# SPDX-License-Identifier: GPL-2.0-or-later
# The commands of the README: `make run`, `make test`, `make install`, `make package`.
# A `make` with nothing changed builds nothing: the Debian packages are checked again only when
# scripts/install-deps changes, and the build folder is configured once (CMake reconfigures it
# by itself when a CMakeLists.txt changes; `make configure` forces it).
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test test-quick install package clean

all: build

deps:
	scripts/install-deps
	@mkdir -p $(BUILD_DIR) && touch $(BUILD_DIR)/.deps-installed

$(BUILD_DIR)/.deps-installed: scripts/install-deps
	scripts/install-deps
	@mkdir -p $(BUILD_DIR) && touch $@

$(BUILD_DIR)/CMakeCache.txt: | $(BUILD_DIR)/.deps-installed
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: $(BUILD_DIR)/.deps-installed
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: $(BUILD_DIR)/.deps-installed $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/mpegconv

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 900

# The same without the encode-heavy tests (CTest label `slow`).
test-quick: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 900 -LE slow

# Installs under PREFIX (default /usr/local); DESTDIR stages the files elsewhere:
#   make install PREFIX=/usr DESTDIR=/tmp/stage
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix "$(PREFIX)")

# The Debian package, in $(BUILD_DIR)/mpegconv_<version>_<arch>.deb. It is built in a tree of
# its own, $(PACKAGE_DIR), configured for a Release build without the tests and the fuzzers, so
# that it compiles only what it packs.
PACKAGE_DIR ?= $(BUILD_DIR)/package

$(PACKAGE_DIR)/CMakeCache.txt: | $(BUILD_DIR)/.deps-installed
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMPEGCONV_FUZZ=OFF $(CMAKE_ARGS)

package: $(BUILD_DIR)/.deps-installed $(PACKAGE_DIR)/CMakeCache.txt
	cmake --build $(PACKAGE_DIR) -j $(JOBS)
	rm -f $(PACKAGE_DIR)/mpegconv_*.deb
	cd $(PACKAGE_DIR) && cpack -G DEB
	cp $(PACKAGE_DIR)/mpegconv_*.deb $(BUILD_DIR)/

clean:
	rm -rf $(BUILD_DIR)
