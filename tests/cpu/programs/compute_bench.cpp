// A CPU-bound workload for timing the core against QEMU: CRC-32 over a RAM
// buffer, integer mixing and soft-float accumulation, then the checksums.
#include <stdint.h>

#include "print.h"
#include "startup.h"

namespace {

constexpr unsigned kRounds = 1000;
uint8_t buffer[4096];

uint32_t crc32(const uint8_t* data, unsigned n, uint32_t crc) {
    for (unsigned i = 0; i < n; ++i) {
        crc ^= data[i];
        for (unsigned bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }
    }
    return crc;
}

}  // namespace

int test_main() {
    uint32_t x = 0x12345678;
    for (uint8_t& byte : buffer) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x);
    }
    uint32_t crc = 0xffffffff;
    volatile double step = 0.001;
    double sum = 0.0;
    for (unsigned round = 0; round < kRounds; ++round) {
        crc = crc32(buffer, sizeof buffer, crc);
        buffer[round % sizeof buffer] ^= static_cast<uint8_t>(crc);
        sum += step * round / (1.0 + round);
    }
    put_line("crc", ~crc);
    put_line("sum", static_cast<uint32_t>(sum * 1000000.0));
    return 0;
}
