# Front door of the project. `make demo` builds the firmware and the optimised
# vboard program and runs the firmware on the virtual board with a host terminal
# on the line; `make test` builds everything (the test suites with AddressSanitizer
# and UBSan, by clang) and runs every test through CTest; `make fuzz` builds the
# libFuzzer targets with clang and `scripts/fuzz` runs each for a minute
# (tests/cpu/fuzz/CMakeLists.txt); `make python` builds the Python module (docs/python.md);
# `make envelope` sweeps the host rates and writes docs/envelope.svg and docs/envelope.csv.

JOBS ?= $(shell nproc)
# Each tree's build takes JOBS compilers; `make test` builds the three trees under one limit of
# JOBS in all, which they share through make's jobserver (BUILD_JOBS empty, recipes with +).
BUILD_JOBS = -j $(JOBS)
VBOARD := build/bin/vboard
FIRMWARE := build/firmware/autobaud.elf

.PHONY: all deps firmware program python tested host release fuzz test demo bench envelope format clean

all: firmware release host

deps:
	@scripts/ensure-packages

firmware: deps
	cmake --preset firmware >/dev/null
	+cmake --build --preset firmware $(BUILD_JOBS)

host: deps
	cmake --preset host >/dev/null
	+cmake --build --preset host $(BUILD_JOBS)
	@ln -sf build/host/compile_commands.json compile_commands.json

# The optimised build: build/bin/vboard (what users run) and the benchmarks.
release: deps
	cmake --preset release >/dev/null
	+cmake --build --preset release $(BUILD_JOBS)

program: deps
	cmake --preset release >/dev/null
	+cmake --build --preset release $(BUILD_JOBS) --target vboard

# The Python module, build/release/python/vboard (docs/python.md).
python: deps
	cmake --preset release >/dev/null
	+cmake --build --preset release $(BUILD_JOBS) --target vboard_python

# What the tests run of the optimised build: the program and the Python module, in one build of
# the tree.
tested: deps
	cmake --preset release >/dev/null
	+cmake --build --preset release $(BUILD_JOBS) --target vboard vboard_python

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target cpu_instruction_fuzzer elf_loader_fuzzer \
		option_parser_fuzzer record_reader_fuzzer collect_reader_fuzzer

# The three trees build side by side, JOBS compilers in all: each one's configure steps and
# last links, which keep cores idle, overlap the others' compiles. Of the release tree, the
# tests need the vboard program and the Python module only (`make bench` and `make release`
# build the benchmarks).
# One test more than cores at a time: a few tests wait on real time (pacing,
# pseudo-terminals, GDB).
test: deps
	@$(MAKE) --no-print-directory -j$(JOBS) BUILD_JOBS= firmware tested host
	ctest --preset host -j $(shell echo $$(($(JOBS) + 1)))

demo: firmware program
	@scripts/demo

bench: firmware release
	@scripts/bench

# The firmware's test suites with every run of the image recorded: build/coverage/index.html
# (genhtml) and one line of summary (docs/coverage.md).
coverage: firmware host
	@scripts/coverage

# The auto-baud envelope of the firmware over the default grid (docs/envelope.md).
envelope: firmware program
	$(VBOARD) sweep $(FIRMWARE) --csv docs/envelope.csv --svg docs/envelope.svg

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build compile_commands.json
