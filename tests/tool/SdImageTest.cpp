// "BOOT.PRG": its bytes for each firmware size, where it goes, and when it is not written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ExpectedImages.h"
#include "FakeServices.h"
#include "TempDir.h"

namespace fwflash::testing {
namespace {

TEST(SdImage, BootPrgIsByteForByteTheImageForEveryFirmwareSize) {
    struct Case {
        std::size_t firmware;
        std::size_t file;
    };
    // The output is 4120 bytes plus the firmware, and the firmware is cut at 516096 bytes: 1000
    // gives 5120, 0 gives 4120, 516096 gives 520216, and 600000 gives that same 520216.
    for (const Case c : {Case{1000, 5120}, Case{0, 4120}, Case{516096, 520216}, Case{600000, 520216}}) {
        SCOPED_TRACE(c.firmware);
        TempDir dir;
        FormHarness h;
        h.dialog.choice = dir / "RM7402_bios_update.bin";
        const auto firmware = Firmware(c.firmware);
        WriteBytes(*h.dialog.choice, firmware);

        h.form.Button2Click();

        const auto written = ReadBytes(dir / "BOOT.PRG");
        EXPECT_EQ(written.size(), c.file);
        EXPECT_TRUE(written == ExpectedBootPrg(firmware));
        EXPECT_EQ(h.view.statuses, (std::vector<std::string>{"SD update", "SD update - Ок"}));
        EXPECT_EQ(h.view.progresses, (std::vector<int>{0, 100}));
        EXPECT_EQ(h.form.GaugeColor(), kGaugeSkyBlue);
        EXPECT_EQ(h.runner.starts, 1);
    }
}

TEST(SdImage, EmptyFirmwareEndsWithBootBlockByte4095) {
    TempDir dir;
    FormHarness h;
    h.dialog.choice = dir / "empty.bin";
    WriteBytes(*h.dialog.choice, {});
    h.form.Button2Click();
    const auto written = ReadBytes(dir / "BOOT.PRG");
    // This check is fatal because back() on an empty vector is undefined.
    ASSERT_EQ(written.size(), 4120u);
    // Offset 4119 holds block byte 4095, so a block copied in one piece starts at offset 24, and
    // 24 + 4096 makes up the 4120 bytes that come before the firmware.
    EXPECT_EQ(written.back(), BootBlockFile()[4095]);
}

TEST(SdImage, GoesBesideTheFirmwareAndASecondRunReplacesIt) {
    TempDir work;
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. Moving it to an empty folder exposes an
    // output path that is relative to it instead of to the chosen file. It is put back before the
    // checks and before the work folder is deleted.
    std::filesystem::current_path(work.path());
    FormHarness h;
    h.dialog.choice = dir / "a.bin";
    WriteBytes(dir / "a.bin", Firmware(3000));
    h.form.Button2Click();
    // The second firmware is shorter, so the size shows that the old content is gone: 4120 + 10 is
    // 4130, while overwriting in place would leave the 7120 bytes of the first run.
    WriteBytes(dir / "a.bin", Firmware(10));
    h.form.Button2Click();
    std::filesystem::current_path(previous);

    EXPECT_FALSE(std::filesystem::exists(work / "BOOT.PRG"));
    EXPECT_EQ(ReadBytes(dir / "BOOT.PRG").size(), 4130u);
    // Nothing else is left in the folder: no half-written temporaries.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(SdImage, FailuresSayErrorAndLeaveTheGaugeAtZero) {
    {
        SCOPED_TRACE("firmware file missing");
        TempDir dir;
        FormHarness h;
        h.dialog.choice = dir / "gone.bin";
        h.form.Button2Click();
        EXPECT_EQ(h.form.StatusText(), "SD update - ошибка");
        EXPECT_EQ(h.form.GaugeProgress(), 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "BOOT.PRG"));
        // The user gets one problem report besides the status text.
        EXPECT_EQ(h.view.problems.size(), 1u);
    }
    {
        SCOPED_TRACE("output cannot be created");
        TempDir dir;
        FormHarness h;
        h.dialog.choice = dir / "fw.bin";
        WriteBytes(dir / "fw.bin", Firmware(100));
        std::filesystem::create_directory(dir / "BOOT.PRG");  // stands in its way, whoever runs the test
        h.form.Button2Click();
        EXPECT_EQ(h.form.StatusText(), "SD update - ошибка");
        EXPECT_EQ(h.form.GaugeProgress(), 0);
        // The two entries are fw.bin and the blocking folder; a temporary left behind by the
        // failed write would make three.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
    {
        SCOPED_TRACE("the boot loader's own file");
        TempDir dir;
        FormHarness h;
        h.dialog.choice = dir / "RM7402_boot.bin";
        WriteBytes(dir / "RM7402_boot.bin", Firmware(100));
        h.form.Button2Click();
        EXPECT_EQ(h.form.StatusText(), "Неверный файл");
        EXPECT_FALSE(std::filesystem::exists(dir / "BOOT.PRG"));
        // The name is refused before the runner is started, whereas a successful run starts it
        // once.
        EXPECT_EQ(h.runner.starts, 0);
    }
}

}  // namespace
}  // namespace fwflash::testing
