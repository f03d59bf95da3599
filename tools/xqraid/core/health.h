// Disk health as the tool shows it: SATA SMART attributes with their names and a flag for an attribute
// at or below its threshold, and the NVMe health log with nvme-cli's smart-log field names.
#pragma once

#include <string>
#include <vector>

#include <xqraidapi.h>

#include "output.h"

namespace xqraid {

inline constexpr size_t kSmartAttributeCount = 30;
// One data unit of the NVMe health log is 1000 blocks of 512 bytes.
inline constexpr uint64_t kNvmeDataUnitBytes = 512000;

// An attribute whose current value has fallen to its threshold (a threshold of 0 never trips).
bool AttributeFailing(const _SATA_SMART_ATTRIBUTE &attribute);
uint64_t AttributeRaw(const _SATA_SMART_ATTRIBUTE &attribute);
// The raw value as a table shows it: temperatures as degrees with the lowest and highest seen.
std::string AttributeRawText(const _SATA_SMART_ATTRIBUTE &attribute);

// A 128-bit counter as a JSON number: exact up to 2^64, beyond that as a floating point number.
Json CounterJson(const _NVME_SMART_COUNTER &counter);
// The whole 128-bit value, as the floating point number a metric carries.
double CounterValue(const _NVME_SMART_COUNTER &counter);
// The value of a narrow field (a byte or a word of the log), which never has an upper half.
uint64_t CounterLow(const _NVME_SMART_COUNTER &counter);

// The overall verdict on a disk's health, first in smart's output.
enum class Verdict { Passed, AtThreshold, Failing };
const char *VerdictName(Verdict verdict);
// SATA: failing when a pre-failure attribute (flag bit 0) is at or below its threshold, at threshold
// when only an old-age attribute is. NVMe: failing when a critical warning bit is set, at threshold
// when the disk has used its rated endurance (percentage used 100 or more).
Verdict SataVerdict(const _SATA_SMART_ATTRIBUTE (&attributes)[kSmartAttributeCount]);
Verdict NvmeVerdict(const _NVME_SMART_INFO &info);
// The names of the NVMe critical warning bits that are set ("available_spare_below_threshold", ...).
std::vector<std::string> CriticalWarnings(uint64_t bits);

Json NvmeSmartJson(const _NVME_SMART_INFO &info);

}  // namespace xqraid
