# A thin wrapper over CMake: `make run` and `make test` do all the set-up.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
STAMP := $(BUILD_DIR)/.configured

.PHONY: all deps build run test clean distclean

all: build

deps:
	@scripts/install-deps

$(STAMP): CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	@touch $@

build: deps $(STAMP)
	cmake --build $(BUILD_DIR) --parallel

run: build
	$(BUILD_DIR)/VORN

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300

clean:
	-cmake --build $(BUILD_DIR) --target clean

distclean:
	rm -rf $(BUILD_DIR)
