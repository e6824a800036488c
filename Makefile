# The two commands of the README. Both install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE_DIR := build/release
TEST_DIR := build/asan
# The ThreadSanitizer build: the tests of the threaded packages alone.
TSAN_DIR := build/tsan
TSAN_TESTS := db_test httpx_test sales_test
WINDOWS_DIR := build/windows
# Where make test keeps the time of each of its steps (printed at its end).
TIMES := build/test-times
STOPWATCH := ./scripts/stopwatch $(TIMES)

# ccache, when installed, for the compiles of every build: CMake finds it by
# itself, and these also serve the Windows libraries' own builds.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
export CMAKE_C_COMPILER_LAUNCHER ?= $(CCACHE)
export CMAKE_CXX_COMPILER_LAUNCHER ?= $(CCACHE)
endif

.PHONY: run test build deps clean windows test-windows windows-checks tsan-checks format

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) --target tavro -j $(JOBS)

run: build
	@echo "Starting Tavro; open the address in the 'tavro listening' line in your browser."
	@$(RELEASE_DIR)/tavro serve $(ARGS)

# The format and lint checks run first: they fail fast and need no build
# beyond the compile commands. At the end (or at a failure) it prints how
# long each step took.
test: deps
	@$(STOPWATCH) --reset
	@$(STOPWATCH) "format, tidy" -- env JOBS=$(JOBS) ./scripts/check-format
	@$(STOPWATCH) "format, tidy" -- cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_WERROR=ON >/dev/null
	@$(STOPWATCH) "format, tidy" -- env JOBS=$(JOBS) ./scripts/check-tidy $(TEST_DIR)
	@$(STOPWATCH) "build" -- cmake --build $(TEST_DIR) -j $(JOBS)
	@$(STOPWATCH) "Linux tests" -- ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory tsan-checks
	@$(MAKE) --no-print-directory windows-checks
	@$(STOPWATCH) --report

# The db, httpx and sales tests built with ThreadSanitizer in a build folder
# of their own (only those programs and what they link), then run; a race
# that it reports fails its test.
tsan-checks:
	@$(STOPWATCH) "ThreadSanitizer" -- cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_TSAN=ON >/dev/null
	@$(STOPWATCH) "ThreadSanitizer" -- cmake --build $(TSAN_DIR) --target $(TSAN_TESTS) -j $(JOBS)
	@$(STOPWATCH) "ThreadSanitizer" -- env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) --timeout 300

# tavro.exe for a shop's Windows computer, cross-built with mingw-w64.
windows: deps
	@JOBS=$(JOBS) BUILD_DIR=$(WINDOWS_DIR) ./scripts/build-windows

# The Windows part of the tests alone (make test runs it after the rest).
test-windows: deps
	@$(STOPWATCH) --reset
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_WERROR=ON >/dev/null
	@$(MAKE) --no-print-directory windows-checks
	@$(STOPWATCH) --report

# tavro.exe and its unit test programs cross-built (the Wine prefix is made
# meanwhile), the unit tests under Wine, then tavro.exe under Wine driven
# from this machine by the end-to-end test of the Linux test build.
windows-checks:
	@WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wine ./scripts/wine-run --prepare </dev/null >/dev/null 2>&1 &
	@$(STOPWATCH) "Windows libs" -- env JOBS=$(JOBS) BUILD_DIR=$(WINDOWS_DIR) ./scripts/build-windows --deps-only
	@$(STOPWATCH) "Windows build" -- env JOBS=$(JOBS) BUILD_DIR=$(WINDOWS_DIR) ./scripts/build-windows --tests
	@$(STOPWATCH) "Windows tests" -- ctest --test-dir $(WINDOWS_DIR) --output-on-failure -j $(JOBS) --timeout 300
	@$(STOPWATCH) "Windows build" -- cmake --build $(TEST_DIR) --target windows_e2e_test -j $(JOBS)
	@$(STOPWATCH) "Windows tests" -- env TAVRO_BIN=$(CURDIR)/$(WINDOWS_DIR)/tavro.exe TAVRO_WINE_RUN=$(CURDIR)/scripts/wine-run \
	  TAVRO_LAUNCHER_DRIVER=$(CURDIR)/$(WINDOWS_DIR)/src/launcher/launcher_driver.exe \
	  TAVRO_WINDOWS_BUILDS=$(CURDIR)/$(WINDOWS_DIR) \
	  WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wine $(TEST_DIR)/tests/windows_e2e_test

# Rewrites every C++ file as clang-format lays it out.
format:
	@./scripts/check-format --fix

clean:
	rm -rf build
