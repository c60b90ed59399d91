// fwflash's Windows pieces against the real system (run under Wine here): the settings in the
// registry, file replacement with any file name, the socket client's time-outs, and the words of a
// started command.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
// After windows.h:
#include <shellapi.h>
// The system's macro of this name would rename the tool's own function.
#undef ReplaceFile

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/DetachedCommand.h"
#include "platform/FileAccess.h"
#include "platform/win32/SystemRegistrySettings.h"
#include "platform/win32/Utf16.h"
#include "platform/win32/WinsockTcpClient.h"

namespace fwflash::testing {
namespace {

namespace fs = std::filesystem;
// The fixture's own registry calls and the settings object under test share this key, so values
// written by one side can be checked by the other, and deleting this one tree removes everything.
const wchar_t* const kScratchKey = L"SOFTWARE\\veltrona\\fwflash tests";

struct Registry : ::testing::Test {
    // Clears what an aborted run may have left, because the first test depends on the key being
    // absent. The result is ignored: a key that does not exist is fine too.
    void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratchKey); }
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratchKey); }
    // Stores exactly the type and byte count given, so a test can plant values of another type or
    // with a missing terminator. A failed ASSERT here leaves only this helper, not the calling
    // test.
    static void Put(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kScratchKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                    &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
        ::RegCloseKey(key);
    }
    // Opens and never creates, so asking the question cannot change the answer.
    static bool KeyExists() {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kScratchKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        ::RegCloseKey(key);
        return true;
    }
    SystemRegistrySettings settings{kScratchKey};
};

TEST_F(Registry, ReadsNothingWithoutCreatingTheKeyThenWritesStringsAndKeepsOtherValues) {
    // This has to run before the first Put, which creates the key and would make the KeyExists
    // check meaningless.
    EXPECT_EQ(settings.ReadString("file1"), std::nullopt);
    EXPECT_EQ(settings.LastError(), "");  // no fault: the default will do
    EXPECT_FALSE(KeyExists());

    const DWORD seven = 7;
    Put(L"other", REG_DWORD, &seven, sizeof seven);
    // Planted as a number so that the later WriteString must change the type of file2 as well as
    // its data; "other" stays untouched as the control value.
    Put(L"file2", REG_DWORD, &seven, sizeof seven);
    EXPECT_EQ(settings.ReadString("file2"), std::nullopt);  // not a string: the default will do
    EXPECT_EQ(settings.ReadString("file9"), std::nullopt);
    EXPECT_EQ(settings.LastError(), "");

    const std::string path = "C:\\Прошивки\\RM7402_bios_update.bin";
    ASSERT_TRUE(settings.WriteString("file1", path)) << settings.LastError();
    ASSERT_TRUE(settings.WriteString("file2", "10.0.0.7")) << settings.LastError();
    EXPECT_EQ(settings.ReadString("file1"), path);
    EXPECT_EQ(settings.ReadString("FILE2"), "10.0.0.7");  // names compare as the registry does

    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kScratchKey, L"other", RRF_RT_ANY, &type, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 7U);
    wchar_t stored[64] = {};
    // The call overwrites size with the length it stored, so it is set again to the full buffer
    // before each use.
    size = sizeof stored;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kScratchKey, L"file2", RRF_RT_ANY | RRF_NOEXPAND, &type,
                             stored, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Eight characters and the zero make 9 units of 2 bytes, 18 bytes in all.
    EXPECT_EQ(size, sizeof(L"10.0.0.7"));  // with its terminating zero
}

TEST_F(Registry, AStringStoredWithoutItsZeroOrWithAnOddLengthReadsSafely) {
    // Eight bytes: the four letters without the zero that the literal itself has, so the reader
    // has to take the end from the stored size.
    Put(L"file1", REG_SZ, L"abcd", 4 * sizeof(wchar_t));
    EXPECT_EQ(settings.ReadString("file1"), "abcd");
    Put(L"file2", REG_SZ, L"xyz", 5);  // two characters and half of one
    EXPECT_EQ(settings.ReadString("file2"), "xy");
    // A value that exists with no data reads as an empty string, which differs from the nullopt of
    // an absent value.
    Put(L"file3", REG_SZ, L"", 0);
    EXPECT_EQ(settings.ReadString("file3"), "");
}

