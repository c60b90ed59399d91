#include "frame/DrvBaseInterface.h"

#include "core/DrvBase.h"
#include "core/TraceChannel.h"

// The pointer stays null until the concrete constructor's body assigns it. If creating the driver
// throws there, only this base part is destroyed, and it has nothing to release.
DrvBaseInterface::DrvBaseInterface() : m_pDriver(nullptr) {}

// Deletes no driver: the concrete destructor has run before this one and has already called
// DestroyDriver.
DrvBaseInterface::~DrvBaseInterface() {
    m_pDriver = nullptr;
}

void DrvBaseInterface::DestroyDriver() {
    if (m_pDriver == nullptr) return;
    // Close is harmless on a closed driver and joins a thread that ended by itself.
    m_pDriver->Close();
    delete m_pDriver;
    // Makes a second call return at the null check instead of deleting the driver twice.
    m_pDriver = nullptr;
}

int DrvBaseInterface::Send(std::uint32_t channel, std::uint32_t kind, std::uint8_t* data,
                           std::uint32_t size) {
    return m_pDriver->Send(channel, kind, data, size);
}

int DrvBaseInterface::Open() {
    return m_pDriver->Open();
}

void DrvBaseInterface::Close() {
    m_pDriver->Close();
}

int DrvBaseInterface::DeviceCompatible(DeviceDescription* other) {
    return m_pDriver->DeviceCompatible(other);
}

int DrvBaseInterface::Connection() {
    return m_pDriver->Connection();
}

void DrvBaseInterface::ClearAll() {
    m_pDriver->ClearAll();
}

int DrvBaseInterface::ClearQueue(std::uint32_t channel) {
    return m_pDriver->ClearQueue(channel);
}

DeviceDescription* DrvBaseInterface::GetDescription() {
    return m_pDriver->GetDescription();
}

// The driver receives projectName as it came, null included; only the trace replaces null with
// empty text, since %s needs a valid string.
std::uint32_t DrvBaseInterface::Link(const char* projectName) {
    m_pDriver->DebugOut("[%s] Link to project '%s'\n", m_pDriver->DeviceName(),
                        projectName != nullptr ? projectName : "");
    return m_pDriver->Link(projectName);
}

int DrvBaseInterface::AddChannel(std::uint32_t channel) {
    return m_pDriver->AddChannel(channel);
}

int DrvBaseInterface::RemoveChannel(std::uint32_t channel) {
    return m_pDriver->RemoveChannel(channel);
}

std::uint32_t DrvBaseInterface::SetDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value) {
    // The driver is called first so that the trace line can show its result next to the arguments.
    const std::uint32_t result = m_pDriver->SetDWord(channel, index, value);
    // The casts make each argument match %ld or %lu, whatever type std::uint32_t is on the
    // platform.
    m_pDriver->DebugOut("[%s] SetDWord(%ld, %lu, %lu) -> %lu\n", m_pDriver->DeviceName(),
                        TraceChannel(channel), static_cast<unsigned long>(index),
                        static_cast<unsigned long>(value), static_cast<unsigned long>(result));
    return result;
}

std::uint32_t DrvBaseInterface::GetDWord(std::uint32_t channel, std::uint32_t index) {
    const std::uint32_t result = m_pDriver->GetDWord(channel, index);
    m_pDriver->DebugOut("[%s] GetDWord(%ld, %lu) -> %lu\n", m_pDriver->DeviceName(), TraceChannel(channel),
                        static_cast<unsigned long>(index), static_cast<unsigned long>(result));
    return result;
}

std::uint32_t DrvBaseInterface::SetUserDWord(std::uint32_t channel, std::uint32_t index,
                                             std::uint32_t value) {
    const std::uint32_t result = m_pDriver->SetUserDWord(channel, index, value);
    m_pDriver->DebugOut("[%s] SetUserDWord(%ld, %lu, %lu) -> %lu\n", m_pDriver->DeviceName(),
                        TraceChannel(channel), static_cast<unsigned long>(index),
                        static_cast<unsigned long>(value), static_cast<unsigned long>(result));
    return result;
}

std::uint32_t DrvBaseInterface::GetUserDWord(std::uint32_t channel, std::uint32_t index) {
    const std::uint32_t result = m_pDriver->GetUserDWord(channel, index);
    m_pDriver->DebugOut("[%s] GetUserDWord(%ld, %lu) -> %lu\n", m_pDriver->DeviceName(),
                        TraceChannel(channel), static_cast<unsigned long>(index),
                        static_cast<unsigned long>(result));
    return result;
}

void DrvBaseInterface::Delete(void* buffer) {
    m_pDriver->Delete(buffer);
}
