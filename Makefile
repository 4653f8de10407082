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

# The Debian package, in $(BUILD_DIR)/mpegconv_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD_DIR) --target package -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
