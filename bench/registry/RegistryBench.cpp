// What reading the registry costs: one parse of a typical file, one look-up round that reads the
// file for a single value, and a whole catalogue build (one round of about fifty values and the
// port probes).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/GDrvDll.h"
#include "platform/Registry.h"
#include "platform/RegistryFile.h"

namespace {

const std::string kSettings =
    "HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR "\\Gateway Server\\Drivers\\RM7000\\Settings\\";

// A file like a deployment's: every type's key with its values and all 32 port mappings.
std::string TypicalFile(const std::string& dir) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[" + kSettings + "RM7000 serial]\n";
    text += "\"Enable\"=dword:00000001\n\"Port\"=\"COM3\"\n\"Baudrate\"=\"38400\"\n\"Parity\"=\"Even\"\n";
    text += "\"Stop bits\"=\"1\"\n\"Address\"=\"05\"\n\"Buffersize\"=dword:00001000\n\n";
    text += "[" + kSettings + "RM7000 serial\\Ports]\n";
    for (int n = 1; n <= 32; ++n)
        text += "\"COM" + std::to_string(n) + "\"=\"" + dir + "/tty" + std::to_string(n) + "\"\n";
    for (const char* type : {"Tcp/Ip Template (Level 4)", "Tcp/Ip Template (Level 2 routing)"}) {
        text += "\n[" + kSettings + type + "]\n\"Address\"=\"192.0.2.10\"\n\"Port\"=dword:000004b0\n";
        text += "\"Motorola byteorder\"=\"No\"\n\"Blocksize\"=hex:00,04,00,00\n";
    }
    return text;
}

class RegistryFixture : public benchmark::Fixture {
  public:
    void SetUp(const benchmark::State&) override {
        std::string pattern = (std::filesystem::temp_directory_path() / "gwlink-bench-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        m_text = TypicalFile(m_dir);
        std::ofstream(m_dir + "/registry.reg") << m_text;
        ::setenv("GWLINK_REGISTRY", (m_dir + "/registry.reg").c_str(), 1);
    }
    void TearDown(const benchmark::State&) override {
        ::unsetenv("GWLINK_REGISTRY");
        std::filesystem::remove_all(m_dir);
    }

  protected:
    std::string m_dir;
    std::string m_text;
};

BENCHMARK_F(RegistryFixture, ParseTypicalFile)(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::RegistryFile::Parse(m_text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m_text.size()));
}

BENCHMARK_F(RegistryFixture, LoadAndReadOneValue)(benchmark::State& state) {
    const std::string key = kSettings + "Tcp/Ip Template (Level 4)";
    for (auto _ : state) {
        std::uint32_t port = 1200;
        benchmark::DoNotOptimize(platform::Registry::Load().ReadUInt32(key, "Port", port));
    }
}

BENCHMARK_F(RegistryFixture, BuildCatalogue)(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GDrvDllInit());
}

}  // namespace

BENCHMARK_MAIN();
