// The window's fixed texts, the same whatever toolkit draws it.
#pragma once

namespace fwflash {

inline constexpr const char* kCaption = "RM7402 - обновление ПО";
inline constexpr const char* kReleaseDate = "25.09.2013";
inline constexpr const char* kMakerAddress = "veltrona.ru";

inline constexpr const char* kInstructions =
    "Файлы:\n"
    "RM7402_bios_update.bin - основная, с поддержкой дополнительных команд ModBus (RM7402)\n"
    "RM7402_v2_bios_update.bin - для новых проектов с ModBus TCP (RM7402)\n"
    "RM7406_bios_update.bin - для новых проектов с ModBus TCP (RM7406)\n"
    "\n"
    "Алгоритм обновления при установленных основном и резервном процессоре: \n"
    "1.Нажать кнопку сброс на резервном процессоре и дождаться окончания его перезагрузки.\n"
    "2.Подключится к основному процессору и обновить его прошивку\n"
    "3.После завершения прошивки нажать кнопку сброс на резервном процессоре и дождаться окончания его "
    "перезагрузки.\n"
    "4.Прочитать номер версии на основном процессоре\n"
    "5.Нажать кнопку сброс на основном процессоре и дождаться окончания его перезагрузки.\n"
    "6.Подключится к резервному процессору и обновить его прошивку\n"
    "7.После завершения прошивки нажать кнопку сброс на основном процессоре и дождаться окончания его "
    "перезагрузки.\n"
    "8.Прочитать номер версии на резервном процессоре\n"
    "\n"
    "Обновление с помощью SD карты (для версий не ниже 76):\n"
    "1. Нажмите \u2018SD update\u2019, выберите нужную прошивку, перепишите полученный файл BOOT.PRG на SD "
    "карту. \n"
    "2. Установите SD карту в контроллер, установите 4 перемычку в положение ON, подайте питание. Начнется "
    "обновление \n"
    "прошивки, после чего процессор перезагрузится и замигает мигает синий светодиоды на процессоре и "
    "мезонинах. \n"
    "Установите 4 перемычку в положение OFF. \n"
    "3. Возможно изменение EEPROM при использовании одной SD карты для прошивки нескольких процессоров без "
    "стирания \n"
    "файла EEPROM после каждого программирования.";

// The address box's list.
inline constexpr const char* kAddressList[] = {"192.168.0.161", "192.168.1.161", "192.168.0.175",
                                               "192.168.1.175"};

// Shown instead of the status while the window waits for an upload to end before it closes: a
// module switched off half-written is worse than a window that closes late.
inline constexpr const char* kClosingAfterUpload = "Дождитесь окончания программирования";
inline constexpr const char* kClosingAfterUploadTip =
    "the window closes by itself when the upload has ended; do not switch the module off";

// The headings of the notices about the stored settings; the reason follows them.
inline constexpr const char* kSettingsNotRead = "Настройки не прочитаны, взяты значения по умолчанию.";
inline constexpr const char* kSettingsNotSaved = "Настройки не сохранены.";

}  // namespace fwflash
