/*
 * Interprets the health data of SATA and NVMe disks: it decides whether an attribute or a whole
 * disk is in trouble and turns raw values into text or JSON. SATA attributes are judged one by one
 * and combined into a verdict, while the NVMe verdict rests on the critical warning and the wear
 * figure. NVMe counters come as two 64-bit halves, and the small counter helpers settle what
 * happens when the upper half is in use. The functions keep no state between calls.
 */
#include "health.h"

#include <cmath>
#include <iterator>

#include "names.h"

namespace xqraid {

// Identifier 0 marks an unused slot, and a threshold of 0 cannot be failed. Reaching the threshold
// is enough: value 10 against threshold 10 fails, 11 does not.
bool AttributeFailing(const _SATA_SMART_ATTRIBUTE &attribute) {
    return attribute.AttributeId != 0 && attribute.Threshold != 0 && attribute.Current <= attribute.Threshold;
}

// Widened before the shift, which would otherwise lose the upper part. RawHigh 1 with RawLow 2
// gives 4294967298.
uint64_t AttributeRaw(const _SATA_SMART_ATTRIBUTE &attribute) {
    return static_cast<uint64_t>(attribute.RawHigh) << 32 | attribute.RawLow;
}

std::string AttributeRawText(const _SATA_SMART_ATTRIBUTE &attribute) {
    const uint64_t raw = AttributeRaw(attribute);
    // Temperatures keep the current degrees in the lowest byte and, on many disks, the lowest and
    // highest seen in bytes 2 and 4: shown as people read them rather than as one large number.
    if (attribute.AttributeId == 190 || attribute.AttributeId == 194) {
        // For example raw 0x002D0014001E has 30 in byte 0, 20 in byte 2 and 45 in byte 4, and
        // reads "30 (min/max 20/45)".
        const unsigned lowest = (raw >> 16) & 0xFF, highest = (raw >> 32) & 0xFF;
        std::string text = std::to_string(raw & 0xFF);
        if (lowest != 0 || highest != 0)
            text += " (min/max " + std::to_string(lowest) + "/" + std::to_string(highest) + ")";
        return text;
    }
    return std::to_string(raw);
}

// Saturates instead of dropping the upper half, so comparisons with a limit still come out right
// for huge counts.
uint64_t CounterLow(const _NVME_SMART_COUNTER &counter) { return counter.High != 0 ? UINT64_MAX : counter.Low; }

// Upper half times 2^64 plus the lower; a double rounds once the value needs more than 53 bits.
double CounterValue(const _NVME_SMART_COUNTER &counter) {
    return std::ldexp(static_cast<double>(counter.High), 64) + static_cast<double>(counter.Low);
}

Json CounterJson(const _NVME_SMART_COUNTER &counter) {
    if (counter.High == 0) return Json(counter.Low);
    return Json(CounterValue(counter));
}

// Data units as bytes, exact while they fit in 64 bits.
static Json UnitBytesJson(const _NVME_SMART_COUNTER &units) {
    // Dividing the limit tests for overflow without causing it; larger amounts become an
    // approximate double.
    if (units.High == 0 && units.Low <= UINT64_MAX / kNvmeDataUnitBytes) return Json(units.Low * kNvmeDataUnitBytes);
    return Json(CounterValue(units) * kNvmeDataUnitBytes);
}

const char *VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::AtThreshold: return "attribute at threshold";
    default: return "failing";
    }
}

// Bit 0 of the flags marks a pre-failure attribute, which settles the verdict at once. Others only
// raise it to AtThreshold, and the search goes on because a pre-failure one may follow.
Verdict SataVerdict(const _SATA_SMART_ATTRIBUTE (&attributes)[kSmartAttributeCount]) {
    Verdict verdict = Verdict::Passed;
    for (const _SATA_SMART_ATTRIBUTE &attribute : attributes) {
        if (!AttributeFailing(attribute)) continue;
        if (attribute.StatusFlags & 0x0001) return Verdict::Failing;
        verdict = Verdict::AtThreshold;
    }
    return verdict;
}

// A warning outranks wear. PercentageUsed may exceed 100; 99 still passes.
Verdict NvmeVerdict(const _NVME_SMART_INFO &info) {
    if (CounterLow(info.CriticalWarning) != 0) return Verdict::Failing;
    if (CounterLow(info.PercentageUsed) >= 100) return Verdict::AtThreshold;
    return Verdict::Passed;
}

std::vector<std::string> CriticalWarnings(uint64_t bits) {
    static const char *const kBits[] = {
        "available_spare_below_threshold", "temperature_out_of_range",    "reliability_degraded", "media_read_only",
        "volatile_backup_failed",          "persistent_memory_read_only",
    };
    std::vector<std::string> names;
    // Bits 0x05 give available_spare_below_threshold and reliability_degraded. Bits 6 and 7 have
    // no name here, so 0x40 gives bit_6; higher bits are ignored.
    for (size_t bit = 0; bit < std::size(kBits); ++bit)
        if (bits & (1u << bit)) names.push_back(kBits[bit]);
    for (size_t bit = std::size(kBits); bit < 8; ++bit)
        if (bits & (1u << bit)) names.push_back("bit_" + std::to_string(bit));
    return names;
}

Json NvmeSmartJson(const _NVME_SMART_INFO &info) {
    const uint64_t kelvin = CounterLow(info.CompositeTemperature);
    Json out;
    out["critical_warning"] = CounterJson(info.CriticalWarning);
    out["critical_warnings"] = CriticalWarnings(CounterLow(info.CriticalWarning));
    out["temperature_kelvin"] = kelvin;
    // Made signed before subtracting, so 300 gives 27 and a reading of 0 gives -273 instead of
    // wrapping around.
    out["temperature_celsius"] = static_cast<int64_t>(kelvin) - 273;
    out["available_spare"] = CounterJson(info.AvailableSpare);
    out["available_spare_threshold"] = CounterJson(info.AvailableSpareThreshold);
    out["percentage_used"] = CounterJson(info.PercentageUsed);
    out["data_units_read"] = CounterJson(info.DataUnitsRead);
    out["data_units_read_bytes"] = UnitBytesJson(info.DataUnitsRead);
    out["data_units_written"] = CounterJson(info.DataUnitsWritten);
    out["data_units_written_bytes"] = UnitBytesJson(info.DataUnitsWritten);
    out["host_read_commands"] = CounterJson(info.HostReadCommands);
    out["host_write_commands"] = CounterJson(info.HostWriteCommands);
    out["controller_busy_time"] = CounterJson(info.ControllerBusyTime);
    out["power_cycles"] = CounterJson(info.PowerCycles);
    out["power_on_hours"] = CounterJson(info.PowerOnHours);
    out["unsafe_shutdowns"] = CounterJson(info.UnsafeShutdowns);
    out["media_errors"] = CounterJson(info.MediaErrors);
    out["num_err_log_entries"] = CounterJson(info.ErrorLogEntries);
    return out;
}

}  // namespace xqraid
