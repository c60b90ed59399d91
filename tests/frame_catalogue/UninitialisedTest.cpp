/*
 * Checks that the exports offer nothing until GDrvDllInit has run, so it needs a process in which
 * no earlier test called that.
 */
#include <gtest/gtest.h>

#include "frame/GDrvDll.h"

namespace {

TEST(ExportsBeforeInit, OfferNothing) {
    DeviceTable table;
    EXPECT_EQ(GDrvDllAddDevices(&table), 0);
    EXPECT_EQ(table.Count(), 0u);
    const GUID custom{0xD7564DD2, 0x0190, 0x45FD, {0x9B, 0x65, 0x85, 0x2E, 0xBA, 0x32, 0x69, 0xCA}};
    EXPECT_EQ(GDrvDllDescription(&custom), nullptr);
    DeviceDescription desc;
    desc.SetGUID(custom);
    EXPECT_EQ(GDrvDllCreateInterface(nullptr, &desc), nullptr);
}

}  // namespace
