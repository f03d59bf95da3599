// The content of one simulated drive: a sparse array of sectors. Sectors never written (or last written
// with zeros) take no memory and read as zero, so drives of realistic capacity cost only what is used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace xqsim {

class SectorStore {
public:
    SectorStore(uint64_t sectorCount, uint32_t sectorSize);

    uint32_t SectorSize() const { return m_SectorSize; }
    uint64_t SectorCount() const { return m_SectorCount; }

    // One whole sector. An LBA past the end reads as zero and ignores writes: range checks belong to
    // the transfer that addresses the store.
    void Read(uint64_t lba, uint8_t *out) const;
    void Write(uint64_t lba, const uint8_t *in);

    // A hash of the whole disk content, unwritten sectors as zero: equal contents hash equally however
    // they came about. It costs one pass over the sectors that hold data.
    uint64_t Hash() const;

    // Sectors that hold nonzero data.
    size_t StoredSectorCount() const { return m_Sectors.size(); }

    // Visits every sector that holds nonzero data, in ascending LBA order.
    template <class Visit>
    void ForEachStored(Visit visit) const {
        std::vector<uint64_t> lbas;
        lbas.reserve(m_Sectors.size());
        for (const auto &entry : m_Sectors) lbas.push_back(entry.first);
        std::sort(lbas.begin(), lbas.end());
        for (uint64_t lba : lbas) visit(lba, m_Sectors.at(lba).data());
    }

private:
    uint64_t m_SectorCount;
    uint32_t m_SectorSize;
    std::unordered_map<uint64_t, std::vector<uint8_t>> m_Sectors;
};

}  // namespace xqsim
