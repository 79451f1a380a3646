# The two commands: `make run` and `make test`. Everything else is a step of theirs.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build format clean

deps:
	@scripts/ensure-packages.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCORLUNE_WERROR=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run: no display is set (DISPLAY is empty)."; \
	  echo "Start it inside a desktop session, or give it a virtual one: xvfb-run -a make run"; \
	  exit 1; \
	fi
	@if [ "$$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi; \
	  $(BUILD_DIR)/app/Corlune

# The normal suite (its read-back soak for SOAK_SECONDS), then the same suite built with ASan and
# UBSan (build-asan/), then each libFuzzer target for FUZZ_SECONDS (build-fuzz/).
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 600
test: build
	SOAK_SECONDS=$(SOAK_SECONDS) scripts/with-display.sh ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600
	@grep -h -E '^QINFO +: (HttpFaults|ReadBackSoak)::.*(RSS|soak of)' $(BUILD_DIR)/Testing/Temporary/LastTest.log || true
	JOBS=$(JOBS) scripts/sanitized-test.sh
	JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
