#include "sector_store.h"

#include <algorithm>
#include <cstring>

namespace xqsim {

namespace {

uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

uint64_t SectorHash(uint64_t lba, const std::vector<uint8_t> &data) {
    uint64_t h = Mix(lba + 0x9E3779B97F4A7C15ull);
    for (uint8_t byte : data) h = (h ^ byte) * 0x100000001B3ull;
    return Mix(h);
}

}  // namespace

SectorStore::SectorStore(uint64_t sectorCount, uint32_t sectorSize)
    : m_SectorCount(sectorCount), m_SectorSize(sectorSize) {}

void SectorStore::Read(uint64_t lba, uint8_t *out) const {
    auto found = m_Sectors.find(lba);
    if (found == m_Sectors.end())
        std::memset(out, 0, m_SectorSize);
    else
        std::memcpy(out, found->second.data(), m_SectorSize);
}

void SectorStore::Write(uint64_t lba, const uint8_t *in) {
    if (lba >= m_SectorCount) return;
    // A sector of zeros is the same as one never written; dropping it keeps the store sparse and the
    // hash independent of how the content came about.
    if (std::all_of(in, in + m_SectorSize, [](uint8_t b) { return b == 0; })) {
        m_Sectors.erase(lba);
        return;
    }
    std::vector<uint8_t> &sector = m_Sectors[lba];
    sector.assign(in, in + m_SectorSize);
}

uint64_t SectorStore::Hash() const {
    // The sectors are combined by addition, so the order of the map does not matter.
    uint64_t sum = Mix(m_SectorCount) ^ Mix(m_SectorSize + 1ull);
    for (const auto &[lba, data] : m_Sectors) sum += SectorHash(lba, data);
    return sum;
}

}  // namespace xqsim
