// DrvBase: the channel table. A row holds 13 system DWords and the description's user DWords;
// a channel number selects its row by its low 24 bits.
#include <algorithm>
#include <new>

#include "core/ChannelDefaults.h"
#include "core/DrvBase.h"

// Keeps one row of DWords per channel and gives a hook the first say in each operation. A public
// call asks its Virt method first: a nonzero return makes the hook's result final, while 0 passes
// the call on to the Base method, which works on the table under m_CritSect. Adding and removing a
// channel write their words through the public SetDWord, so the hook sees those writes too and the
// mutex has to be recursive. AddChannel creates rows as needed, and they stay allocated until
// FreeChannels.
int DrvBase::AddChannel(std::uint32_t channel) {
    int result = 0;
    if (AddChannelVirt(channel, result) != 0) return result;
    return AddChannelBase(channel);
}

int DrvBase::RemoveChannel(std::uint32_t channel) {
    int result = 1;
    if (RemoveChannelVirt(channel, result) != 0) return result;
    return RemoveChannelBase(channel);
}

std::uint32_t DrvBase::SetDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value) {
    std::uint32_t result = 0;
    if (SetDWordVirt(channel, index, value, result) != 0) return result;
    return SetDWordBase(channel, index, value);
}

std::uint32_t DrvBase::GetDWord(std::uint32_t channel, std::uint32_t index) {
    std::uint32_t result = 0;
    if (GetDWordVirt(channel, index, result) != 0) return result;
    return GetDWordBase(channel, index);
}

std::uint32_t DrvBase::SetUserDWord(std::uint32_t channel, std::uint32_t index, std::uint32_t value) {
    std::uint32_t result = 0;
    if (SetUserDWordVirt(channel, index, value, result) != 0) return result;
    return SetUserDWordBase(channel, index, value);
}

std::uint32_t DrvBase::GetUserDWord(std::uint32_t channel, std::uint32_t index) {
    std::uint32_t result = 0;
    if (GetUserDWordVirt(channel, index, result) != 0) return result;
    return GetUserDWordBase(channel, index);
}

// The default hooks decline by returning 0, and their result is then ignored. An override that
// returns nonzero must set result itself, or the caller gets the preset value: 1 for
// RemoveChannel, 0 for the others.
int DrvBase::AddChannelVirt(std::uint32_t /*channel*/, int& /*result*/) {
    return 0;
}
int DrvBase::RemoveChannelVirt(std::uint32_t /*channel*/, int& /*result*/) {
    return 0;
}
int DrvBase::SetDWordVirt(std::uint32_t /*channel*/, std::uint32_t /*index*/, std::uint32_t /*value*/,
                          std::uint32_t& /*result*/) {
    return 0;
}
int DrvBase::GetDWordVirt(std::uint32_t /*channel*/, std::uint32_t /*index*/, std::uint32_t& /*result*/) {
    return 0;
}
int DrvBase::SetUserDWordVirt(std::uint32_t /*channel*/, std::uint32_t /*index*/, std::uint32_t /*value*/,
                              std::uint32_t& /*result*/) {
    return 0;
}
int DrvBase::GetUserDWordVirt(std::uint32_t /*channel*/, std::uint32_t /*index*/, std::uint32_t& /*result*/) {
    return 0;
}

int DrvBase::AddChannelBase(std::uint32_t channel) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    if (channel == ALL_CHANNELS) return 0;
    // Out of memory for the rows: the table stays as it was and the channel is not added.
    if (!AllocChannel(channel)) return 0;
    SetDWord(channel, DW_IN_USE, 1);
    SetDWord(channel, DW_TIMEOUT, DEFAULT_CHANNEL_TIMEOUT_MS);
    SetDWord(channel, DW_TRIES, DEFAULT_CHANNEL_TRIES);
    SetDWord(channel, DW_SWAP, m_ulSwap);
    SetDWord(channel, DW_TARGET_BUFFER, GetTargetBufferSize());
    SetDWord(channel, DW_HOST_RESERVED, DEFAULT_HOST_RESERVED);
    std::uint32_t inUse = 0;
    for (std::uint32_t row = 0; row < m_ulChannels; ++row) {
        if (m_ppChannelDWords[row][DW_IN_USE] != 0) ++inUse;
    }
    return inUse == 1 ? 1 : 0;
}

