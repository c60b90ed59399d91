// Loads a gateway driver plug-in and finds its eight entry points.
#pragma once

#include <memory>
#include <string>

#include "HostSystem.h"
#include "frame/GDrvDll.h"

namespace gwhost {

class Plugin {
  public:
    // The plug-in, or null with `reason` saying why it cannot be used.
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string& reason);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Calls GDrvDllInit; the plug-in is told GDrvDllExit when it is unloaded.
    int Initialise() {
        m_initialised = true;
        return Init();
    }

    PFN_GDrvDllInfo Info = nullptr;
    PFN_GDrvDllDescription Description = nullptr;
    PFN_GDrvDllInit Init = nullptr;
    PFN_GDrvDllExit Exit = nullptr;
    PFN_GDrvDllCreateInterface CreateInterface = nullptr;
    PFN_GDrvDllDestroyInterface DestroyInterface = nullptr;
    PFN_GDrvDllAddInstances AddInstances = nullptr;
    PFN_GDrvDllAddDevices AddDevices = nullptr;

  private:
    explicit Plugin(void* handle) : m_handle(handle) {}
    void* m_handle;
    bool m_initialised = false;
};

}  // namespace gwhost
