# The everyday commands: `make run`, `make test`; `make check` is the long gate, `make package` the
# Debian package. Everything else is a step of theirs.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# The build's cost, which the gate pays from nothing on two cores: line tables only (DEBUG_INFO=-g
# for a debugger's full view), LLVM's lld as the linker, Ninja for a new build tree (an existing tree
# keeps the generator it was made with).
DEBUG_INFO ?= -g1
LINKER ?= lld
GENERATOR = $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-G Ninja)

# The read-back soak's length in `make test`; `make check` runs it again for LONG_SOAK_SECONDS.
SOAK_SECONDS ?= 60
LONG_SOAK_SECONDS ?= 600
FUZZ_SECONDS ?= 60

# Tests run side by side, each on a display of its own (tests/CMakeLists.txt), twice as many as
# there are cores: most of a test's time is spent waiting (for a page, a 1 Hz reading, a timeout),
# and the suite used 212 CPU-s in 172 s on two cores with four at once, against 322 s with two.
# TEST_JOBS=1 runs them one after the other.
TEST_JOBS ?= $(shell echo $$((2 * $(JOBS))))
CTEST = scripts/with-display.sh ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 900
# The memory and soak figures that the fault suite and the soak print into CTest's log.
FAULT_FIGURES = grep -h -E '^QINFO +: (HttpFaults|ReadBackSoak)::.*(RSS|soak of)' \
	$(BUILD_DIR)/Testing/Temporary/LastTest.log || true

.PHONY: run test check package deps configure build build-tool bench soak-long sanitized fuzz \
	package-test format clean

deps:
	@scripts/ensure-packages.sh

# One build tree for every command, so `make run` followed by `make test` compiles nothing twice.
configure: deps
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCORLUNE_WERROR=ON \
	  -DCORLUNE_DEBUG_INFO=$(DEBUG_INFO) -DCORLUNE_LINKER=$(LINKER)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the tool needs: the window, with bdmap.html copied beside it, and the converter.
build-tool: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target Corlune corlune-convert

# The benchmarks (README), which `make build` leaves out.
bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corlune_benchmarks

run: build-tool
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run: no display is set (DISPLAY is empty)."; \
	  echo "Start it inside a desktop session, or give it a virtual one: xvfb-run -a make run"; \
	  exit 1; \
	fi
	@if [ "$$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi; \
	  $(BUILD_DIR)/app/Corlune

# The normal suite, its read-back soak shortened to SOAK_SECONDS.
test: build
	SOAK_SECONDS=$(SOAK_SECONDS) $(CTEST) -j $(TEST_JOBS)
	@$(FAULT_FIGURES)

# `make test`, then the benchmarks built, the long read-back soak, the suite built with ASan and
# UBSan (build-asan/), each libFuzzer target for FUZZ_SECONDS (build-fuzz/), and the Debian package
# installed and started.
check: test
	$(MAKE) bench soak-long sanitized fuzz package-test

soak-long: build
	SOAK_SECONDS=$(LONG_SOAK_SECONDS) $(CTEST) -R '^tst_readback_soak$$'
	@$(FAULT_FIGURES)

sanitized: deps
	JOBS=$(JOBS) scripts/sanitized-test.sh

fuzz: deps
	JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

# corlune_<version>_<arch>.deb in $(BUILD_DIR)/package/, checked by lintian (errors fail it) and
# its AppStream metainfo by appstreamcli.
package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corlune_package_programs
	rm -f $(BUILD_DIR)/package/corlune_*.deb
	cd $(BUILD_DIR) && cpack -G DEB
	lintian --fail-on error $(BUILD_DIR)/package/corlune_*.deb
	appstreamcli validate --no-net resources/com.xicen.Corlune.metainfo.xml

# Installs the package, starts the installed tool, clicks "定位", and removes the package again.
package-test: package
	BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/package-test.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
