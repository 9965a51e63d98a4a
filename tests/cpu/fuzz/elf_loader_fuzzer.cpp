// libFuzzer target: the ELF reader and the machine's loader take any bytes. Whatever the file
// holds (headers pointing anywhere, sizes that overflow, names without end, symbols sharing
// one long name, segments outside the memory map), the result is an image or an ElfError: no
// crash, no hang, no memory beyond a few times the file's size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/machine.h"
#include "elf/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const vboard::ElfImage image = vboard::ElfImage::parse(std::span(data, size));
        vboard::Machine machine;
        machine.load(image.program());
        machine.describe(image.entry());
        (void)image.symbol("main");
    } catch (const vboard::ImageError&) {  // ElfError, or the memory map's refusal
    }
    return 0;
}