struct Files : ::testing::Test {
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // The process id keeps the folders of two runs at the same time apart.
        dir = fs::path(temp) / (L"fwflash-test-" + std::to_wstring(::GetCurrentProcessId()));
        fs::create_directories(dir);
    }
    // A command the test started may still hold its file for a moment.
    void TearDown() override {
        std::error_code error;
        // With an error code, remove_all reports failure as -1 instead of throwing. Up to 100
        // tries with 100 ms between them give a lingering command about 10 seconds; after that the
        // folder is left behind without failing the test.
        for (int i = 0; i < 100 && fs::remove_all(dir, error) == static_cast<std::uintmax_t>(-1); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Goes through the wide form because the narrow string() of a path uses the system code page,
    // which may not hold Cyrillic letters.
    std::string Utf8(const fs::path& p) const { return Narrow(p.wstring()); }
    fs::path dir;
};

TEST_F(Files, ReplaceAndReadAFileWithACyrillicNameLeavingNothingElse) {
    const fs::path target = dir / L"Прошивка" / L"BOOT.PRG";
    fs::create_directories(target.parent_path());
    // The second content is far shorter than the first, so any tail of the old 70000 bytes would
    // show in the size check.
    const std::vector<std::uint8_t> first(70000, 0x11), second = {1, 2, 3};
    ASSERT_TRUE(ReplaceFile(Utf8(target), first.data(), first.size()).ok);
    const FileResult replaced = ReplaceFile(Utf8(target), second.data(), second.size());
    ASSERT_TRUE(replaced.ok) << replaced.error;
    EXPECT_EQ(fs::file_size(target), 3U);
    // One entry in the folder means that no temporary or backup file stayed beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

    std::uint8_t head[2] = {};
    const FileResult read = ReadFileHead(Utf8(target), head, sizeof head);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.size, 2U);
    EXPECT_EQ(head[1], 2);

    // The parent folder does not exist here, and the replacement is expected to fail rather than
    // create it.
    EXPECT_FALSE(ReplaceFile(Utf8(dir / L"нет" / L"BOOT.PRG"), second.data(), second.size()).ok);
    const FileResult missing = ReadFileHead(Utf8(dir / L"нет.bin"), head, sizeof head);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("нет.bin"), std::string::npos) << missing.error;
    EXPECT_FALSE(ReadFileHead(Utf8(dir), head, sizeof head).ok);  // a folder is no firmware file
}

// A listening socket on loopback that serves one connection as the test says.
class Server {
  public:
    // The port is left at 0 so the system picks a free one, which getsockname then reads back.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns. The thread copies serve, since the parameter is gone by then.
    explicit Server(std::function<void(SOCKET)> serve) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        int size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this, serve] {
            const SOCKET s = ::accept(listener_, nullptr, nullptr);
            if (s != INVALID_SOCKET) {
                serve(s);
                ::closesocket(s);
            }
        });
    }
    // The join waits until serve returns, so each serve function must end by itself or be released
    // by the test first.
    ~Server() {
        ::closesocket(listener_);
        thread_.join();
        ::WSACleanup();
    }
    std::uint16_t port = 0;

  private:
    SOCKET listener_;
    std::thread thread_;
};

// Returns its argument so that Connect can be chained. The 300 ms read limit is what the server
// pauses below are measured against.
WinsockTcpClient& Client(WinsockTcpClient& c, std::uint16_t port) {
    c.SetHost("127.0.0.1");
    c.SetPort(port);
    c.SetConnectTimeout(5000);
    c.SetReadTimeout(300);
    return c;
}

TEST(Sockets, ReadsAcrossPausesAndFailsOnSilenceOrClose) {
    std::uint8_t got[5] = {};
    {
        Server server([](SOCKET s) {
            ::send(s, "ab", 2, 0);
            // Shorter than the 300 ms limit, so the read must go on after "ab" and join it with
            // "cde"; the bytes of "EXTRA" are beyond the five asked for.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::send(s, "cdeEXTRA", 8, 0);
        });
        // Declared after the server and so destroyed before it, here and in the blocks below.
        WinsockTcpClient client;
        ASSERT_TRUE(Client(client, server.port).Connect()) << client.LastError();
        ASSERT_TRUE(client.ReadExactly(got, 5)) << client.LastError();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), "abcde");
    }
    {
        // Holds the connection open well past 300 ms, so the time-out is what ends the read, not a
        // close.
        Server server([](SOCKET) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
        WinsockTcpClient client;
        ASSERT_TRUE(Client(client, server.port).Connect());
        EXPECT_FALSE(client.ReadExactly(got, 5));
        EXPECT_EQ(client.LastError(), "no data within 300 ms");
    }
    {
        // Two of five bytes and then a close: a partial answer must count as a failure.
        Server server([](SOCKET s) { ::send(s, "ab", 2, 0); });
        WinsockTcpClient client;
        ASSERT_TRUE(Client(client, server.port).Connect());
        EXPECT_FALSE(client.ReadExactly(got, 5));
        EXPECT_NE(client.LastError().find("closed"), std::string::npos) << client.LastError();
    }
}

