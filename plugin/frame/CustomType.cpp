#include "frame/CustomType.h"

#include "frame/DrvTemplateCustomInterface.h"

constinit const DeviceTypeTable CUSTOM_TYPE = {
    .name = CUSTOM_TYPE_NAME,
    .info = "Template custom driver",
    .guid = {0xD7564DD2, 0x0190, 0x45FD, {0x9B, 0x65, 0x85, 0x2E, 0xBA, 0x32, 0x69, 0xCA}},
    .parameters = {},
    .createInterface = CreateInterfaceOf<DrvTemplateCustomInterface>,
};