// Clears the system words, DW_IN_USE among them, but keeps the row and its user DWords. The result
// is 0 only while Connection() is nonzero and some row is still in use.
int DrvBase::RemoveChannelBase(std::uint32_t channel) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    if ((channel & CHANNEL_ROW_MASK) < m_ulChannels) {
        for (std::uint32_t index = 0; index < SYSTEM_DWORDS; ++index) SetDWord(channel, index, 0);
    }
    if (Connection() == 0) return 1;
    for (std::uint32_t row = 0; row < m_ulChannels; ++row) {
        if (m_ppChannelDWords[row][DW_IN_USE] != 0) return 0;
    }
    return 1;
}

std::uint32_t DrvBase::SetDWordBase(std::uint32_t channel, std::uint32_t index, std::uint32_t value) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    // WriteWord does not check the word number, so each setter has to bound its index first.
    if (index >= SYSTEM_DWORDS) return 0;
    return WriteWord(channel, index, value);
}

// A missing row, an index out of range and a stored 0 all read as 0.
std::uint32_t DrvBase::GetDWordBase(std::uint32_t channel, std::uint32_t index) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    const std::uint32_t* row = Row(channel);
    return (row != nullptr && index < SYSTEM_DWORDS) ? row[index] : 0;
}

std::uint32_t DrvBase::SetUserDWordBase(std::uint32_t channel, std::uint32_t index, std::uint32_t value) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    if (index >= m_ulUserDWords) return 0;
    // User DWords follow the 13 system DWords, so user index 2 is word 15 of the row.
    return WriteWord(channel, std::size_t{SYSTEM_DWORDS} + index, value);
}

std::uint32_t DrvBase::GetUserDWordBase(std::uint32_t channel, std::uint32_t index) {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    const std::uint32_t* row = Row(channel);
    return (row != nullptr && index < m_ulUserDWords) ? row[std::size_t{SYSTEM_DWORDS} + index] : 0;
}

// Takes no lock: the caller must hold m_CritSect for as long as it uses the pointer.
std::uint32_t* DrvBase::Row(std::uint32_t channel) const {
    const std::uint32_t row = channel & CHANNEL_ROW_MASK;
    return row < m_ulChannels ? m_ppChannelDWords[row] : nullptr;
}

// Returns the number of rows written, including rows not in use when all channels are addressed.
std::uint32_t DrvBase::WriteWord(std::uint32_t channel, std::size_t word, std::uint32_t value) {
    // This test must come before Row, which would mask the value down to an ordinary row number.
    if (channel == ALL_CHANNELS) {
        for (std::uint32_t row = 0; row < m_ulChannels; ++row) m_ppChannelDWords[row][word] = value;
        return m_ulChannels;
    }
    std::uint32_t* row = Row(channel);
    if (row == nullptr) return 0;
    row[word] = value;
    return 1;
}

bool DrvBase::AllocChannel(std::uint32_t channel) {
    // The mask limits the row to 0xFFFFFF, so adding 1 cannot overflow.
    const std::uint32_t wanted = (channel & CHANNEL_ROW_MASK) + 1;
    if (wanted <= m_ulChannels) return true;
    const std::size_t words = std::size_t{SYSTEM_DWORDS} + m_ulUserDWords;
    // The new table is built whole before it replaces the old one, so a failure changes nothing.
    std::uint32_t** table = new (std::nothrow) std::uint32_t*[wanted];
    if (table == nullptr) return false;
    std::copy(m_ppChannelDWords, m_ppChannelDWords + m_ulChannels, table);
    for (std::uint32_t row = m_ulChannels; row < wanted; ++row) {
        // The parentheses zero the row, so rows created only to fill a gap do not count as in use.
        table[row] = new (std::nothrow) std::uint32_t[words]();
        if (table[row] == nullptr) {
            // Only the new rows are freed; the earlier ones still belong to the old table.
            for (std::uint32_t made = m_ulChannels; made < row; ++made) delete[] table[made];
            delete[] table;
            return false;
        }
    }
    delete[] m_ppChannelDWords;
    m_ppChannelDWords = table;
    m_ulChannels = wanted;
    return true;
}

void DrvBase::FreeChannels() {
    std::lock_guard<platform::RecursiveMutex> lock(m_CritSect);
    for (std::uint32_t row = 0; row < m_ulChannels; ++row) delete[] m_ppChannelDWords[row];
    delete[] m_ppChannelDWords;
    // Null and 0 together describe an empty table, so a later AddChannel can start again and a
    // second call here frees nothing.
    m_ppChannelDWords = nullptr;
    m_ulChannels = 0;
}
