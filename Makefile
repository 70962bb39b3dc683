# A thin wrapper over CMake: `make run` and `make test` do all the set-up.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
STAMP := $(BUILD_DIR)/.configured

.PHONY: all deps test-deps build run test test-release release-packages test-pages test-large test-asan fuzz bench install uninstall package clean distclean

all: build

# What building and running need; test-deps adds what the tests need.
deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --tests

$(STAMP): CMakeLists.txt
	scripts/configure $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	@touch $@

build: deps $(STAMP)
	cmake --build $(BUILD_DIR) --parallel

run: deps $(STAMP)
	cmake --build $(BUILD_DIR) --parallel --target VORN
	$(BUILD_DIR)/VORN

# Configured again once the test tools are in, so that the tests come in too.
# TEST_TIMEOUT_SCALE stretches every test's time limit (under emulation).
TEST_TIMEOUT_SCALE ?= 1
test: test-deps $(STAMP)
	scripts/configure $(BUILD_DIR) -DVORN_TEST_TIMEOUT_SCALE=$(TEST_TIMEOUT_SCALE) >/dev/null
	cmake --build $(BUILD_DIR) --parallel
	cd $(BUILD_DIR) && QTEST_FUNCTION_TIMEOUT=$$(( 300000 * $(TEST_TIMEOUT_SCALE) )) VORN_TEST_TIMEOUT_SCALE=$(TEST_TIMEOUT_SCALE) \
	  ctest --output-on-failure --timeout $$(( 300 * $(TEST_TIMEOUT_SCALE) )) --label-exclude large

# A Debian release from zero in a debootstrap root (as root; downloads about
# 0.5 GB): make test-release RELEASE=trixie (or bookworm), ARCH=arm64 or armhf
# for a root of that architecture under emulation (this machine's by default),
# built there by this machine's cross compiler unless COMPILER=root.
RELEASE ?= trixie
COMPILER ?= cross
test-release:
	ARCH=$(ARCH) COMPILER=$(COMPILER) scripts/test-release $(RELEASE)

# Each release and architecture's package from this commit, built in the roots
# make test-release left, installed there and used by a new user; gathered in
# build/release/ (as root); ROOTS="trixie-arm64 ..." picks some.
release-packages:
	scripts/release-packages $(ROOTS)

# The disk tests and a join on Debian's arm64 kernel with 16 KiB pages, in
# qemu-system-aarch64, from the root make test-release ARCH=arm64 left.
test-pages:
	scripts/test-pages

# Files of 2 GiB and more (about 5 GiB of memory and of disk; not run by CI).
test-large: test-deps $(STAMP)
	scripts/configure $(BUILD_DIR) -DVORN_TEST_TIMEOUT_SCALE=$(TEST_TIMEOUT_SCALE) >/dev/null
	cmake --build $(BUILD_DIR) --parallel
	cd $(BUILD_DIR) && QTEST_FUNCTION_TIMEOUT=$$(( 900000 * $(TEST_TIMEOUT_SCALE) )) VORN_TEST_TIMEOUT_SCALE=$(TEST_TIMEOUT_SCALE) \
	  ctest --output-on-failure --label-regex large

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: test-deps
	scripts/configure $(BUILD_DIR)-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON >/dev/null
	cmake --build $(BUILD_DIR)-asan --parallel
	cd $(BUILD_DIR)-asan && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 600 --label-exclude large

# libFuzzer on the readers of outside data, FUZZ_SECONDS each.
fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS)

# Speed and memory against cat (Release build; takes a few minutes).
bench: test-deps
	scripts/configure $(BUILD_DIR)-release -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD_DIR)-release --parallel --target vorn_bench
	cd $(BUILD_DIR)-release && ./bench/vorn_bench

# Installs under PREFIX (and DESTDIR, when set, for packaging).
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package, vorn_<version>_<arch>.deb, in the build folder.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# Removes what the last `make install` put in place.
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "nothing installed from $(BUILD_DIR)"; exit 1; }
	xargs -d '\n' rm -fv -- < $(BUILD_DIR)/install_manifest.txt

clean:
	-cmake --build $(BUILD_DIR) --target clean

distclean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-release $(BUILD_DIR)-asan $(BUILD_DIR)-fuzz
