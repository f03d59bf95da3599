// XQRaidApi.cs: the XQ RAID management library for C#, in one source file. Add it to a project (or
// build it as a library: mcs -target:library XQRaidApi.cs) and put the library beside the program:
// XQRAIDAPI.dll on Windows, libxqraidapi.so.0 (package libxqraidapi0) under Mono on Linux.
//
//   XQRaid.Native      the C API one to one: the header's packed records (same names, same fields, byte
//                      for byte), its enumerations and a DllImport for every exported function. The
//                      functions that take arrays check that an array holds what the library reads or
//                      writes before they call it.
//   XQRaid.Controller  the same library in C#'s terms: XQRaid.Library.Discover(chip, drives) returns
//                      controllers with their disk ports and volumes; every operation is a method, and a
//                      refusal is an XQRaid.XQException carrying the library's reasons.
//
// Discovery writes to every drive it probes: Discover always takes the drives to probe.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace XQRaid
{
    /// <summary>A chip family (<c>_XQChipType</c>), 32 bits.</summary>
    public enum XQChipType : int
    {
        CHIP_SATA_A = 0,
        CHIP_SATA_B = 1,
        CHIP_SATA_C = 2,
        CHIP_NVME_A = 3,
        CHIP_UNSET = 4,
    }

    /// <summary>The host interface of a controller (<c>_XQInterfaceType</c>), 32 bits.</summary>
    public enum XQInterfaceType : int
    {
        INTERFACE_NONE = 0,
        INTERFACE_SATA = 1,
        INTERFACE_NVME = 2,
    }

    /// <summary>The state of a disk port (<c>_XQDiskState</c>, in <c>_DISK_PORT.PortState</c>).</summary>
    public enum XQDiskState : int
    {
        XQ_DISK_EMPTY = 0,
        XQ_DISK_FREE = 1,
        XQ_DISK_MEMBER = 2,
        XQ_DISK_SPARE = 3,
        XQ_DISK_FAILED = 4,
    }

    /// <summary>The state of a volume (<c>_XQVolumeState</c>, <c>_RAID_PORT.RAIDPortState</c> &amp;
    /// <c>XQ_VOLUME_STATE_MASK</c>).</summary>
    public enum XQVolumeState : int
    {
        XQ_VOLUME_NONE = 0,
        XQ_VOLUME_NORMAL = 1,
        XQ_VOLUME_DEGRADED = 2,
        XQ_VOLUME_REBUILDING = 3,
        XQ_VOLUME_FAILED = 4,
    }

    /// <summary>The state of a volume's member disk (<c>_XQMemberState</c>, in
    /// <c>_RAID_PORT_MEMBER.MemberByte7</c>).</summary>
    public enum XQMemberState : int
    {
        XQ_MEMBER_ONLINE = 0,
        XQ_MEMBER_FAILED = 1,
        XQ_MEMBER_REBUILDING = 2,
    }

    /// <summary>The kind of a reason record (<c>_XQReasonCode</c>), 32 bits.</summary>
    public enum XQReasonCode : int
    {
        XQ_REASON_OTHER = 0,
        XQ_REASON_CANNOT_OPEN = 1,
        XQ_REASON_NOT_A_CONTROLLER = 2,
        XQ_REASON_HELD_BY_PROCESS = 3,
        XQ_REASON_WAITING_FOR_DRIVE = 4,
        XQ_REASON_FIRMWARE_REFUSED = 5,
        XQ_REASON_CHECKSUM_WRONG = 6,
        XQ_REASON_TIMED_OUT = 7,
        XQ_REASON_TRANSFER_FAILED = 8,
        XQ_REASON_NOT_A_WHOLE_DRIVE = 9,
        XQ_REASON_SAME_DRIVE = 10,
        XQ_REASON_SECTOR_SIZE = 11,
        XQ_REASON_NO_FREE_SECTOR = 12,
        XQ_REASON_JOURNAL = 13,
        XQ_REASON_BACKUP_FAILED = 14,
        XQ_REASON_SECTOR_NOT_RESTORED = 15,
        XQ_REASON_CONTROLLER_LEFT_OUT = 16,
        XQ_REASON_BAD_ARGUMENT = 17,
        XQ_REASON_NOT_DISCOVERED = 18,
        XQ_REASON_IMAGE_MISMATCH = 19,
        XQ_REASON_OUT_OF_MEMORY = 20,
        XQ_REASON_UNSUPPORTED = 21,
        XQ_REASON_SECTOR_PUT_BACK = 22,
        XQ_REASON_JOURNAL_ENTRY_KEPT = 23,
    }

    // ---- Records, as the header declares them -----------------------------------------------------

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _DISK_PORT
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 40)] public byte[] ModelNumber;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] SerialNumber;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 9)] public byte[] FirmwareRevision;
        public uint SectorSize;
        public uint CapacityHigh;
        public ushort CapacityLow;
        public byte PortState;
        public byte PortStateIndex;
        public byte NVMePortByte;
        public byte SATAPortBit;
        public ushort PortFlags;
        /// <summary>[3][2] in the header, row after row.</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)] public byte[] PortAttribute;
        /// <summary>[2][40] in the header: block 0, then block 1.</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 80)] public byte[] IdentityModelNumber;
        /// <summary>[2][20] in the header: block 0, then block 1.</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 40)] public byte[] IdentitySerialNumber;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public uint[] IdentityValueA;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public uint[] IdentityValueB;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] IdentityFlag;
        public byte SATAPortByte;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _RAID_PORT_MEMBER
    {
        public byte MemberByte0;
        public byte MemberByte7;
        public uint CapacityHigh;
        public ushort CapacityLow;
        public byte MemberByte4;
        public byte MemberByte6;
        public uint MemberValue;
        public uint MemberCapacity32MiB;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _RAID_PORT
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 40)] public byte[] ModelNumber;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] SerialNumber;
        public byte RAIDMode;
        public uint CapacityHigh;
        public ushort CapacityLow;
        public ushort RAIDPortState;
        public byte RAIDLevel;
        public byte VolumeAttributeA;
        public uint VolumeValueA;
        public uint VolumeValueB;
        public byte VolumeAttributeC;
        public byte VolumeAttributeD;
        public uint RebuildProgressHigh;
        public ushort RebuildProgressLow;
        public byte RebuildPriority;
        public uint StandbyTimer;
        public byte VolumeAttributeB;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.XQ_VOLUME_MEMBERS)] public _RAID_PORT_MEMBER[] Member;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] Reserved;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _CONTROLLER
    {
        public byte UsedFlag;
        public XQInterfaceType InterfaceType;
        public byte ParentControllerIndex;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] public byte[] DriveName;
        /// <summary>The controller's super-user password as discovery reported it: keep it out of logs.</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 8)] public byte[] SuperUserPassword;
        public byte AESPowerOnState;
        public ushort ChipID;
        public uint ControllerNumber;
        public uint SectorSize;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.XQ_DISK_PORTS)] public _DISK_PORT[] DiskPort;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = Native.XQ_RAID_PORTS)] public _RAID_PORT[] RAIDPort;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _FIRMWARE_INFO
    {
        public uint ChipInfo;
        public byte ChipMode;
        public uint FeatureFlags;
        public uint ChipHeader;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] ChipData;
        public uint ChipValue;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _RAID_VOLUME
    {
        public byte RAIDLevel;
        public byte RAIDMode;
        public uint CapacityHigh;
        public uint CapacityLow;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] PageName;
        public byte MemberCount;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 5)] public byte[] MemberType;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 5)] public byte[] MemberPort;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 5)] public uint[] MemberCapacityHigh;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 5)] public byte[] MemberPortAux;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 5)] public uint[] MemberValue;
        public uint Param1;
        public uint Param2;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _SPARE_DISK
    {
        public byte SpareType;
        public byte PortAux;
        public byte Port;
        public uint MemberValue;
        public uint CapacityHigh;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _SATA_SMART_ATTRIBUTE
    {
        public byte AttributeId;
        public ushort StatusFlags;
        public byte Current;
        public byte Worst;
        public byte Threshold;
        public uint RawLow;
        public ushort RawHigh;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _NVME_SMART_COUNTER
    {
        public ulong High;
        public ulong Low;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _NVME_SMART_INFO
    {
        public _NVME_SMART_COUNTER CriticalWarning;
        public _NVME_SMART_COUNTER CompositeTemperature;
        public _NVME_SMART_COUNTER AvailableSpare;
        public _NVME_SMART_COUNTER AvailableSpareThreshold;
        public _NVME_SMART_COUNTER PercentageUsed;
        public _NVME_SMART_COUNTER DataUnitsRead;
        public _NVME_SMART_COUNTER DataUnitsWritten;
        public _NVME_SMART_COUNTER HostReadCommands;
        public _NVME_SMART_COUNTER HostWriteCommands;
        public _NVME_SMART_COUNTER ControllerBusyTime;
        public _NVME_SMART_COUNTER PowerCycles;
        public _NVME_SMART_COUNTER PowerOnHours;
        public _NVME_SMART_COUNTER UnsafeShutdowns;
        public _NVME_SMART_COUNTER MediaErrors;
        public _NVME_SMART_COUNTER ErrorLogEntries;
    }

    /// <summary>One skip or refusal (<c>_XQ_REASON</c>), as XQSetReasonCallback hands it over.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct _XQ_REASON
    {
        public uint Size;
        public int Code;
        public byte Level;
        public byte Slot;
        public byte Port;
        public byte HasFirmwareStatus;
        public byte FirmwareStatus;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] Reserved;
        public int SystemError;
        public uint ProcessId;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] public byte[] Drive;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 640)] public byte[] Text;
    }

    /// <summary>The reason callback of XQSetReasonCallback: the record (valid during the call; marshal it
    /// with Marshal.PtrToStructure) and the context.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void XQReasonCallback(IntPtr reason, IntPtr context);

    /// <summary>The log callback of XQSetLogCallback: level, message (valid during the call), context.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void XQLogCallback(byte level, IntPtr message, IntPtr context);

    /// <summary>The C API one to one. Results are as in C: 1 for success, 0 for failure with the reason
    /// given to the log callback.</summary>
    public static class Native
    {
        /// <summary>The library's name on Windows; under Mono elsewhere it is mapped to libxqraidapi.so.0
        /// (or to the file that the environment variable XQRAIDAPI_LIBRARY names).</summary>
        public const string Library = "XQRAIDAPI.dll";

        public const byte XQ_LOG_ERROR = 1;
        public const byte XQ_LOG_WARNING = 2;
        public const byte XQ_LOG_INFORMATION = 3;
        public const byte XQ_LOG_DEBUG = 4;
        public const byte XQ_LOG_ALL = 255;
        public const uint XQ_WAIT_FOREVER = 0xFFFFFFFFu;
        public const byte XQ_REASON_NONE = 0xFF;
        public const int XQ_DISK_PORTS = 5, XQ_RAID_PORTS = 5, XQ_VOLUME_MEMBERS = 5;
        public const int XQ_VOLUME_STATE_MASK = 0x7F, XQ_VOLUME_PRESENT_MASK = 0xFF;

        /// <summary>What one call carries, as the header states it.</summary>
        public const int ControllerSlots = 8, DiskPorts = XQ_DISK_PORTS, RaidPorts = XQ_RAID_PORTS, SmartAttributeSlots = 30;

        [DllImport("__Internal", EntryPoint = "mono_dllmap_insert")]
        static extern void MonoDllMapInsert(IntPtr assembly, string dll, string func, string tdll, string tfunc);

        // Mono finds a DllImport's library through its dll map; on Linux the library's file is the SONAME.
        static Native()
        {
            if (Environment.OSVersion.Platform != PlatformID.Unix || Type.GetType("Mono.Runtime") == null) return;
            string target = Environment.GetEnvironmentVariable("XQRAIDAPI_LIBRARY");
            MonoDllMapInsert(IntPtr.Zero, Library, null, string.IsNullOrEmpty(target) ? "libxqraidapi.so.0" : target, null);
        }

        /// <summary>Maps the library's name for Mono on Linux. Mono looks a DllImport up when it compiles the
        /// method that calls it, so call this once, from a method that calls no other function of this class,
        /// before the first call; Library does it. (An application that lists
        /// &lt;dllmap dll="XQRAIDAPI.dll" target="libxqraidapi.so.0"/&gt; in its .config, as XQRaidApi.dll.config
        /// does for this file built as a library, needs no call.)</summary>
        public static void Prepare() { }

        // The log callback is kept here for as long as the library holds it, so that the collector
        // cannot free the delegate under it (only kept, never read: hence the warning off).
#pragma warning disable 0414
        static XQLogCallback s_Callback;
#pragma warning restore 0414
        static readonly object s_CallbackLock = new object();

        /// <summary>A record of the header with every array at its length, all zero.</summary>
        public static T Zeroed<T>() where T : struct
        {
            int size = Marshal.SizeOf(typeof(T));
            IntPtr memory = Marshal.AllocHGlobal(size);
            try
            {
                for (int i = 0; i < size; i++) Marshal.WriteByte(memory, i, 0);
                return (T)Marshal.PtrToStructure(memory, typeof(T));
            }
            finally { Marshal.FreeHGlobal(memory); }
        }

        /// <summary>Zeroed records.</summary>
        public static T[] ZeroedArray<T>(int count) where T : struct
        {
            var records = new T[count];
            for (int i = 0; i < count; i++) records[i] = Zeroed<T>();
            return records;
        }

        static void Need(Array array, int least, string function, string name)
        {
            if (array == null) throw new ArgumentNullException(name, function + ": " + name + " must not be null");
            if (array.Length < least)
                throw new ArgumentException(string.Format("{0}: {1} holds {2} elements; the function uses {3}", function, name,
                                                          array.Length, least), name);
        }

        // ---- Set-up and records ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQGetSDKVersion")]
        static extern void XQGetSDKVersionC([Out] byte[] version);
        /// <summary>Writes the version text and a zero byte into version (at least 10 bytes).</summary>
        public static void XQGetSDKVersion(byte[] version) { Need(version, 10, "XQGetSDKVersion", "version"); XQGetSDKVersionC(version); }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void XQSetChipType(XQChipType type);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void XQInitAPISettings();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQSetCandidateDriveList")]
        static extern byte XQSetCandidateDriveListC([In, MarshalAs(UnmanagedType.LPArray, ArraySubType = UnmanagedType.LPStr)] string[] names, byte count);
        /// <summary>Narrows discovery to the first count names. A count of 0 restores every drive of the host.</summary>
        public static byte XQSetCandidateDriveList(string[] names, byte count)
        {
            if (count > 0) Need(names, count, "XQSetCandidateDriveList", "names");
            return XQSetCandidateDriveListC(count > 0 ? names : null, count);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQCopyController")]
        static extern IntPtr XQCopyControllerC([In, Out] _CONTROLLER[] destination, [In] _CONTROLLER[] source, byte count);
        /// <summary>Copies count records from source to destination.</summary>
        public static void XQCopyController(_CONTROLLER[] destination, _CONTROLLER[] source, byte count)
        {
            Need(destination, count, "XQCopyController", "destination");
            Need(source, count, "XQCopyController", "source");
            XQCopyControllerC(destination, source, count);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQCompareController")]
        static extern int XQCompareControllerC([In] _CONTROLLER[] first, [In] _CONTROLLER[] second, byte count);
        public static int XQCompareController(_CONTROLLER[] first, _CONTROLLER[] second, byte count)
        {
            if (first != null) Need(first, count, "XQCompareController", "first");
            if (second != null) Need(second, count, "XQCompareController", "second");
            return XQCompareControllerC(first, second, count);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQCompareDisk")]
        static extern int XQCompareDiskC([In] _DISK_PORT[] first, [In] _DISK_PORT[] second, byte count);
        public static int XQCompareDisk(_DISK_PORT[] first, _DISK_PORT[] second, byte count)
        {
            if (first != null) Need(first, count, "XQCompareDisk", "first");
            if (second != null) Need(second, count, "XQCompareDisk", "second");
            return XQCompareDiskC(first, second, count);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQCompareRaid")]
        static extern int XQCompareRaidC([In] _RAID_PORT[] first, [In] _RAID_PORT[] second, byte count);
        public static int XQCompareRaid(_RAID_PORT[] first, _RAID_PORT[] second, byte count)
        {
            if (first != null) Need(first, count, "XQCompareRaid", "first");
            if (second != null) Need(second, count, "XQCompareRaid", "second");
            return XQCompareRaidC(first, second, count);
        }

        // ---- Discovery and information ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQGetControllerList")]
        static extern int XQGetControllerListC([In, Out] _CONTROLLER[] controllers);
        /// <summary>Discovers the controllers of the selected family into eight records (ZeroedArray(8)).</summary>
        public static int XQGetControllerList(_CONTROLLER[] controllers)
        {
            Need(controllers, ControllerSlots, "XQGetControllerList", "controllers");
            return XQGetControllerListC(controllers);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQGetFirmwareInfo(byte index, ref _FIRMWARE_INFO info);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQGetDiskPortInfo(byte index, byte port, ref _DISK_PORT record);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQGetRAIDPortInfo(byte index, byte raidPort, ref _RAID_PORT record);

        // ---- Rebuild priority levels ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern ushort Level2CountSATA(byte level);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte Count2LevelSATA(ushort count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint Level2CountNVMe(byte level);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte Count2LevelNVMe(uint count);

        // ---- RAID volumes, spare disks, rebuild and standby ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQCreateRAID")]
        static extern byte XQCreateRAIDC(byte index, byte count, [In] _RAID_VOLUME[] volumes, ref _CONTROLLER controller);
        public static byte XQCreateRAID(byte index, byte count, _RAID_VOLUME[] volumes, ref _CONTROLLER controller)
        {
            Need(volumes, count, "XQCreateRAID", "volumes");
            return XQCreateRAIDC(index, count, volumes, ref controller);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQDeleteRAID")]
        static extern byte XQDeleteRAIDC(byte index, byte count, [In] _RAID_VOLUME[] volumes, ref _CONTROLLER controller);
        public static byte XQDeleteRAID(byte index, byte count, _RAID_VOLUME[] volumes, ref _CONTROLLER controller)
        {
            Need(volumes, count, "XQDeleteRAID", "volumes");
            return XQDeleteRAIDC(index, count, volumes, ref controller);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQSetRebuildPriority(byte index, byte raidPort, byte level);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQGetRebuildPercentage(byte index, byte raidPort, out byte percentage);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQAddSpareDisk")]
        static extern byte XQAddSpareDiskC(byte index, byte count, byte volumeNumber, [In] _SPARE_DISK[] spares);
        public static byte XQAddSpareDisk(byte index, byte count, byte volumeNumber, _SPARE_DISK[] spares)
        {
            Need(spares, count, "XQAddSpareDisk", "spares");
            return XQAddSpareDiskC(index, count, volumeNumber, spares);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQDeleteSpareDisk")]
        static extern byte XQDeleteSpareDiskC(byte index, byte count, byte volumeNumber, [In] _SPARE_DISK[] spares);
        public static byte XQDeleteSpareDisk(byte index, byte count, byte volumeNumber, _SPARE_DISK[] spares)
        {
            Need(spares, count, "XQDeleteSpareDisk", "spares");
            return XQDeleteSpareDiskC(index, count, volumeNumber, spares);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQSetStandbyTimer(byte index, byte raidPort, uint timer);

        // ---- Disk health, identification and alarm ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQGetSataSMARTInfo")]
        static extern byte XQGetSataSMARTInfoC(byte index, byte port, [In, Out] _SATA_SMART_ATTRIBUTE[] attributes);
        /// <summary>Reads the SMART attributes of a SATA disk into thirty records.</summary>
        public static byte XQGetSataSMARTInfo(byte index, byte port, _SATA_SMART_ATTRIBUTE[] attributes)
        {
            Need(attributes, SmartAttributeSlots, "XQGetSataSMARTInfo", "attributes");
            return XQGetSataSMARTInfoC(index, port, attributes);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQGetNVMeSMARTInfo(byte index, byte port, ref _NVME_SMART_INFO info);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQIdentifyDisk")]
        static extern byte XQIdentifyDiskC(byte index, [In] byte[] ports, byte portCount, [MarshalAs(UnmanagedType.I1)] bool on);
        public static byte XQIdentifyDisk(byte index, byte[] ports, byte portCount, bool on)
        {
            if (portCount > 0) Need(ports, portCount, "XQIdentifyDisk", "ports");
            return XQIdentifyDiskC(index, portCount > 0 ? ports : null, portCount, on);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQSetAlarmMute(byte index);

        // ---- Firmware upgrade ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQUpgradeFirmware")]
        static extern byte XQUpgradeFirmwareC(byte index, byte bankCount, uint length, [In] byte[] image);
        public static byte XQUpgradeFirmware(byte index, byte bankCount, uint length, byte[] image)
        {
            Need(image, checked((int)length), "XQUpgradeFirmware", "image");
            return XQUpgradeFirmwareC(index, bankCount, length, image);
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQGetUpgradeFirmwarePercentage(out byte percentage);

        // ---- Diagnostics ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQSetLogCallback")]
        static extern void XQSetLogCallbackC(XQLogCallback callback, IntPtr context, byte maxLevel);
        /// <summary>Sets the log callback (null turns the log off). The delegate is held until it is replaced.</summary>
        public static void XQSetLogCallback(XQLogCallback callback, IntPtr context, byte maxLevel)
        {
            lock (s_CallbackLock)
            {
                XQSetLogCallbackC(callback, context, maxLevel);
                s_Callback = callback;  // the old one is let go only once the library holds the new one
            }
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "XQSetReasonCallback")]
        static extern void XQSetReasonCallbackC(XQReasonCallback callback, IntPtr context);
        // Kept while the library holds it, as the log callback is.
#pragma warning disable 0414
        static XQReasonCallback s_ReasonCallback;
#pragma warning restore 0414
        /// <summary>Sets the reason callback (null turns it off). The delegate is held until it is replaced.</summary>
        public static void XQSetReasonCallback(XQReasonCallback callback, IntPtr context)
        {
            lock (s_CallbackLock)
            {
                XQSetReasonCallbackC(callback, context);
                s_ReasonCallback = callback;
            }
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQSetDriveWaitTime(uint milliseconds);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte XQRecoverProbedSectors(out uint repaired, out uint leftAlone);
    }

    // ---- The library in C#'s terms -------------------------------------------------------------------

    public enum DiskState
    {
        Empty = (int)XQDiskState.XQ_DISK_EMPTY, Free = (int)XQDiskState.XQ_DISK_FREE, Member = (int)XQDiskState.XQ_DISK_MEMBER,
        Spare = (int)XQDiskState.XQ_DISK_SPARE, Failed = (int)XQDiskState.XQ_DISK_FAILED,
    }
    public enum VolumeState
    {
        None = (int)XQVolumeState.XQ_VOLUME_NONE, Normal = (int)XQVolumeState.XQ_VOLUME_NORMAL,
        Degraded = (int)XQVolumeState.XQ_VOLUME_DEGRADED, Rebuilding = (int)XQVolumeState.XQ_VOLUME_REBUILDING,
        Failed = (int)XQVolumeState.XQ_VOLUME_FAILED,
    }
    public enum MemberState
    {
        Online = (int)XQMemberState.XQ_MEMBER_ONLINE, Failed = (int)XQMemberState.XQ_MEMBER_FAILED,
        Rebuilding = (int)XQMemberState.XQ_MEMBER_REBUILDING,
    }
    /// <summary>The levels the controllers build; Span is the controller's level 4 (no parity).</summary>
    public enum RaidLevel { Raid0 = 0, Raid1 = 1, Span = 4, Raid5 = 5 }

    /// <summary>An operation that the library or the controller refused, with the library's reasons.
    /// No text of it carries a password.</summary>
    public class XQException : Exception
    {
        public string Operation { get; private set; }
        public IList<string> Reasons { get; private set; }

        public XQException(string operation, IList<string> reasons)
            : base(operation + ": failed: " + (reasons.Count > 0 ? string.Join("; ", reasons) : "the library gave no reason"))
        {
            Operation = operation;
            Reasons = reasons;
        }
    }

    /// <summary>One disk port. A port without a disk has empty texts and 0 for its numbers.</summary>
    public class DiskPort
    {
        public int Port { get; internal set; }
        public bool Present { get; internal set; }
        public DiskState State { get; internal set; }
        public string Model { get; internal set; }
        public string Serial { get; internal set; }
        /// <summary>SATA only; empty on NVMe.</summary>
        public string FirmwareRevision { get; internal set; }
        public uint SectorSize { get; internal set; }
        public ulong Sectors { get; internal set; }
        public ulong Bytes { get { return Sectors * SectorSize; } }
        public _DISK_PORT Record { get; internal set; }

        internal static DiskPort From(_DISK_PORT r, int port, XQInterfaceType type)
        {
            bool present = r.PortState != (byte)XQDiskState.XQ_DISK_EMPTY;
            return new DiskPort
            {
                Port = port, Present = present, State = (DiskState)r.PortState,
                Model = present ? Library.Text(r.ModelNumber) : "",
                Serial = present ? Library.Text(r.SerialNumber) : "",
                FirmwareRevision = present && type == XQInterfaceType.INTERFACE_SATA ? Library.Text(r.FirmwareRevision) : "",
                SectorSize = present ? r.SectorSize : 0,
                Sectors = present ? Library.Sectors(r.CapacityHigh, r.CapacityLow) : 0,
                Record = r,
            };
        }
    }

    /// <summary>A member disk of a volume, its size in the controller's sectors.</summary>
    public class Member
    {
        public int Slot { get; internal set; }
        public int Port { get; internal set; }
        public MemberState State { get; internal set; }
        public ulong Sectors { get; internal set; }
    }

    /// <summary>One RAID port; Present is false for a port without a volume.</summary>
    public class Volume
    {
        public int RaidPort { get; internal set; }
        public bool Present { get; internal set; }
        public VolumeState State { get; internal set; }
        public ushort StateCode { get; internal set; }
        public RaidLevel Level { get; internal set; }
        public byte Mode { get; internal set; }
        public string Model { get; internal set; }
        public string Serial { get; internal set; }
        public ulong Sectors { get; internal set; }
        public ulong RebuiltSectors { get; internal set; }
        public int RebuildPercent { get; internal set; }
        public byte RebuildPriority { get; internal set; }
        public uint StandbyTimer { get; internal set; }
        public IList<Member> Members { get; internal set; }
        public _RAID_PORT Record { get; internal set; }

        internal static Volume From(_RAID_PORT r, int raidPort, XQInterfaceType type, uint sectorSize)
        {
            var members = new List<Member>();
            for (int slot = 0; slot < r.Member.Length; slot++)
            {
                _RAID_PORT_MEMBER m = r.Member[slot];
                if (Library.Sectors(m.CapacityHigh, m.CapacityLow) == 0) continue;
                // A SATA controller reports the member's size in units of 32 MiB.
                ulong sectors = type == XQInterfaceType.INTERFACE_SATA && sectorSize != 0
                    ? m.MemberCapacity32MiB * ((32ul << 20) / sectorSize) : Library.Sectors(m.CapacityHigh, m.CapacityLow);
                members.Add(new Member { Slot = slot, Port = m.MemberByte0, State = (MemberState)m.MemberByte7, Sectors = sectors });
            }
            ulong total = Library.Sectors(r.CapacityHigh, r.CapacityLow);
            ulong rebuilt = Library.Sectors(r.RebuildProgressHigh, r.RebuildProgressLow);
            return new Volume
            {
                RaidPort = raidPort, Present = (r.RAIDPortState & Native.XQ_VOLUME_PRESENT_MASK) != 0,
                State = (VolumeState)(r.RAIDPortState & Native.XQ_VOLUME_STATE_MASK),
                StateCode = r.RAIDPortState, Level = (RaidLevel)r.RAIDLevel, Mode = r.RAIDMode,
                Model = Library.Text(r.ModelNumber), Serial = Library.Text(r.SerialNumber), Sectors = total,
                RebuiltSectors = rebuilt, RebuildPercent = total == 0 ? 0 : (int)Math.Min(100, rebuilt * 100 / total),
                RebuildPriority = r.RebuildPriority, StandbyTimer = r.StandbyTimer, Members = members, Record = r,
            };
        }
    }

    /// <summary>Discovery, and what the library keeps between calls.</summary>
    public static class Library
    {
        // Before any method of this layer that calls into the library is compiled.
        static Library() { Native.Prepare(); }

        static readonly object s_Session = new object();
        [ThreadStatic] static List<string> t_Reasons;
        static bool s_Initialised;
        static XQChipType s_CurrentChip = XQChipType.CHIP_UNSET;
        static string[] s_CurrentDrives;
        static readonly XQLogCallback s_OnMessage = OnMessage;

        /// <summary>Every message of the library, (level, text), as it comes; null for none.</summary>
        public static Action<byte, string> Log;

        static void OnMessage(byte level, IntPtr message, IntPtr context)
        {
            string text = Utf8(message);
            Action<byte, string> log = Log;
            if (log != null) log(level, text);
            if (t_Reasons != null && level <= Native.XQ_LOG_WARNING) t_Reasons.Add(text);
        }

        static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) length++;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        internal static string Text(byte[] field)
        {
            int end = Array.IndexOf(field, (byte)0);
            string text = Encoding.GetEncoding("iso-8859-1").GetString(field, 0, end < 0 ? field.Length : end);
            return text.TrimEnd(' ');
        }

        internal static ulong Sectors(uint high, uint low) { return (ulong)high * 65536 + low; }

        /// <summary>The library's version text, "v0.0.0.32".</summary>
        public static string Version()
        {
            var buffer = new byte[10];
            Native.XQGetSDKVersion(buffer);
            return Text(buffer);
        }

        /// <summary>Discovers the controllers of one chip family behind exactly the named drives (discovery
        /// writes to every one of them).</summary>
        public static IList<Controller> Discover(XQChipType chip, IList<string> drives)
        {
            string[] names = CheckDrives(drives);
            if (chip == XQChipType.CHIP_UNSET || !Enum.IsDefined(typeof(XQChipType), chip))
                throw new ArgumentOutOfRangeException("chip", chip, "not a chip family to discover");
            lock (s_Session)
            {
                _CONTROLLER[] records = DiscoverLocked(chip, names);
                var found = new List<Controller>();
                for (int i = 0; i < records.Length; i++)
                    if (records[i].UsedFlag == 1) found.Add(new Controller(chip, (byte)i, records[i], names));
                return found;
            }
        }

        /// <summary>Discover with the chip family by its enumeration name ("CHIP_SATA_A").</summary>
        public static IList<Controller> Discover(string chip, IList<string> drives)
        {
            XQChipType value;
            if (chip == null || !Enum.TryParse(chip, false, out value) || !Enum.IsDefined(typeof(XQChipType), value) ||
                char.IsDigit(chip[0]))
                throw new ArgumentException("chip '" + chip + "': not a chip family (CHIP_SATA_A, CHIP_SATA_B, CHIP_SATA_C, CHIP_NVME_A)", "chip");
            return Discover(value, drives);
        }

        static string[] CheckDrives(IList<string> drives)
        {
            if (drives == null) throw new ArgumentNullException("drives");
            // Without names the library would probe every drive of the host.
            if (drives.Count == 0 || drives.Count > 120)
                throw new ArgumentException("drives: name 1 to 120 drives; discovery writes to every drive it probes", "drives");
            var names = new string[drives.Count];
            for (int i = 0; i < names.Length; i++)
            {
                string name = drives[i];
                if (string.IsNullOrEmpty(name) || name.IndexOf('\0') >= 0 || Encoding.UTF8.GetByteCount(name) > 255)
                    throw new ArgumentException("drives[" + i + "]: a drive name is 1 to 255 bytes without a zero byte", "drives");
                names[i] = name;
            }
            return names;
        }

        static _CONTROLLER[] DiscoverLocked(XQChipType chip, string[] drives)
        {
            EnsureLog();
            if (!s_Initialised) { Native.XQInitAPISettings(); s_Initialised = true; }
            if (Native.XQSetCandidateDriveList(drives, (byte)drives.Length) != 1)
                throw new ArgumentException("drives: the library did not take the list", "drives");
            Native.XQSetChipType(chip);
            _CONTROLLER[] records = Native.ZeroedArray<_CONTROLLER>(Native.ControllerSlots);
            Native.XQGetControllerList(records);
            s_CurrentChip = chip;
            s_CurrentDrives = drives;
            return records;
        }

        static bool s_LogInstalled;
        static void EnsureLog()
        {
            if (s_LogInstalled) return;
            Native.XQSetLogCallback(s_OnMessage, IntPtr.Zero, Native.XQ_LOG_INFORMATION);
            s_LogInstalled = true;
        }

        // Runs one operation on a controller: its family's discovery must be the library's current one
        // (the controller keeps its index, which it stores itself); a result other than 1 raises.
        internal static void Run(Controller controller, string operation, Func<byte> call)
        {
            lock (s_Session)
            {
                EnsureLog();
                if (s_CurrentChip != controller.Chip || !SameDrives(s_CurrentDrives, controller.Drives))
                {
                    _CONTROLLER[] records = DiscoverLocked(controller.Chip, controller.Drives);
                    _CONTROLLER again = records[controller.Index];
                    if (again.UsedFlag != 1 || Text(again.DriveName) != controller.Drive)
                        throw new XQException("discover " + controller.Name + " again",
                                              new List<string> { "the controller is no longer at " + controller.Drive });
                }
                List<string> outer = t_Reasons;
                var reasons = new List<string>();
                t_Reasons = reasons;
                byte result;
                try { result = call(); }
                finally { t_Reasons = outer; }
                if (result != 1) throw new XQException(operation, reasons);
            }
        }

        static bool SameDrives(string[] a, string[] b)
        {
            if (a == null || b == null || a.Length != b.Length) return false;
            for (int i = 0; i < a.Length; i++) if (a[i] != b[i]) return false;
            return true;
        }
    }

    /// <summary>A controller found by Library.Discover, named as the xqraid tool names it ("sata-a:0").
    /// DiskPorts and Volumes are as discovery or Refresh read them; the password is never shown.</summary>
    public class Controller
    {
        public XQChipType Chip { get; private set; }
        public byte Index { get; private set; }
        public XQInterfaceType Interface { get; private set; }
        public string Drive { get; private set; }
        public ushort ChipId { get; private set; }
        public uint ControllerNumber { get; private set; }
        public uint SectorSize { get; private set; }
        public bool PasswordSet { get; private set; }
        public bool AesPowerOn { get; private set; }
        public IList<DiskPort> DiskPorts { get; private set; }
        /// <summary>The RAID ports that hold a volume.</summary>
        public IList<Volume> Volumes { get; private set; }
        internal string[] Drives { get; private set; }
        _CONTROLLER m_Record;

        internal Controller(XQChipType chip, byte index, _CONTROLLER record, string[] drives)
        {
            Chip = chip;
            Index = index;
            Drives = drives;
            Set(record);
        }

        void Set(_CONTROLLER record)
        {
            m_Record = record;
            Interface = record.InterfaceType;
            Drive = Library.Text(record.DriveName);
            ChipId = record.ChipID;
            ControllerNumber = record.ControllerNumber;
            SectorSize = record.SectorSize;
            PasswordSet = Array.Exists(record.SuperUserPassword, b => b != 0);
            AesPowerOn = record.AESPowerOnState != 0;
            var disks = new List<DiskPort>();
            for (int p = 0; p < Native.DiskPorts; p++) disks.Add(DiskPort.From(record.DiskPort[p], p, Interface));
            var volumes = new List<Volume>();
            for (int r = 0; r < Native.RaidPorts; r++)
            {
                Volume volume = Volume.From(record.RAIDPort[r], r, Interface, SectorSize);
                if (volume.Present) volumes.Add(volume);
            }
            DiskPorts = disks;
            Volumes = volumes;
        }

        public string Name { get { return Chip.ToString().Substring(5).ToLowerInvariant().Replace('_', '-') + ":" + Index; } }
        public bool Nvme { get { return Interface == XQInterfaceType.INTERFACE_NVME; } }
        public override string ToString() { return Name + " on " + Drive; }

        static byte Port(int value, int most, string name)
        {
            if (value < 0 || value > most) throw new ArgumentOutOfRangeException(name, value, name + " must be 0 to " + most);
            return (byte)value;
        }

        static byte[] Ports(IList<int> values, int mostCount, int mostPort, string name)
        {
            if (values == null) throw new ArgumentNullException(name);
            if (values.Count < 1 || values.Count > mostCount)
                throw new ArgumentException(name + ": 1 to " + mostCount + " ports are taken", name);
            var ports = new byte[values.Count];
            for (int i = 0; i < ports.Length; i++)
            {
                ports[i] = Port(values[i], mostPort, name);
                if (Array.IndexOf(ports, ports[i], 0, i) >= 0) throw new ArgumentException(name + ": port " + ports[i] + " named twice", name);
            }
            return ports;
        }

        /// <summary>Reads every disk port and RAID port again (into cleared records: the library leaves the
        /// fields of the other interface as they were).</summary>
        public Controller Refresh()
        {
            _CONTROLLER record = m_Record;
            record.DiskPort = new _DISK_PORT[Native.DiskPorts];
            record.RAIDPort = new _RAID_PORT[Native.RaidPorts];
            for (byte p = 0; p < Native.DiskPorts; p++) record.DiskPort[p] = ReadDiskPort(p).Record;
            for (byte r = 0; r < Native.RaidPorts; r++) record.RAIDPort[r] = ReadVolume(r).Record;
            Set(record);
            return this;
        }

        public DiskPort ReadDiskPort(int port)
        {
            byte p = Port(port, Native.DiskPorts - 1, "port");
            _DISK_PORT record = Native.Zeroed<_DISK_PORT>();
            Library.Run(this, "read disk port " + p + " of " + Name, () => Native.XQGetDiskPortInfo(Index, p, ref record));
            return DiskPort.From(record, p, Interface);
        }

        public Volume ReadVolume(int raidPort)
        {
            byte r = Port(raidPort, Native.RaidPorts - 1, "raidPort");
            _RAID_PORT record = Native.Zeroed<_RAID_PORT>();
            Library.Run(this, "read RAID port " + r + " of " + Name, () => Native.XQGetRAIDPortInfo(Index, r, ref record));
            return Volume.From(record, r, Interface, SectorSize);
        }

        public _FIRMWARE_INFO Firmware()
        {
            _FIRMWARE_INFO info = Native.Zeroed<_FIRMWARE_INFO>();
            Library.Run(this, "read the firmware information of " + Name, () => Native.XQGetFirmwareInfo(Index, ref info));
            return info;
        }

        /// <summary>Creates a volume from free disks, sized by the controller; returns it. name: SATA only, up
        /// to 32 characters of printable ASCII.</summary>
        public Volume CreateVolume(RaidLevel level, IList<int> ports, string name = "", int mode = 0)
        {
            if (!Enum.IsDefined(typeof(RaidLevel), level)) throw new ArgumentOutOfRangeException("level", level, "not a level the controllers build");
            byte[] members = Ports(ports, Nvme ? 2 : 5, Native.DiskPorts - 1, "ports");
            if (mode != 0 && mode != 1) throw new ArgumentOutOfRangeException("mode", mode, "mode must be 0 or 1");
            name = name ?? "";
            if (Nvme && name.Length > 0) throw new ArgumentException("name: an NVMe controller does not take volume names", "name");
            if (name.Length > 32 || name.Exists(c => c < ' ' || c > '~'))
                throw new ArgumentException("name: the controller keeps up to 32 characters of printable ASCII", "name");
            _RAID_VOLUME volume = Native.Zeroed<_RAID_VOLUME>();
            volume.RAIDLevel = (byte)level;
            volume.RAIDMode = (byte)mode;
            volume.MemberCount = (byte)members.Length;
            for (int k = 0; k < members.Length; k++)
            {
                _DISK_PORT disk = m_Record.DiskPort[members[k]];
                volume.MemberPort[k] = members[k];
                volume.MemberCapacityHigh[k] = disk.CapacityHigh;
                volume.MemberPortAux[k] = disk.SATAPortByte;
            }
            Encoding.ASCII.GetBytes(name, 0, name.Length, volume.PageName, 0);
            _CONTROLLER record = m_Record;
            string what = "create " + level.ToString().ToLowerInvariant() + " volume on " + Name;
            Library.Run(this, what, () => Native.XQCreateRAID(Index, 1, new[] { volume }, ref record));
            Refresh();
            foreach (Volume made in Volumes)
                foreach (Member member in made.Members)
                    if (member.Port == members[0]) return made;
            throw new XQException(what, new List<string> { "the controller took the request, but no volume holds disk port " + members[0] });
        }

        /// <summary>Deletes the volumes on the given RAID ports (as last read), in one request.</summary>
        public void DeleteVolumes(IList<int> raidPorts)
        {
            byte[] ports = Ports(raidPorts, 5, Native.RaidPorts - 1, "raidPorts");
            var volumes = new _RAID_VOLUME[ports.Length];
            for (int i = 0; i < ports.Length; i++)
            {
                Volume known = null;
                foreach (Volume v in Volumes) if (v.RaidPort == ports[i]) known = v;
                if (known == null) throw new ArgumentException("RAID port " + ports[i] + " of " + Name + ": no volume (as last read)", "raidPorts");
                _RAID_PORT port = known.Record;
                _RAID_VOLUME request = Native.Zeroed<_RAID_VOLUME>();
                request.RAIDLevel = port.RAIDLevel;
                request.RAIDMode = port.RAIDMode;
                foreach (_RAID_PORT_MEMBER m in port.Member)
                {
                    if (Library.Sectors(m.CapacityHigh, m.CapacityLow) == 0) continue;
                    int k = request.MemberCount++;
                    request.MemberPort[k] = m.MemberByte0;
                    request.MemberCapacityHigh[k] = m.CapacityHigh;
                    request.MemberPortAux[k] = m.MemberByte4;
                    request.MemberValue[k] = m.MemberValue;
                }
                volumes[i] = request;
            }
            _CONTROLLER record = m_Record;
            Library.Run(this, "delete RAID port " + string.Join(",", ports) + " of " + Name,
                        () => Native.XQDeleteRAID(Index, (byte)volumes.Length, volumes, ref record));
            Refresh();
        }

        void Spares(bool add, IList<int> ports, int volume)
        {
            byte[] disks = Ports(ports, 5, Native.DiskPorts - 1, "ports");
            byte v = Port(volume, Native.RaidPorts - 1, "volume");
            var spares = new _SPARE_DISK[disks.Length];
            for (int i = 0; i < disks.Length; i++)
                spares[i] = new _SPARE_DISK { Port = disks[i], PortAux = m_Record.DiskPort[disks[i]].SATAPortByte,
                                              CapacityHigh = m_Record.DiskPort[disks[i]].CapacityHigh };
            Library.Run(this, (add ? "add" : "delete") + " spare disk port " + string.Join(",", disks) + (add ? " to" : " from") +
                        " volume " + v + " of " + Name,
                        () => add ? Native.XQAddSpareDisk(Index, (byte)spares.Length, v, spares)
                                  : Native.XQDeleteSpareDisk(Index, (byte)spares.Length, v, spares));
            Refresh();
        }

        public void AddSpares(IList<int> ports, int volume) { Spares(true, ports, volume); }
        public void DeleteSpares(IList<int> ports, int volume) { Spares(false, ports, volume); }

        public void SetRebuildPriority(int raidPort, int level)
        {
            byte r = Port(raidPort, Native.RaidPorts - 1, "raidPort");
            if (level < 1 || level > 5) throw new ArgumentOutOfRangeException("level", level, "level must be 1 to 5");
            Library.Run(this, "rebuild priority of RAID port " + r + " of " + Name, () => Native.XQSetRebuildPriority(Index, r, (byte)level));
        }

        public int RebuildPercentage(int raidPort)
        {
            byte r = Port(raidPort, Native.RaidPorts - 1, "raidPort");
            byte percentage = 0;
            Library.Run(this, "rebuild progress of RAID port " + r + " of " + Name, () => Native.XQGetRebuildPercentage(Index, r, out percentage));
            return percentage;
        }

        /// <summary>Sets a volume's standby timer: up to 65535 on SATA, 429496729 on NVMe.</summary>
        public void SetStandbyTimer(int raidPort, long value)
        {
            byte r = Port(raidPort, Native.RaidPorts - 1, "raidPort");
            long most = Nvme ? 0xFFFFFFFFL / 10 : 0xFFFF;
            if (value < 0 || value > most) throw new ArgumentOutOfRangeException("value", value, "value must be 0 to " + most);
            Library.Run(this, "standby timer of RAID port " + r + " of " + Name, () => Native.XQSetStandbyTimer(Index, r, (uint)value));
        }

        /// <summary>The SMART attribute slots of a SATA disk (AttributeId 0: an empty slot).</summary>
        public _SATA_SMART_ATTRIBUTE[] SataSmart(int port)
        {
            byte p = Port(port, Native.DiskPorts - 1, "port");
            if (Nvme) throw new InvalidOperationException(Name + " is an NVMe controller: use NvmeSmart");
            _SATA_SMART_ATTRIBUTE[] attributes = Native.ZeroedArray<_SATA_SMART_ATTRIBUTE>(Native.SmartAttributeSlots);
            Library.Run(this, "SMART data of disk port " + p + " of " + Name, () => Native.XQGetSataSMARTInfo(Index, p, attributes));
            return attributes;
        }

        /// <summary>The SMART / health log of an NVMe disk.</summary>
        public _NVME_SMART_INFO NvmeSmart(int port)
        {
            byte p = Port(port, Native.DiskPorts - 1, "port");
            if (!Nvme) throw new InvalidOperationException(Name + " is a SATA controller: use SataSmart");
            var info = new _NVME_SMART_INFO();
            Library.Run(this, "SMART data of disk port " + p + " of " + Name, () => Native.XQGetNVMeSMARTInfo(Index, p, ref info));
            return info;
        }

        public void Identify(IList<int> ports)
        {
            byte[] list = Ports(ports, 6, 5, "ports");
            Library.Run(this, "identify disk port " + string.Join(",", list) + " of " + Name,
                        () => Native.XQIdentifyDisk(Index, list, (byte)list.Length, true));
        }

        public void EndIdentify() { Library.Run(this, "end the identify of " + Name, () => Native.XQIdentifyDisk(Index, null, 0, false)); }

        public void MuteAlarm() { Library.Run(this, "mute the alarm of " + Name, () => Native.XQSetAlarmMute(Index)); }

        /// <summary>Writes a firmware image on 1 or 2 banks and verifies it; progress(percent) is called on
        /// this thread each time the progress changes.</summary>
        public void Upgrade(byte[] image, int banks = 1, Action<int> progress = null)
        {
            if (image == null) throw new ArgumentNullException("image");
            if (image.Length < 96) throw new ArgumentException("image: an image has at least its 96-byte header", "image");
            if (banks != 1 && banks != 2) throw new ArgumentOutOfRangeException("banks", banks, "banks must be 1 or 2");
            Exception failure = null;
            var worker = new Thread(() =>
            {
                try
                {
                    Library.Run(this, "upgrade the firmware of " + Name,
                                () => Native.XQUpgradeFirmware(Index, (byte)banks, (uint)image.Length, image));
                }
                catch (Exception error) { failure = error; }
            });
            // The progress keeps the last upgrade's value until this one starts and sets it to 0: values
            // are shown from the first change on, and the final one in any case.
            byte before, percent;
            Native.XQGetUpgradeFirmwarePercentage(out before);
            worker.Start();
            int shown = -1;
            bool changed = false;
            while (worker.IsAlive)
            {
                Native.XQGetUpgradeFirmwarePercentage(out percent);
                changed = changed || percent != before;
                if (changed && percent != shown)
                {
                    shown = percent;
                    if (progress != null) progress(percent);
                }
                Thread.Sleep(50);
            }
            worker.Join();
            if (failure == null)
            {
                Native.XQGetUpgradeFirmwarePercentage(out percent);
                if (percent != shown && progress != null) progress(percent);
            }
            if (failure != null) throw failure;
        }
    }

    static class StringExtensions
    {
        internal static bool Exists(this string text, Predicate<char> test)
        {
            foreach (char c in text) if (test(c)) return true;
            return false;
        }
    }
}
