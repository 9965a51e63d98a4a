#include "chip/wdog.h"

#include <gtest/gtest.h>

#include "chip_test_support.h"

namespace vboard::test {
namespace {

constexpr std::uint32_t kCs1 = offset_in(Wdog::kRegisters, "CS1");
constexpr std::uint32_t kCs2 = offset_in(Wdog::kRegisters, "CS2");
constexpr std::uint32_t kCnt = offset_in(Wdog::kRegisters, "CNT");
constexpr std::uint32_t kToval = offset_in(Wdog::kRegisters, "TOVAL");

struct WdogRig {
    Scheduler scheduler;
    Diagnostics diagnostics;
    FakeClocks clocks;
    Wdog wdog{scheduler, clocks, diagnostics};
    std::vector<Picos> resets;

    WdogRig() {
        clocks.bus = 10'485'760;  // the reset clocks
        wdog.on_reset([this] {
            resets.push_back(scheduler.now());
            wdog.reset();  // the board resets every part
        });
    }

    // 16-bit little-endian stores, as the core makes them.
    void store16(std::uint32_t offset, std::uint16_t value) { wdog.write(offset, 2, value); }

    // TOVAL, CS2, CS1 in this order, as the firmware's start-up writes them.
    void configure(std::uint16_t toval_store, std::uint8_t cs2, std::uint8_t cs1) {
        store16(kToval, toval_store);
        wdog.write(kCs2, 1, cs2);
        wdog.write(kCs1, 1, cs1);
    }
};

TEST(Wdog, ResetsTheChipAfterTheResetTimeOutWhenLeftAlone) {
    WdogRig rig;
    EXPECT_EQ(*rig.wdog.read(kCs1, 1), 0x80u);
    EXPECT_EQ(*rig.wdog.read(kCs2, 1), 0x01u);
    EXPECT_EQ(*rig.wdog.read(kToval, 1), 0x04u);  // TOVALH
    run_until(rig.scheduler, ms(1024) - 1);
    EXPECT_TRUE(rig.resets.empty());
    run_until(rig.scheduler, ms(1024));
    EXPECT_EQ(rig.resets, (std::vector<Picos>{ms(1024)}));
    EXPECT_EQ(texts(rig.diagnostics),
              (std::vector<std::string>{"watchdog reset: time-out after 1024 counts"}));
    // The reset starts the watchdog again.
    run_until(rig.scheduler, ms(2048));
    EXPECT_EQ(rig.resets.size(), 2u);
}

TEST(Wdog, TheFirmwaresSetUpRightAfterResetTurnsItOff) {
    WdogRig rig;
    rig.scheduler.advance_to(us(1));
    rig.configure(0xE803, 0x01, 0x23);
    EXPECT_EQ(*rig.wdog.read(kToval, 1), 0x03u);      // TOVALH
    EXPECT_EQ(*rig.wdog.read(kToval + 1, 1), 0xE8u);  // TOVALL
    EXPECT_EQ(*rig.wdog.read(kCs1, 1), 0x23u);
    run_until(rig.scheduler, ms(10'000));
    EXPECT_TRUE(rig.resets.empty());
    EXPECT_TRUE(rig.diagnostics.empty());
    EXPECT_TRUE(rig.wdog.read_is_repeatable(kCnt, 2));
}

TEST(Wdog, EnabledWithItsOwnTimeOutAndRefreshed) {
    WdogRig rig;
    rig.configure(0xE803, 0x01, 0xA0);  // 1000 counts of the 1 kHz clock, UPDATE, EN
    EXPECT_FALSE(rig.wdog.read_is_repeatable(kCnt, 2));
    run_until(rig.scheduler, ms(900));
    // CNT reads 900 = 0x0384 with CNTH at the lower address.
    EXPECT_EQ(*rig.wdog.read(kCnt, 2), 0x8403u);
    rig.store16(kCnt, 0x02A6);  // refresh: 0xA602, 0xB480
    rig.store16(kCnt, 0x80B4);
    run_until(rig.scheduler, ms(1899));
    EXPECT_TRUE(rig.resets.empty());
    run_until(rig.scheduler, ms(1900));
    EXPECT_EQ(rig.resets, (std::vector<Picos>{ms(1900)}));
}

TEST(Wdog, WithPrescalerOnTheBusClock) {
    WdogRig rig;
    rig.clocks.bus = 20'000'000;
    rig.configure(0x0A00, 0x10, 0x80);  // TOVAL 10, bus clock / 256
    run_until(rig.scheduler, 128 * kPicosPerMicro);
    EXPECT_EQ(rig.resets, (std::vector<Picos>{128 * kPicosPerMicro}));
}

TEST(Wdog, ConfigurationAfterTheResetWindowIsIgnored) {
    WdogRig rig;
    // 128 bus clocks at 10.49 MHz are about 12.2 us.
    rig.scheduler.advance_to(us(13));
    rig.configure(0xE803, 0x01, 0x23);
    EXPECT_EQ(*rig.wdog.read(kCs1, 1), 0x80u);
    run_until(rig.scheduler, ms(1024));
    EXPECT_EQ(rig.resets.size(), 1u);
    EXPECT_EQ(texts(rig.diagnostics).front(),
              "write to WDOG_TOVALH while the watchdog is locked (value 0x3)");
}

TEST(Wdog, UnlockOpensTheConfigurationOnlyWhenUpdateWasAllowed) {
    WdogRig rig;
    rig.configure(0xE803, 0x01, 0x20);  // off, updates allowed
    run_until(rig.scheduler, ms(5));
    rig.wdog.write(kCs1, 1, 0x80);
    EXPECT_EQ(*rig.wdog.read(kCs1, 1), 0x20u);

    rig.store16(kCnt, 0x20C5);  // unlock: 0xC520, 0xD928
    rig.store16(kCnt, 0x28D9);
    rig.configure(0x0A00, 0x01, 0x80);  // 10 ms, no further updates
    EXPECT_EQ(*rig.wdog.read(kCs1, 1), 0x80u);
    run_until(rig.scheduler, ms(15));
    EXPECT_EQ(rig.resets, (std::vector<Picos>{ms(15)}));

    WdogRig locked;
    locked.configure(0xE803, 0x01, 0x00);  // off, no updates
    locked.store16(kCnt, 0x20C5);
    locked.store16(kCnt, 0x28D9);
    locked.wdog.write(kCs1, 1, 0x80);
    EXPECT_EQ(*locked.wdog.read(kCs1, 1), 0x00u);
    EXPECT_EQ(texts(locked.diagnostics).front(),
              "WDOG unlock with WDOG_CS1_UPDATE 0: the configuration stays locked");
}

// One bus access that covers CS1 and the bytes after it takes effect as a whole: the write
// of CS1 closes the configuration window only after the other bytes of the same access.
struct WideWriteCase {
    const char* what;
    unsigned size;
    std::uint32_t value;  // at CS1: CS1, CS2, then CNTH, CNTL
    std::uint8_t cs1;
    std::uint8_t cs2;
    Picos reset_at;  // kNever: no reset
};

TEST(Wdog, AWideWriteFromCs1SetsEveryByteItCovers) {
    const WideWriteCase cases[] = {
        {"16-bit, off", 2, 0x0220, 0x20, 0x02, kNever},
        // TOVAL 1024 counts of the 32768 Hz internal reference.
        {"16-bit, on with the internal reference", 2, 0x0280, 0x80, 0x02, us(31'250)},
        // CNT gets 0xC520, the first word of the unlock sequence.
        {"32-bit, off", 4, 0x20C50220, 0x20, 0x02, kNever},
        // TOVAL 1024 counts of the 10.49 MHz bus clock / 256.
        {"32-bit, on with the prescaled bus clock", 4, 0x20C51080, 0x80, 0x10, ms(25)},
    };
    for (const WideWriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        WdogRig rig;
        EXPECT_TRUE(rig.wdog.write(kCs1, c.size, c.value));
        EXPECT_EQ(*rig.wdog.read(kCs1, 1), c.cs1);
        EXPECT_EQ(*rig.wdog.read(kCs2, 1), c.cs2);
        EXPECT_TRUE(rig.diagnostics.empty()) << texts(rig.diagnostics).front();
        run_until(rig.scheduler, ms(1000));
        EXPECT_EQ(rig.resets,
                  c.reset_at == kNever ? std::vector<Picos>{} : std::vector<Picos>{c.reset_at});
    }
}

TEST(Wdog, AWrongCounterWriteOrAnEarlyWindowedRefreshResets) {
    WdogRig rig;
    rig.scheduler.advance_to(us(1));
    rig.store16(kCnt, 0x1234);
    EXPECT_EQ(rig.resets, (std::vector<Picos>{us(1)}));
    EXPECT_EQ(texts(rig.diagnostics).back(), "watchdog reset: write of 0x3412 to WDOG_CNT");

    WdogRig windowed;
    windowed.store16(0x06, 0x6400);  // WIN 100
    windowed.configure(0xE803, 0x81, 0x80);
    run_until(windowed.scheduler, ms(50));
    windowed.store16(kCnt, 0x02A6);
    windowed.store16(kCnt, 0x80B4);
    EXPECT_EQ(windowed.resets, (std::vector<Picos>{ms(50)}));
    EXPECT_EQ(texts(windowed.diagnostics).back(),
              "watchdog reset: refresh at count 50 before the window 100");
}

}  // namespace
}  // namespace vboard::test
