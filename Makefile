# Everything starts here: `make run` and `make test` install what is missing,
# configure, build and then run or test.
BUILD ?= build
# How many compilers and tests run at once, for the build and the suite alike
# (`make test JOBS=2` on a small machine).
JOBS ?= $(shell nproc)
XVFB = xvfb-run -a -s "-screen 0 1920x1200x24"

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

bench: build
	@set -e; for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# The Debian package, written as $(BUILD)/ostrel_<version>-1_amd64.deb. Only
# the program is built for it, not the tests.
deb: configure
	@cmake --build $(BUILD) -j $(JOBS) --target ostrel
	@cd $(BUILD) && cpack -G DEB

# The suite again, built with the address (and leak) and undefined-behaviour
# sanitizers in a tree of its own, as a debug build: asserts on, and every
# line where it was written for the sanitizers' reports.
sanitize: deps
	@if [ ! -f build-sanitize/build.ninja ]; then cmake -S . -B build-sanitize -G Ninja -DOSTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; fi
	@cmake --build build-sanitize -j $(JOBS)
	@JOBS=$(JOBS) bash scripts/run-tests.sh build-sanitize

clean:
	rm -rf $(BUILD) build-sanitize
