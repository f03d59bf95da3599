// The C# binding's side of the binding tests: each mode prints what the binding sees as one JSON
// document, which the tests (tests/bindings/test_csharp.py) compare with the C header and with
// xqraid --json.
//
//   layout                         every record's size and every field's offset, the enumerators and
//                                  the exported functions, one "name value" line each
//   show DRIVE...                  the controllers of both families, as xqraid --json show has them,
//                                  with the firmware and the SMART data of every disk
//   roundtrip CTRL PORT DRIVE...   creates a span on a free disk port, reads it, deletes it
//   upgrade IMAGE DRIVE...         upgrades sata-a:0 on one bank with progress
//   refuse DRIVE...                operations the controller or the library refuses, and bad input
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using XQRaid;

static class BindingCheck
{
    static int Main(string[] args)
    {
        try
        {
            string[] drives = args.Skip(1).ToArray();
            switch (args.Length > 0 ? args[0] : "")
            {
                case "layout": Layout(); return 0;
                case "show": Console.WriteLine(Json(Show(drives))); return 0;
                case "roundtrip": Console.WriteLine(Json(RoundTrip(int.Parse(args[1]), args.Skip(2).ToArray()))); return 0;
                case "upgrade": Console.WriteLine(Json(Upgrade(args[1], args.Skip(2).ToArray()))); return 0;
                case "refuse": Console.WriteLine(Json(Refuse(drives))); return 0;
            }
            Console.Error.WriteLine("usage: BindingCheck layout|show|roundtrip|upgrade|refuse ...");
            return 2;
        }
        catch (Exception error)
        {
            Console.Error.WriteLine("BindingCheck: " + error);
            return 1;
        }
    }

    static readonly Type[] Records = {
        typeof(_DISK_PORT), typeof(_RAID_PORT_MEMBER), typeof(_RAID_PORT), typeof(_CONTROLLER), typeof(_FIRMWARE_INFO),
        typeof(_RAID_VOLUME), typeof(_SPARE_DISK), typeof(_SATA_SMART_ATTRIBUTE), typeof(_NVME_SMART_COUNTER),
        typeof(_NVME_SMART_INFO), typeof(_XQ_REASON),
    };

