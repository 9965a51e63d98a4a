# Front door of the project. `make demo` builds everything and runs the firmware
# on the virtual board with a host terminal on the line; `make test` builds
# everything and runs every test through CTest; `make fuzz` builds the libFuzzer
# targets with clang and `scripts/fuzz` runs each for a minute (tests/cpu/fuzz/CMakeLists.txt).

JOBS ?= $(shell nproc)
VBOARD := build/bin/vboard
FIRMWARE := build/firmware/autobaud.elf

.PHONY: all deps firmware host release fuzz test demo bench format clean

all: firmware host

deps:
	@scripts/ensure-packages

firmware: deps
	cmake --preset firmware >/dev/null
	cmake --build --preset firmware -j $(JOBS)

host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)
	@ln -sf build/host/compile_commands.json compile_commands.json

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

fuzz:
	@scripts/ensure-packages fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target cpu_instruction_fuzzer elf_loader_fuzzer \
		option_parser_fuzzer

test: firmware host
	ctest --preset host -j $(JOBS)

demo: firmware host
	@scripts/demo

bench: firmware release
	@scripts/bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build compile_commands.json