TEST(Sockets, ARefusedConnectionAndAPeerThatStopsReadingFail) {
    std::uint16_t unused = 0;
    {
        // Borrows a port number from the system; leaving the block closes the listener, so the
        // connection attempt below finds nobody listening there.
        Server server([](SOCKET) {});
        unused = server.port;
        WinsockTcpClient client;
        ASSERT_TRUE(Client(client, server.port).Connect());  // lets the server's thread end
    }
    WinsockTcpClient refused;
    EXPECT_FALSE(Client(refused, unused).Connect());
    EXPECT_FALSE(refused.LastError().empty());
    const std::uint8_t byte = 0;
    // A write after a failed connect must fail by itself and replace the connect error with its
    // own text.
    EXPECT_FALSE(refused.Write(&byte, 1));
    EXPECT_EQ(refused.LastError(), "not connected");

    // The peer keeps the connection open, unread, until the write has given up: a peer that closed
    // first would make it a reset instead, whatever the machine's load.
    std::promise<void> writeEnded;
    // Shared because std::function needs a copyable callable, and a plain future can only be
    // moved. The 120 second limit on the wait keeps the server's join from hanging for good.
    std::shared_future<void> ended = writeEnded.get_future().share();
    Server server([ended](SOCKET) { ended.wait_for(std::chrono::seconds(120)); });
    WinsockTcpClient client;
    ASSERT_TRUE(Client(client, server.port).Connect());
    // 64 << 20 is 67,108,864 bytes, meant to exceed what the socket buffers take in while the peer
    // reads nothing, so the write has to stall.
    const std::vector<std::uint8_t> lots(64 << 20, 0xFF);
    const bool written = client.Write(lots.data(), lots.size());
    // Comes after the write has returned and before the server is destroyed, whose join would
    // otherwise sit out the whole wait.
    writeEnded.set_value();
    EXPECT_FALSE(written);
    EXPECT_EQ(client.LastError(), "the module stopped taking data");
}

// After the upload's stream: data from the module, a close and a reset are told apart without
// reading (Wine reads a reset as a close; a send of nothing tells them apart), and a reset breaks
// the delivery.
TEST(Sockets, HowThePeerEndedIsToldWithoutReading) {
    using PeerEvent = TcpClient::PeerEvent;
    const auto resetting = [](SOCKET s) {
        char sink[4096];
        ::recv(s, sink, sizeof sink, 0);
        const linger now{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
    };
    struct Case {
        const char* what;
        std::function<void(SOCKET)> serve;
        PeerEvent expected;
    };
    const Case cases[] = {
        {"sends", [](SOCKET s) { ::send(s, "12345678", 8, 0); }, PeerEvent::Data},
        // (after reading what came: a close with data unread is a reset)
        {"closes",
         [](SOCKET s) {
             char sink[4096];
             ::recv(s, sink, sizeof sink, 0);
         },
         PeerEvent::Closed},
        {"resets", resetting, PeerEvent::Reset},
        {"silent", [](SOCKET) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); },
         PeerEvent::Quiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server(c.serve);
        WinsockTcpClient client;
        ASSERT_TRUE(Client(client, server.port).Connect()) << client.LastError();
        const std::uint8_t chunk[1280] = {};
        ASSERT_TRUE(client.Write(chunk, sizeof chunk));
        EXPECT_EQ(client.AwaitPeer(1000), c.expected);
        EXPECT_EQ(client.Outstanding().broken, c.expected == PeerEvent::Reset);
        if (c.expected == PeerEvent::Data) {
            std::uint8_t answer[8];
            EXPECT_TRUE(client.ReadExactly(answer, sizeof answer)) << client.LastError();
        }
    }
}

TEST(CommandWords, ComeBackFromTheCommandLineAsTheyWere) {
    // The words cover the quoting rules: an empty word needs quotes to exist at all, a backslash
    // before a closing quote must be doubled, and two backslashes before a literal quote become
    // five on the command line.
    const std::vector<std::vector<std::string>> cases = {
        {"ARP", "-d"},
        {"C:\\Program Files\\x.exe", "a b", "", "q\"uote", "trail\\", "sp ace\\", "a\\\\\"b", "Версия"},
    };
    for (const auto& words : cases) {
        int count = 0;
        // The system's own parser is the judge here. It reads the first word by simpler rules,
        // without backslash escapes, so that word is a plain program path with a space.
        wchar_t** parsed = ::CommandLineToArgvW(Widen(WindowsCommandLine(words)).c_str(), &count);
        ASSERT_NE(parsed, nullptr);
        std::vector<std::string> back;
        // Copies the words out first, as the array and its strings are one block that LocalFree
        // releases.
        for (int i = 0; i < count; ++i) back.push_back(Narrow(parsed[i]));
        ::LocalFree(parsed);
        EXPECT_EQ(back, words) << WindowsCommandLine(words);
    }
}

TEST_F(Files, ADetachedCommandRunsWithoutAShellOfOurs) {
    const fs::path marker = dir / L"ran.txt";
    // cmd is the program started here, not a shell around it.
    DetachedCommand command({"cmd.exe", "/c", "echo x>" + Utf8(marker)});
    command.Start();
    // Start gives no sign of when the command has finished, so the test polls for the marker file,
    // for 60 seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(marker));
    // There is no result to check: the test passes if Start returns without throwing.
    DetachedCommand missing({"no-such-program-here.exe"});
    missing.Start();  // ignored, like any outcome
}

}  // namespace
}  // namespace fwflash::testing