    static void Layout()
    {
        foreach (Type record in Records)
        {
            Console.WriteLine("size {0} {1}", record.Name, Marshal.SizeOf(record));
            foreach (FieldInfo field in record.GetFields(BindingFlags.Public | BindingFlags.Instance))
                Console.WriteLine("offset {0}.{1} {2}", record.Name, field.Name, Marshal.OffsetOf(record, field.Name));
        }
        foreach (Type type in new[] { typeof(XQChipType), typeof(XQInterfaceType), typeof(XQDiskState), typeof(XQVolumeState),
                                      typeof(XQMemberState), typeof(XQReasonCode) })
            foreach (object value in Enum.GetValues(type))
                Console.WriteLine("enum {0} {1}", value, (int)value);
        foreach (FieldInfo constant in typeof(Native).GetFields(BindingFlags.Public | BindingFlags.Static))
            if (constant.IsLiteral && constant.Name.StartsWith("XQ_"))
                Console.WriteLine("constant {0} {1}", constant.Name, Convert.ToUInt64(constant.GetRawConstantValue()));
        foreach (MethodInfo method in typeof(Native).GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic))
        {
            var import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
            if (import != null && import.Value == Native.Library) Console.WriteLine("function {0}", import.EntryPoint ?? method.Name);
        }
    }

    static string Lower(object value) { return value.ToString().ToLowerInvariant(); }

    static Dictionary<string, object> Disk(DiskPort d)
    {
        return new Dictionary<string, object> {
            {"port", d.Port}, {"present", d.Present}, {"state", Lower(d.State)}, {"state_code", (int)d.State},
            {"model", d.Model}, {"serial", d.Serial}, {"firmware_revision", d.FirmwareRevision},
            {"sector_size", d.SectorSize}, {"sectors", d.Sectors}, {"bytes", d.Bytes},
        };
    }

    static Dictionary<string, object> VolumeJson(Volume v, uint sectorSize)
    {
        return new Dictionary<string, object> {
            {"raid_port", v.RaidPort}, {"present", v.Present}, {"state", Lower(v.State)}, {"state_code", v.StateCode},
            {"level", Lower(v.Level)}, {"level_code", (int)v.Level}, {"mode", v.Mode}, {"model", v.Model},
            {"serial", v.Serial}, {"sectors", v.Sectors}, {"bytes", v.Sectors * sectorSize},
            {"rebuilt_sectors", v.RebuiltSectors}, {"rebuild_percent", v.RebuildPercent},
            {"rebuild_priority", v.RebuildPriority}, {"standby_timer", v.StandbyTimer},
            {"members", v.Members.Select(m => (object)new Dictionary<string, object> {
                {"slot", m.Slot}, {"port", m.Port}, {"state", Lower(m.State)}, {"sectors", m.Sectors},
                {"bytes", m.Sectors * sectorSize}}).ToList()},
        };
    }

    static object Counter(_NVME_SMART_COUNTER c) { return c.High == 0 ? (object)c.Low : (object)(c.High * 18446744073709551616.0 + c.Low); }

    static Dictionary<string, object> ControllerJson(Controller c)
    {
        _FIRMWARE_INFO f = c.Firmware();
        var smart = new List<object>();
        foreach (DiskPort d in c.DiskPorts.Where(d => d.Present))
        {
            if (c.Nvme)
            {
                _NVME_SMART_INFO n = c.NvmeSmart(d.Port);
                smart.Add(new Dictionary<string, object> {
                    {"port", d.Port}, {"critical_warning", Counter(n.CriticalWarning)},
                    {"temperature_kelvin", Counter(n.CompositeTemperature)}, {"available_spare", Counter(n.AvailableSpare)},
                    {"available_spare_threshold", Counter(n.AvailableSpareThreshold)}, {"percentage_used", Counter(n.PercentageUsed)},
                    {"data_units_read", Counter(n.DataUnitsRead)}, {"data_units_written", Counter(n.DataUnitsWritten)},
                    {"host_read_commands", Counter(n.HostReadCommands)}, {"host_write_commands", Counter(n.HostWriteCommands)},
                    {"controller_busy_time", Counter(n.ControllerBusyTime)}, {"power_cycles", Counter(n.PowerCycles)},
                    {"power_on_hours", Counter(n.PowerOnHours)}, {"unsafe_shutdowns", Counter(n.UnsafeShutdowns)},
                    {"media_errors", Counter(n.MediaErrors)}, {"num_err_log_entries", Counter(n.ErrorLogEntries)},
                });
            }
            else
            {
                smart.Add(new Dictionary<string, object> {
                    {"port", d.Port},
                    {"attributes", c.SataSmart(d.Port).Where(a => a.AttributeId != 0).Select(a => (object)new Dictionary<string, object> {
                        {"id", a.AttributeId}, {"flags", a.StatusFlags}, {"value", a.Current}, {"worst", a.Worst},
                        {"threshold", a.Threshold}, {"raw", (ulong)a.RawHigh << 32 | a.RawLow}}).ToList()},
                });
            }
        }
        return new Dictionary<string, object> {
            {"name", c.Name}, {"chip", c.Chip.ToString()}, {"index", c.Index},
            {"interface", c.Nvme ? "nvme" : "sata"}, {"drive", c.Drive}, {"chip_id", c.ChipId},
            {"controller_number", c.ControllerNumber}, {"sector_size", c.SectorSize}, {"password_set", c.PasswordSet},
            {"aes_power_on", c.AesPowerOn},
            {"disks", c.DiskPorts.Select(d => (object)Disk(d)).ToList()},
            {"volumes", c.Volumes.Select(v => (object)VolumeJson(v, c.SectorSize)).ToList()},
            {"firmware", new Dictionary<string, object> {
                {"chip_info", f.ChipInfo}, {"chip_mode", f.ChipMode}, {"feature_flags", f.FeatureFlags},
                {"easy_mode", (f.FeatureFlags & 0x1000) != 0}, {"chip_header", f.ChipHeader}, {"chip_value", f.ChipValue},
                {"chip_data", string.Concat(f.ChipData.Select(b => b.ToString("x2")))}}},
            {"smart", smart},
        };
    }

    static object Show(string[] drives)
    {
        var all = new List<object>();
        foreach (XQChipType chip in new[] { XQChipType.CHIP_SATA_A, XQChipType.CHIP_SATA_B, XQChipType.CHIP_SATA_C, XQChipType.CHIP_NVME_A })
            foreach (Controller c in Library.Discover(chip, drives)) all.Add(c);
        // Every controller is read after both discoveries: an earlier family's is discovered again.
        return new Dictionary<string, object> { {"version", Library.Version()},
                                                {"controllers", all.Select(c => (object)ControllerJson((Controller)c)).ToList()} };
    }

    static object RoundTrip(int port, string[] drives)
    {
        Controller c = Library.Discover("CHIP_SATA_A", drives)[0];
        Volume made = c.CreateVolume(RaidLevel.Span, new[] { port }, "csharp-span");
        Volume read = c.ReadVolume(made.RaidPort);
        int before = c.Volumes.Count;
        c.DeleteVolumes(new[] { made.RaidPort });
        return new Dictionary<string, object> {
            {"created", VolumeJson(made, c.SectorSize)}, {"read", VolumeJson(read, c.SectorSize)},
            {"volumes_with", before}, {"volumes_after", c.Volumes.Count},
            {"after", VolumeJson(c.ReadVolume(made.RaidPort), c.SectorSize)},
        };
    }

    static object Upgrade(string image, string[] drives)
    {
        Controller c = Library.Discover(XQChipType.CHIP_SATA_A, drives)[0];
        uint before = c.Firmware().ChipValue;
        var progress = new List<object>();
        c.Upgrade(System.IO.File.ReadAllBytes(image), 1, percent => progress.Add(percent));
        return new Dictionary<string, object> { {"before", before}, {"after", c.Firmware().ChipValue}, {"progress", progress} };
    }

    // Each case: what was tried, and the exception's type, message and reasons.
    static object Refuse(string[] drives)
    {
        var cases = new Dictionary<string, object>();
        IList<Controller> found = Library.Discover("CHIP_SATA_A", drives);
        Controller c = found[0];
        // The library keeps calling the log delegate it was given: the binding must hold it.
        GC.Collect();
        GC.WaitForPendingFinalizers();
        int member = c.Volumes[0].Members[0].Port;
        Try(cases, "create_on_member", () => c.CreateVolume(RaidLevel.Raid0, new[] { member, 2 }));
        Try(cases, "upgrade_wrong_image", () => c.Upgrade(new byte[512], 1));
        Try(cases, "port_out_of_range", () => c.ReadDiskPort(5));
        Try(cases, "level_out_of_range", () => c.CreateVolume((RaidLevel)3, new[] { 2 }));
        Try(cases, "priority_out_of_range", () => c.SetRebuildPriority(0, 6));
        Try(cases, "standby_out_of_range", () => c.SetStandbyTimer(0, 70000));
        Try(cases, "no_drives", () => Library.Discover(XQChipType.CHIP_SATA_A, new string[0]));
        Try(cases, "chip_name", () => Library.Discover("CHIP_SATA_Z", drives));
        Try(cases, "short_buffer", () => Native.XQGetControllerList(new _CONTROLLER[1]));
        Try(cases, "short_smart_buffer", () => Native.XQGetSataSMARTInfo(0, 0, new _SATA_SMART_ATTRIBUTE[29]));
        cases["controller_text"] = c.ToString();
        return cases;
    }

    static void Try(Dictionary<string, object> cases, string name, Action action)
    {
        try
        {
            action();
            cases[name] = new Dictionary<string, object> { {"raised", null} };
        }
        catch (Exception error)
        {
            var xq = error as XQException;
            cases[name] = new Dictionary<string, object> {
                {"raised", error.GetType().Name}, {"message", error.Message}, {"text", error.ToString()},
                {"reasons", xq == null ? new List<object>() : xq.Reasons.Select(r => (object)r).ToList()},
            };
        }
    }

    // ---- A small JSON writer: numbers, texts, booleans, null, lists and dictionaries ----

    static string Json(object value)
    {
        var text = new StringBuilder();
        Write(text, value);
        return text.ToString();
    }

    static void Write(StringBuilder text, object value)
    {
        if (value == null) { text.Append("null"); return; }
        if (value is bool) { text.Append((bool)value ? "true" : "false"); return; }
        if (value is string)
        {
            text.Append('"');
            foreach (char c in (string)value)
            {
                if (c == '"' || c == '\\') text.Append('\\').Append(c);
                else if (c < ' ' || c > '~') text.AppendFormat("\\u{0:x4}", (int)c);
                else text.Append(c);
            }
            text.Append('"');
            return;
        }
        var map = value as Dictionary<string, object>;
        if (map != null)
        {
            text.Append('{');
            bool first = true;
            foreach (KeyValuePair<string, object> entry in map)
            {
                if (!first) text.Append(',');
                first = false;
                Write(text, entry.Key);
                text.Append(':');
                Write(text, entry.Value);
            }
            text.Append('}');
            return;
        }
        var list = value as System.Collections.IList;
        if (list != null)
        {
            text.Append('[');
            for (int i = 0; i < list.Count; i++)
            {
                if (i > 0) text.Append(',');
                Write(text, list[i]);
            }
            text.Append(']');
            return;
        }
        text.Append(Convert.ToString(value, CultureInfo.InvariantCulture));
    }
}
