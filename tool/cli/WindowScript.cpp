#include "cli/WindowScript.h"

#include <array>
#include <utility>

namespace fwflash {

std::optional<WindowScript> FindWindowScript(const std::string& name) {
    using Start = WindowScript::Start;
    static const std::array<std::pair<const char*, WindowScript>, 9> kScripts{{
        {"version-connect", {Start::Version, "Чтение версии", 500}},
        {"version-read", {Start::Version, "Чтение версии", 500}},
        {"upload-connect", {Start::Upload, "Программирование - подключение", 500}},
        {"upload-send", {Start::Upload, "Программирование - передача данных", 1000}},
        {"upload-answer", {Start::Upload, "Программирование - перезагрузка", 1000}},
        {"upload-poll", {Start::Upload, "Программирование - чтение версии", 1000}},
        {"sd-dialog", {Start::Sd, nullptr, 0}},
        {"upload", {Start::Upload, nullptr, 0}},
        {"close", {Start::Idle, "", 300}},
    }};
    for (const auto& [n, script] : kScripts) {
        if (name == n) return script;
    }
    return std::nullopt;
}

std::string GaugeReport(int progress, Rgb color) {
    return "gauge: " + std::to_string(progress) + "% " +
           (color == kGaugeRed       ? "red"
            : color == kGaugeSkyBlue ? "sky blue"
                                     : "other");
}

const char* StartButton(WindowScript::Start start) {
    switch (start) {
        case WindowScript::Start::Version:
            return "ver";
        case WindowScript::Start::Upload:
            return "Button4";
        case WindowScript::Start::Sd:
            return "Button2";
        // Idle leaves the switch for the null below, as no button is clicked.
        case WindowScript::Start::Idle:
            break;
    }
    return nullptr;
}

}  // namespace fwflash
