# Everything starts here: `make run` and `make test` install what is missing,
# configure, build and then run or test.
BUILD ?= build
# How many compilers and tests run at once, for the build and the suite alike
# (`make test JOBS=2` on a small machine).
JOBS ?= $(shell nproc)
XVFB = xvfb-run -a -s "-screen 0 1920x1200x24 -noreset"

.PHONY: all deps configure build run test bench sanitize deb clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# `make run` shows the emulated scanner unless the caller says otherwise:
# `OSTREL_EMULATE_SCANNER=0 make run` drives a real one. The program itself
# never emulates unless asked.
OSTREL_EMULATE_SCANNER ?= 1
run: build
	OSTREL_EMULATE_SCANNER=$(OSTREL_EMULATE_SCANNER) ./$(BUILD)/ostrel $(ARGS)

test: build
	@JOBS=$(JOBS) bash scripts/run-tests.sh $(BUILD)

# Each program runs with a TMPDIR of its own, removed after it: ONNX Runtime
# leaves its usage reporter's files (".ses", "mat-debug-<pid>.log") in the
# TMPDIR of every process that opens it, and no program of ours names them.
# Its home and XDG folders are in there too, so that what a benchmark saves
# (the last export's choices, settings) never lands in the real library.
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@set -e; for b in $(BUILD)/bench/bench_*; do echo "== $$b"; t=$$(mktemp -d); rc=0; \
	  mkdir -p "$$t/home" "$$t/config" "$$t/state" "$$t/cache"; \
	  TMPDIR=$$t HOME=$$t/home XDG_CONFIG_HOME=$$t/config XDG_STATE_HOME=$$t/state XDG_CACHE_HOME=$$t/cache \
	  $$b || rc=$$?; rm -rf "$$t"; [ $$rc -eq 0 ] || exit $$rc; done

# The Debian package, written as $(BUILD)/ostrel_<version>-1_amd64.deb. Only
# the program is built for it, not the tests.
deb: configure
	@cmake --build $(BUILD) -j $(JOBS) --target ostrel
	@cd $(BUILD) && cpack -G DEB

# The suite again, built with the address (and leak) and undefined-behaviour
# sanitizers in a tree of its own, build-sanitize/, as it should pass before
# a change lands. Lightly optimised with line tables and asserts on
# (-O1 -g1, no -DNDEBUG): the sanitizers' reports still name every file and
# line, while a debug build (-O0) ran the heaviest tests three to four times
# slower, past their time limits (the record fuzz replay: over 4 minutes at
# -O0, about a minute at -O1). A tree configured otherwise (an older debug
# one) is configured again. ccache, when there, caches its objects too.
SANITIZE_FLAGS = -O1 -g1
CCACHE = $(shell command -v ccache)
sanitize: deps
	@if [ ! -f build-sanitize/build.ninja ] || \
	    ! grep -qx 'CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=$(SANITIZE_FLAGS)' build-sanitize/CMakeCache.txt || \
	    ! grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' build-sanitize/CMakeCache.txt; then \
	  cmake -S . -B build-sanitize -G Ninja \
	  $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache) \
	  -DOSTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SANITIZE_FLAGS)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SANITIZE_FLAGS)"; fi
	@cmake --build build-sanitize -j $(JOBS)
	@JOBS=$(JOBS) bash scripts/run-tests.sh build-sanitize

clean:
	rm -rf $(BUILD) build-sanitize
