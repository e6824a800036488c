# The two commands of the README. Both install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE_DIR := build/release
TEST_DIR := build/asan
WINDOWS_DIR := build/windows

.PHONY: run test build deps clean windows test-windows

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) --target tavro -j $(JOBS)

run: build
	@echo "Starting Tavro; open the address in the 'tavro listening' line in your browser."
	@$(RELEASE_DIR)/tavro serve $(ARGS)

test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_WERROR=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# tavro.exe for a shop's Windows computer, cross-built with mingw-w64.
windows:
	@./scripts/install-deps --windows
	@JOBS=$(JOBS) BUILD_DIR=$(WINDOWS_DIR) ./scripts/build-windows

# The Windows build's unit tests under Wine, then tavro.exe under Wine driven
# from this machine by the end-to-end test.
test-windows:
	@./scripts/install-deps --windows
	@JOBS=$(JOBS) BUILD_DIR=$(WINDOWS_DIR) ./scripts/build-windows --tests
	@cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_WERROR=ON >/dev/null
	@cmake --build $(TEST_DIR) --target windows_e2e_test -j $(JOBS)
	@TAVRO_BIN=$(CURDIR)/$(WINDOWS_DIR)/tavro.exe TAVRO_WINE_RUN=$(CURDIR)/scripts/wine-run \
	  WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wine $(TEST_DIR)/tests/windows_e2e_test

clean:
	rm -rf build
