// A temporary directory with a registry file in it, named by GWLINK_REGISTRY while it lives.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// Points the process at a registry file of its own for as long as the object lives. The file does
// not exist until Write creates it, and the destructor unsets the variable instead of restoring an
// earlier value, so keep one instance alive at a time.
class TempRegistry {
  public:
    TempRegistry() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gwlink-reg-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        m_file = m_dir + "/registry.reg";
        ::setenv("GWLINK_REGISTRY", m_file.c_str(), 1);
    }
    ~TempRegistry() {
        ::unsetenv("GWLINK_REGISTRY");
        // With an error_code, a failed removal is dropped instead of thrown out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    void Write(const std::string& text) const { WriteFile(m_file, text); }
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    const std::string& Dir() const { return m_dir; }
    const std::string& File() const { return m_file; }

  private:
    std::string m_dir;
    std::string m_file;
};
