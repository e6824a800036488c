# The two commands of the README. Both install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE_DIR := build/release
TEST_DIR := build/asan
WINDOWS_DIR := build/windows

.PHONY: run test build deps clean windows test-windows windows-checks format

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) --target tavro -j $(JOBS)

run: build
	@echo "Starting Tavro; open the address in the 'tavro listening' line in your browser."
	@$(RELEASE_DIR)/tavro serve $(ARGS)

# The format and lint checks run first: they fail fast and need no build
# beyond the compile commands.
test: deps
	@JOBS=$(JOBS) ./scripts/check-format
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_WERROR=ON >/dev/null
	@JOBS=$(JOBS) ./scripts/check-tidy $(TEST_DIR)
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory windows-checks

# tavro.exe for a shop's Windows computer, cross-built with mingw-w64.
windows: deps
	@JOBS=$(JOBS) BUILD_DIR=$(WINDOWS_DIR) ./scripts/build-windows

# The Windows part of the tests alone (make test runs it after the rest).
test-windows: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_WERROR=ON >/dev/null
	@$(MAKE) --no-print-directory windows-checks

# tavro.exe and its unit test programs cross-built (the Wine prefix is made
# meanwhile), the unit tests under Wine, then tavro.exe under Wine driven
# from this machine by the end-to-end test of the Linux test build.
windows-checks:
	@WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wine ./scripts/wine-run --prepare </dev/null >/dev/null 2>&1 &
	@JOBS=$(JOBS) BUILD_DIR=$(WINDOWS_DIR) ./scripts/build-windows --tests
	@cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@cmake --build $(TEST_DIR) --target windows_e2e_test -j $(JOBS)
	@TAVRO_BIN=$(CURDIR)/$(WINDOWS_DIR)/tavro.exe TAVRO_WINE_RUN=$(CURDIR)/scripts/wine-run \
	  TAVRO_LAUNCHER_DRIVER=$(CURDIR)/$(WINDOWS_DIR)/src/launcher/launcher_driver.exe \
	  TAVRO_WINDOWS_BUILDS=$(CURDIR)/$(WINDOWS_DIR) \
	  WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wine $(TEST_DIR)/tests/windows_e2e_test

# Rewrites every C++ file as clang-format lays it out.
format:
	@./scripts/check-format --fix

clean:
	rm -rf build
