# Quorvel Video: `make run` starts the editor, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build run test install bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/quorvel-video $(ARGS)

# ctest starts the run's own sound server first and stops it last (tests/CMakeLists.txt).
# At most 8 tests at a time: the playback tests time real decoders and sound, which many FFmpeg-heavy
# neighbours would starve.
TEST_JOBS ?= $(shell n=$(JOBS); [ $$n -gt 8 ] && n=8; echo $$n)
test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS)

# Installs under PREFIX (default /usr/local), staged below DESTDIR when it is set.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer harnesses under AddressSanitizer and UndefinedBehaviorSanitizer, each run for FUZZ_SECONDS
# (FUZZ_SECONDS=600 for ten minutes) with FUZZ_WORKERS processes; FUZZ_HARNESSES picks some of them.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
FUZZ_HARNESSES ?= project apply srt cube expression
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B $(FUZZ_DIR) -DQV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@bash scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_WORKERS) $(FUZZ_HARNESSES)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
